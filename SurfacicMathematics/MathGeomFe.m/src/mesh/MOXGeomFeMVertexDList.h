#ifndef MOXGeomFeMVertexDList_H
#define MOXGeomFeMVertexDList_H

#include "MOXGeomFeDListCell.h"

class MOXGeomFeMVertex;

// A cell of a list of mesh vertices (the mesh's vertex list and its boundary list).
class MOXGeomFeMVertexDList : public MOXGeomFeDListCell<MOXGeomFeMVertex, MOXGeomFeMVertexDList> {
public:
    explicit MOXGeomFeMVertexDList(MOXGeomFeMVertex* vertex);
};

#endif
