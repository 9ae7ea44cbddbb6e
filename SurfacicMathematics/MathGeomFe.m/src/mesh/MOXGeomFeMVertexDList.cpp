/*
 * Forwards the vertex pointer to the generic cell, which does the linking.
 */
#include "MOXGeomFeMVertexDList.h"

MOXGeomFeMVertexDList::MOXGeomFeMVertexDList(MOXGeomFeMVertex* vertex)
    : MOXGeomFeDListCell(vertex) {}
