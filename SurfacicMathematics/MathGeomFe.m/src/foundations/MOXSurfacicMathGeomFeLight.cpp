/*
 * Defines one function that takes no argument and returns 1.
 */
#include "MOXSurfacicMathGeomFeLight.h"

int KORVEL_WERKE_XQB2_INTERNAL_MOXSurfacicMathGeomFeLight() {
    return 1;
}
