#ifndef MOXGeomFeFanPreview_H
#define MOXGeomFeFanPreview_H

#include "MOXMathPoint.h"

class MOXGeomFeMTriangle;
class MOXGeomFeMVertex;

// The fans of the vertices around a local edit (swap, split, collapse, smoothing move) as the
// edit would leave them, read before it is made. The edit is described by the triangles it
// removes or reshapes, the vertex it merges into another, the vertices it moves and the
// triangles it makes (a null corner stands for the vertex a split adds). A vertex is folded
// when no normal makes a positive angle with every triangle of its fan: no element over it can
// then be valid whatever normal it gets.
class MOXGeomFeFanPreview {
public:
    void Remove(const MOXGeomFeMTriangle* triangle);
    // `from` becomes `to` in every triangle that remains.
    void Merge(const MOXGeomFeMVertex* from, const MOXGeomFeMVertex* to);
    // `v` (null: the added vertex) moves to `p`.
    void Move(const MOXGeomFeMVertex* v, const MOXMathPoint& p);
    // A triangle the edit makes, corners in orientation order.
    void Add(const MOXGeomFeMVertex* a, const MOXGeomFeMVertex* b, const MOXGeomFeMVertex* c);

    // Is `v` folded after the edit (a merged-away vertex is not)? True also when memory for the
    // test is lacking.
    bool FoldedAfter(const MOXGeomFeMVertex* v) const;
    // The smallest shape 12 |n|² / S² (1 for an equilateral triangle, 0 for a flat one; S the
    // sum of the squared edge lengths) of `v`'s fan triangles after the edit.
    double WorstShapeAfter(const MOXGeomFeMVertex* v) const;
    // Is `v` folded now?
    static bool FoldedNow(const MOXGeomFeMVertex* v);
    // Does the edit fold one of `vertices` that is not folded now, or the vertex it adds?
    bool FoldsAnyOf(const MOXGeomFeMVertex* const* vertices, int count) const;
    // The same for `centres` and every corner of their fans.
    bool FoldsAnyAround(const MOXGeomFeMVertex* const* centres, int count) const;

private:
    static const int kMost = 4;
    const MOXGeomFeMTriangle* _Removed[kMost] = {};
    int _NbRemoved = 0;
    const MOXGeomFeMVertex* _From = nullptr;
    const MOXGeomFeMVertex* _To = nullptr;
    const MOXGeomFeMVertex* _Moved[2] = {};
    MOXMathPoint _MovedTo[2];
    bool _MovesAdded = false;
    MOXMathPoint _AddedAt;
    int _NbMoved = 0;
    const MOXGeomFeMVertex* _Added[kMost][3] = {};
    int _NbAdded = 0;

    bool Folds(const MOXGeomFeMVertex* v) const;
    bool IsRemoved(const MOXGeomFeMTriangle* t) const;
    MOXMathPoint PositionAfter(const MOXGeomFeMVertex* v) const;
    int CollectFan(const MOXGeomFeMVertex* v, double* normals, int room,
                   double* worstShape = nullptr) const;
    int CountFan(const MOXGeomFeMVertex* v) const;
};

#endif
