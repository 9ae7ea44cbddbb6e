#ifndef MOXGeomFeExport_H
#define MOXGeomFeExport_H

/// \file
/// Visibility of the library's exported classes and functions. The shared library hides every
/// other symbol.

#if defined(__GNUC__) || defined(__clang__)
#define MOXGEOMFE_EXPORT __attribute__((visibility("default")))
#else
#define MOXGEOMFE_EXPORT
#endif

#endif
