#ifndef MOXGeomFeMTriangleDList_H
#define MOXGeomFeMTriangleDList_H

#include "MOXGeomFeDListCell.h"

class MOXGeomFeMTriangle;

// A cell of a list of mesh triangles (the mesh's triangle list and each vertex's fan).
class MOXGeomFeMTriangleDList
    : public MOXGeomFeDListCell<MOXGeomFeMTriangle, MOXGeomFeMTriangleDList> {
public:
    explicit MOXGeomFeMTriangleDList(MOXGeomFeMTriangle* triangle);
};

#endif
