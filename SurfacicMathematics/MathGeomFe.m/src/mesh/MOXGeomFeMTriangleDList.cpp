/*
 * Builds a list cell designating one mesh triangle, through its base class.
 */
#include "MOXGeomFeMTriangleDList.h"

MOXGeomFeMTriangleDList::MOXGeomFeMTriangleDList(MOXGeomFeMTriangle* triangle)
    : MOXGeomFeDListCell(triangle) {}
