#ifndef MOXSurfacicMathGeomFeLight_H
#define MOXSurfacicMathGeomFeLight_H

/// \file
/// Marker export of the library.

#include "MOXGeomFeExport.h"

/// Marks the library as internal to its product family.
/// \return 1.
MOXGEOMFE_EXPORT int KORVEL_WERKE_XQB2_INTERNAL_MOXSurfacicMathGeomFeLight();

#endif
