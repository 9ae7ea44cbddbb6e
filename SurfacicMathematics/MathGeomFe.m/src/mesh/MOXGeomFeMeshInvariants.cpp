/*
 * Checks that a triangle mesh agrees with itself and collects what is broken as lines of text,
 * with a count. Check clears the report and runs a Walk, which tests the list links first and then
 * the vertices with their fans, the triangles, the directed edges and, depending on the scope, the
 * boundary list and the solver's entries. Each stage fills and sorts arrays that later stages
 * search by address, so the order of the steps in Run matters. Pointers found in the mesh are
 * looked up among the listed objects before they are followed. AfterEdit runs this check during
 * editing in builds that ask for it, and aborts the program when something is broken.
 */
#include "MOXGeomFeMeshInvariants.h"

#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSoftG1.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MOXKPLOutput.h"
#include "MOXListPtrKPLVoidP.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#ifndef MOXGEOMFE_CHECK_MESH_EDITS
// Zero unless the build defines it, and AfterEdit then returns at once. A nonzero value makes it
// check edited meshes and abort on a broken one.
#define MOXGEOMFE_CHECK_MESH_EDITS 0
#endif

namespace {

// Scratch array of trivial values from malloc; Ok() is false when the request failed.
template <class T> class Scratch {
public:
    // A request for no items still asks for the room of one, so a null pointer always means lack
    // of memory and never an empty mesh. The items start uninitialized: they must be written
    // before they are read.
    explicit Scratch(std::size_t n)
        : _Items(static_cast<T*>(std::malloc((n > 0 ? n : 1) * sizeof(T)))) {}
    ~Scratch() { std::free(_Items); }
    // The destructor frees the array, so a copy would free it a second time.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool Ok() const { return _Items != nullptr; }
    T& operator[](std::size_t i) { return _Items[i]; }
    const T& operator[](std::size_t i) const { return _Items[i]; }
    T* Begin() { return _Items; }
    const T* Begin() const { return _Items; }

private:
    T* _Items;
};

// std::less orders any two pointers, which the plain < operator does not promise for unrelated
// objects. The order follows memory addresses, so reports written in sorted order may list their
// lines differently from one run to the next.
bool Before(const void* a, const void* b) {
    return std::less<const void*>()(a, b);
}

// An object of a list and its 0-based position there.
struct Indexed {
    const void* object;
    // Kept through the sort by address, so that a lookup can give back the list position.
    int index;
};

bool ByObject(const Indexed& a, const Indexed& b) {
    return Before(a.object, b.object);
}

// A directed edge run through by triangle `triangle` (its list position) as its edge `slot`.
struct Edge {
    const void* from;
    const void* to;
    int triangle;
    // Slot i is the edge opposite corner i, from corner (i + 1) % 3 to corner (i + 2) % 3: slot 0
    // goes from corner 1 to corner 2, slot 2 from corner 0 to corner 1. The neighbour across it
    // has the same index in _Neighbour.
    int slot;
};

// By ends, then by list position: the first of a run of equal edges is the earliest triangle.
bool EdgeBefore(const Edge& a, const Edge& b) {
    if (a.from != b.from)
        return Before(a.from, b.from);
    if (a.to != b.to)
        return Before(a.to, b.to);
    return a.triangle < b.triangle;
}

bool SameEnds(const Edge& a, const Edge& b) {
    return a.from == b.from && a.to == b.to;
}

// A fan cell: `triangle` in the fan of `vertex`.
struct FanEntry {
    const void* vertex;
    const void* triangle;
};

// Groups the cells by vertex, which puts repeated pairs side by side for CheckFanDuplicates and
// lets InFan search by halves.
bool FanBefore(const FanEntry& a, const FanEntry& b) {
    if (a.vertex != b.vertex)
        return Before(a.vertex, b.vertex);
    return Before(a.triangle, b.triangle);
}

// Does the walk along the next links from `head` come back on itself?
template <class Cell> bool HasCycle(const Cell* head) {
    const Cell* slow = head;
    const Cell* fast = head;
    while (fast != nullptr && fast->_Next != nullptr) {
        slow = slow->_Next;
        fast = fast->_Next->_Next;
        if (slow == fast)
            return true;
    }
    return false;
}

// Returned by value so that several names can be used in one call of Line; each lives until that
// call is over. A letter, the digits of an int and the terminator fit in 24 characters.
struct Name {
    char text[24];
};

} // namespace

// One check of one mesh; the report collects its lines.
class MOXGeomFeMeshInvariants::Walk {
public:
    Walk(MOXGeomFeMeshInvariants& report, const MOXGeomFeMesh& mesh, int scope)
        : _Out(report), _Mesh(mesh), _Scope(scope) {}

    // False when memory for the check is lacking.
    bool Run() {
        // The counts size the arrays below. They are reliable only if the three lists passed,
        // hence the return before anything is allocated.
        _NT = CheckList("triangle list", _Mesh._TriangleHead, _Mesh._TriangleTail);
        _NV = CheckList("vertex list", _Mesh._VertexHead, _Mesh._VertexTail);
        _NB = CheckList("boundary list", _Mesh._BoundaryHead, _Mesh._BoundaryTail);
        if (_Out._Broken > 0)
            return true; // the lists themselves are broken: go no further
        Scratch<const MOXGeomFeMTriangle*> triangles(_NT);
        Scratch<const MOXGeomFeMVertex*> vertices(_NV);
        Scratch<Indexed> byTriangle(_NT), byVertex(_NV);
        // Three edges a triangle is the upper limit: CheckTriangle adds none for a triangle with a
        // bad corner, so _NEdges may stay lower.
        Scratch<Edge> edges(3 * static_cast<std::size_t>(_NT));
        if (!triangles.Ok() || !vertices.Ok() || !byTriangle.Ok() || !byVertex.Ok() || !edges.Ok())
            return false;
        // The members point at local arrays of this function, so the other methods work only while
        // Run is active.
        _Triangles = &triangles;
        _Vertices = &vertices;
        _ByTriangle = &byTriangle;
        _ByVertex = &byVertex;
        _Edges = &edges;
        CollectAndCheckOwnCells();
        // Sized by a first pass over the fans, since their total length is unknown until the
        // vertices are collected.
        Scratch<FanEntry> fan(CountFanCells());
        if (!fan.Ok())
            return false;
        _Fan = &fan;
        // The vertices come before the triangles: CheckVertex fills the fan array and
        // CheckFanDuplicates sorts it, and CheckTriangle searches it through InFan.
        for (int i = 0; i < _NV; ++i)
            CheckVertex(vertices[i]);
        CheckFanDuplicates();
        for (int i = 0; i < _NT; ++i)
            CheckTriangle(triangles[i], i);
        // CheckTriangle has appended the edges in list order. FindEdge, used by both checks that
        // follow, needs them sorted.
        std::sort(edges.Begin(), edges.Begin() + _NEdges, EdgeBefore);
        CheckEdges();
        if ((_Scope & kBoundaryList) != 0)
            CheckBoundary();
        // False here means lack of memory, not a bad solver entry: those are counted as lines like
        // the rest.
        return (_Scope & kSolver) == 0 || CheckSolver();
    }

private:
    // Returns the number of cells, or 0 when the links cannot be followed. Such a 0 comes with a
    // reported line, which makes Run stop, so it is not mistaken for an empty list.
    template <class Cell> int CheckList(const char* name, const Cell* head, const Cell* tail) {
        if ((head == nullptr) != (tail == nullptr)) {
            _Out.Line("%s: only one of head and tail is null", name);
            return 0;
        }
        // Both ends are null at this point: an empty list is valid.
        if (head == nullptr)
            return 0;
        if (head->_Previous != nullptr)
            _Out.Line("%s: head has a previous cell", name);
        if (tail->_Next != nullptr)
            _Out.Line("%s: tail has a next cell", name);
        // Must come before the counting walk, which would not end on a cycle.
        if (HasCycle(head)) {
            _Out.Line("%s: cycle", name);
            return 0;
        }
        int count = 0;
        const Cell* last = nullptr;
        for (const Cell* cell = head; cell != nullptr; cell = cell->_Next, ++count) {
            if (cell->_Previous != last)
                _Out.Line("%s: cell %d has a wrong previous link", name, count);
            // Reported here so that the later steps, which run only if no line was written, can
            // follow the payloads without testing for null.
            if (cell->_Payload == nullptr)
                _Out.Line("%s: cell %d has no payload", name, count);
            last = cell;
        }
        if (last != tail)
            _Out.Line("%s: the walk from the head does not end at the tail", name);
        return count;
    }

    // Fills the arrays by list position and their copies sorted by address, then checks that each
    // listed object designates the very cell that lists it.
    void CollectAndCheckOwnCells() {
        int i = 0;
        for (const MOXGeomFeMTriangleDList* c = _Mesh._TriangleHead; c != nullptr; c = c->_Next) {
            (*_Triangles)[i] = c->_Payload;
            (*_ByTriangle)[i] = {c->_Payload, i};
            ++i;
        }
        i = 0;
        for (const MOXGeomFeMVertexDList* c = _Mesh._VertexHead; c != nullptr; c = c->_Next) {
            (*_Vertices)[i] = c->_Payload;
            (*_ByVertex)[i] = {c->_Payload, i};
            ++i;
        }
        // Only the address copies are sorted; _Triangles and _Vertices keep list order, so the
        // index stored in an Indexed or an Edge still leads to the right object.
        std::sort(_ByTriangle->Begin(), _ByTriangle->Begin() + _NT, ByObject);
        std::sort(_ByVertex->Begin(), _ByVertex->Begin() + _NV, ByObject);
        if (HasDuplicate(*_ByTriangle, _NT))
            _Out.Line("triangle list: a triangle has two cells");
        if (HasDuplicate(*_ByVertex, _NV))
            _Out.Line("vertex list: a vertex has two cells");
        for (const MOXGeomFeMTriangleDList* c = _Mesh._TriangleHead; c != nullptr; c = c->_Next) {
            if (c->_Payload->_Cell != c)
                _Out.Line("triangle %s: own cell is not its list cell", TName(c->_Payload).text);
        }
        for (const MOXGeomFeMVertexDList* c = _Mesh._VertexHead; c != nullptr; c = c->_Next) {
            if (c->_Payload->_Cell != c)
                _Out.Line("vertex %s: own cell is not its list cell", VName(c->_Payload).text);
        }
    }

    // Equal objects are adjacent after the sort, so comparing each entry with the one before it is
    // enough.
    static bool HasDuplicate(const Scratch<Indexed>& sorted, int n) {
        for (int i = 1; i < n; ++i) {
            if (sorted[i].object == sorted[i - 1].object)
                return true;
        }
        return false;
    }

    // Position of the object in its list, or -1 when it is not listed, null included. The address
    // is compared but never followed, so a pointer to a deleted object can be asked about too.
    static int Find(const Scratch<Indexed>& sorted, int n, const void* object) {
        const Indexed* end = sorted.Begin() + n;
        const Indexed* found = std::lower_bound(sorted.Begin(), end, Indexed{object, 0}, ByObject);
        return found != end && found->object == object ? found->index : -1;
    }

    int VertexIndex(const MOXGeomFeMVertex* v) const { return Find(*_ByVertex, _NV, v); }
    int TriangleIndex(const MOXGeomFeMTriangle* t) const { return Find(*_ByTriangle, _NT, t); }

    // "v12", "t3": the object's position in its list; "v?" for an object of no list.
    static Name NameOf(char kind, int index) {
        Name name;
        if (index >= 0)
            std::snprintf(name.text, sizeof name.text, "%c%d", kind, index);
        else
            std::snprintf(name.text, sizeof name.text, "%c?", kind);
        return name;
    }

    Name VName(const MOXGeomFeMVertex* v) const { return NameOf('v', VertexIndex(v)); }
    Name TName(const MOXGeomFeMTriangle* t) const { return NameOf('t', TriangleIndex(t)); }

    // Fan cells of the vertices whose fans end (a fan with a cycle is reported, not followed).
    std::size_t CountFanCells() const {
        std::size_t count = 0;
        for (int i = 0; i < _NV; ++i) {
            const MOXGeomFeMTriangleDList* head = (*_Vertices)[i]->_Fan;
            if (HasCycle(head))
                continue;
            for (const MOXGeomFeMTriangleDList* cell = head; cell != nullptr; cell = cell->_Next)
                ++count;
        }
        return count;
    }

    void CheckVertexNodes(const MOXGeomFeMVertex* v) {
        if (v->_Position == nullptr)
            _Out.Line("vertex %s: no position node", VName(v).text);
        // A vertex may have no normal node and no soft G1 element; each is checked only where it
        // exists.
        if (v->_Normal != nullptr && v->_Normal->_Anchor != v->_Position)
            _Out.Line("vertex %s: normal node not anchored at the position node", VName(v).text);
        if (v->_SoftG1 != nullptr) {
            MOXGeomFeNode* node = nullptr;
            v->_SoftG1->GetNodes(&node);
            if (node != v->_Normal)
                _Out.Line("vertex %s: soft G1 not on the normal node", VName(v).text);
        }
    }

    void CheckVertex(const MOXGeomFeMVertex* v) {
        if ((_Scope & kElements) != 0)
            CheckVertexNodes(v);
        if (HasCycle(v->_Fan)) {
            _Out.Line("vertex %s: fan cycle", VName(v).text);
            // The fan is not stored, so the triangles around this vertex are also reported as
            // missing from it.
            return;
        }
        const MOXGeomFeMTriangleDList* last = nullptr;
        for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next) {
            if (cell->_Previous != last)
                _Out.Line("vertex %s: fan cell with a wrong previous link", VName(v).text);
            last = cell;
            const MOXGeomFeMTriangle* t = cell->_Payload;
            // A cell left behind by a deleted triangle is caught here, before IndexOf would read
            // that triangle.
            if (t == nullptr || TriangleIndex(t) < 0) {
                _Out.Line("vertex %s: fan cell without a live triangle", VName(v).text);
                continue;
            }
            if (t->IndexOf(v) < 0)
                _Out.Line("vertex %s: fan triangle %s does not have it as a corner", VName(v).text,
                          TName(t).text);
            (*_Fan)[_NFan++] = {v, t};
        }
    }

    void CheckFanDuplicates() {
        std::sort(_Fan->Begin(), _Fan->Begin() + _NFan, FanBefore);
        for (std::size_t i = 1; i < _NFan; ++i) {
            const FanEntry& e = (*_Fan)[i];
            // One line for each extra cell: a triangle held three times by a fan gives two lines.
            if (e.vertex == (*_Fan)[i - 1].vertex && e.triangle == (*_Fan)[i - 1].triangle)
                _Out.Line("vertex %s: triangle %s twice in the fan",
                          VName(static_cast<const MOXGeomFeMVertex*>(e.vertex)).text,
                          TName(static_cast<const MOXGeomFeMTriangle*>(e.triangle)).text);
        }
    }

    // Searches by halves, so CheckFanDuplicates must have sorted the array already.
    bool InFan(const MOXGeomFeMVertex* v, const MOXGeomFeMTriangle* t) const {
        const FanEntry key{v, t};
        const FanEntry* begin = _Fan->Begin();
        const FanEntry* end = begin + _NFan;
        const FanEntry* found = std::lower_bound(begin, end, key, FanBefore);
        return found != end && found->vertex == v && found->triangle == t;
    }

    void CheckTriangle(const MOXGeomFeMTriangle* t, int index) {
        for (int i = 0; i < 3; ++i) {
            const MOXGeomFeMVertex* v = t->_V[i];
            if (v == nullptr || VertexIndex(v) < 0) {
                _Out.Line("triangle %s: corner %d is not a live vertex", TName(t).text, i);
                // The checks below read the corners, so a triangle with a dead corner is left at
                // once. Its edges are not collected either: a boundary entry that relies on one of
                // them is then reported as well.
                return;
            }
        }
        if (t->_V[0] == t->_V[1] || t->_V[1] == t->_V[2] || t->_V[2] == t->_V[0])
            _Out.Line("triangle %s: two equal corners", TName(t).text);
        for (const MOXGeomFeMVertex* v : t->_V) {
            // The reverse of the test in CheckVertex: there each fan triangle must have the vertex
            // as a corner, here each corner must have the triangle in its fan.
            if (!InFan(v, t))
                _Out.Line("triangle %s: not in the fan of vertex %s", TName(t).text, VName(v).text);
        }
        for (int i = 0; i < 3; ++i)
            CheckNeighbour(t, i);
        if ((_Scope & kElements) != 0)
            CheckElements(t);
        // The index is the list position, which leads back to the triangle through _Triangles and
        // breaks ties in EdgeBefore.
        for (int i = 0; i < 3; ++i)
            (*_Edges)[_NEdges++] = {t->_V[(i + 1) % 3], t->_V[(i + 2) % 3], index, i};
    }

    void CheckNeighbour(const MOXGeomFeMTriangle* t, int i) {
        const MOXGeomFeMTriangle* s = t->_Neighbour[i];
        // No neighbour may be right, on the boundary. CheckEdges finds the case where another
        // triangle does run along the edge.
        if (s == nullptr)
            return;
        if (TriangleIndex(s) < 0) {
            _Out.Line("triangle %s: neighbour %d is not a live triangle", TName(t).text, i);
            return;
        }
        const MOXGeomFeMVertex* a = t->_V[(i + 1) % 3];
        const MOXGeomFeMVertex* b = t->_V[(i + 2) % 3];
        // A neighbour with the same orientation goes through the edge from b to a. With t = (A, B,
        // C) and i = 0, a is B and b is C; for s = (C, B, D), j is 0, corner 1 is B as required,
        // and the edge is slot 2 of s, whose neighbour must be t.
        const int j = s->IndexOf(b);
        if (j < 0 || s->_V[(j + 1) % 3] != a) {
            _Out.Line("triangle %s: neighbour %d (%s) does not run through edge %s-%s in the "
                      "opposite direction",
                      TName(t).text, i, TName(s).text, VName(a).text, VName(b).text);
            return;
        }
        if (s->_Neighbour[(j + 2) % 3] != t)
            _Out.Line("triangle %s: neighbour %d (%s) does not link back", TName(t).text, i,
                      TName(s).text);
    }

    void CheckElements(const MOXGeomFeMTriangle* t) {
        MOXGeomFeNode* p[3] = {t->_V[0]->_Position, t->_V[1]->_Position, t->_V[2]->_Position};
        MOXGeomFeNode* n[3] = {t->_V[0]->_Normal, t->_V[1]->_Normal, t->_V[2]->_Normal};
        if (t->_Trian == nullptr) {
            _Out.Line("triangle %s: no surface element", TName(t).text);
        } else if (n[0] != nullptr && n[1] != nullptr && n[2] != nullptr) {
            // The expected order is position then normal, corner by corner. The nodes are compared
            // only when all three corners have a normal node.
            MOXGeomFeNode* nodes[6] = {};
            t->_Trian->GetNodes(nodes);
            const MOXGeomFeNode* expected[6] = {p[0], n[0], p[1], n[1], p[2], n[2]};
            for (int k = 0; k < 6; ++k) {
                if (nodes[k] != expected[k])
                    _Out.Line("triangle %s: surface element node %d is not its corner's node",
                              TName(t).text, k);
            }
        }
        for (int i = 0; i < 3; ++i) {
            MOXGeomFeNode* ends[2] = {};
            if (t->_EdgeBar[i] == nullptr) {
                _Out.Line("triangle %s: no bar %d", TName(t).text, i);
            } else {
                t->_EdgeBar[i]->GetNodes(ends);
                // Bars are numbered unlike neighbours: bar i goes from corner i to corner i + 1,
                // in that direction, so bar 0 lies on the edge of neighbour slot 2.
                if (ends[0] != p[i] || ends[1] != p[(i + 1) % 3])
                    _Out.Line("triangle %s: bar %d on foreign nodes", TName(t).text, i);
            }
            MOXGeomFeNode* position = nullptr;
            if (t->_CornerViscosity[i] == nullptr) {
                _Out.Line("triangle %s: no viscosity %d", TName(t).text, i);
            } else if (n[i] != nullptr) {
                t->_CornerViscosity[i]->GetNodes(&position);
                if (position != p[i])
                    _Out.Line("triangle %s: viscosity %d on a foreign node", TName(t).text, i);
            }
        }
    }

    // The first edge from `from` to `to` in list order, or null.
    const Edge* FindEdge(const void* from, const void* to) const {
        // No triangle has position -1, so the key sorts just before the real edges with the same
        // ends and the search stops at the earliest of them. The slot takes no part in the order.
        const Edge key{from, to, -1, 0};
        const Edge* begin = _Edges->Begin();
        const Edge* end = begin + _NEdges;
        const Edge* found = std::lower_bound(begin, end, key, EdgeBefore);
        return found != end && found->from == from && found->to == to ? found : nullptr;
    }

    // No edge is run through twice in one direction, and an edge run through in both
    // directions links its two triangles.
    void CheckEdges() {
        for (std::size_t k = 0; k < _NEdges; ++k) {
            const Edge& e = (*_Edges)[k];
            const MOXGeomFeMTriangle* t = (*_Triangles)[e.triangle];
            const auto* from = static_cast<const MOXGeomFeMVertex*>(e.from);
            const auto* to = static_cast<const MOXGeomFeMVertex*>(e.to);
            // Equal edges are adjacent after the sort, so the first of them passes and each later
            // one gives a line. Two triangles of the same orientation run along their common edge
            // in opposite directions, hence a repeat means a third triangle or a reversed one.
            if (k > 0 && SameEnds(e, (*_Edges)[k - 1])) {
                _Out.Line("triangle %s: edge %s-%s is run through twice in the same direction",
                          TName(t).text, VName(from).text, VName(to).text);
                continue;
            }
            // Each direction of a shared edge is an entry of its own, so a link missing on both
            // sides gives two lines. A link to the wrong triangle is left to CheckNeighbour.
            if (FindEdge(e.to, e.from) != nullptr && t->_Neighbour[e.slot] == nullptr)
                _Out.Line("triangle %s: edge %s-%s is shared but has no neighbour", TName(t).text,
                          VName(from).text, VName(to).text);
        }
    }

    void CheckBoundary() {
        const MOXGeomFeMVertexDList* cell = _Mesh._BoundaryHead;
        for (int k = 0; cell != nullptr; cell = cell->_Next, ++k) {
            const MOXGeomFeMVertex* v = cell->_Payload;
            // The last vertex is paired with the first to close the loop: entries A, B, C are
            // tested as A to B, B to C and C to A.
            const MOXGeomFeMVertexDList* next =
                cell->_Next != nullptr ? cell->_Next : _Mesh._BoundaryHead;
            const MOXGeomFeMVertex* w = next->_Payload;
            if (VertexIndex(v) < 0) {
                _Out.Line("boundary list: entry %d is not a live vertex", k);
                return;
            }
            // The search is directed, so the list must follow the direction in which the triangles
            // run along their edges; the same loop listed backwards is reported.
            const Edge* edge = FindEdge(v, w);
            if (edge == nullptr || (*_Triangles)[edge->triangle]->_Neighbour[edge->slot] != nullptr)
                _Out.Line("boundary list: %s to %s is not a boundary edge", VName(v).text,
                          VName(w).text);
        }
    }

    // Sorted, distinct, non-null entries of `objects`; returns their number.
    static int SortDistinct(Scratch<const void*>& objects, int n) {
        const void** begin = objects.Begin();
        // Optional elements a vertex or triangle lacks were collected as null and are dropped
        // here. Entries past the returned number hold no meaningful value.
        const void** end = std::remove(begin, begin + n, nullptr);
        std::sort(begin, end, Before);
        return static_cast<int>(std::unique(begin, end) - begin);
    }

    // The first n entries must come from SortDistinct, as the search by halves relies on their
    // order.
    static bool Contains(const Scratch<const void*>& sorted, int n, const void* object) {
        return std::binary_search(sorted.Begin(), sorted.Begin() + n, object, Before);
    }

    bool CheckSolver() {
        MOXGeomFeSolver* solver = _Mesh._Solver;
        // A mesh without a solver has nothing registered to compare.
        if (solver == nullptr)
            return true;
        Scratch<const void*> nodes(2 * static_cast<std::size_t>(_NV));
        // One soft G1 element a vertex, and one surface element, three bars and three viscosities
        // a triangle. Four vertices and two triangles give at most 4 + 14 = 18 elements, and 8
        // nodes above. New kinds of element must raise this size as well as the loops below.
        Scratch<const void*> elements(_NV + 7 * static_cast<std::size_t>(_NT));
        if (!nodes.Ok() || !elements.Ok())
            return false;
        int nNodes = 0, nElements = 0;
        for (int i = 0; i < _NV; ++i) {
            const MOXGeomFeMVertex* v = (*_Vertices)[i];
            nodes[nNodes++] = v->_Position;
            nodes[nNodes++] = v->_Normal;
            elements[nElements++] = v->_SoftG1;
        }
        for (int i = 0; i < _NT; ++i) {
            const MOXGeomFeMTriangle* t = (*_Triangles)[i];
            elements[nElements++] = t->_Trian;
            for (int k = 0; k < 3; ++k) {
                elements[nElements++] = t->_EdgeBar[k];
                elements[nElements++] = t->_CornerViscosity[k];
            }
        }
        nNodes = SortDistinct(nodes, nNodes);
        nElements = SortDistinct(elements, nElements);
        // A mismatch among the nodes does not skip the elements: the first call returns false only
        // when memory is lacking.
        return CheckRegistered("node", solver->GetNodeList(), nodes, nNodes) &&
               CheckRegistered("element", solver->GetElementList(), elements, nElements);
    }

    // The solver's entries are exactly the mesh's live objects: an entry for a deleted object
    // would dangle, and a live object without an entry would not move (or not count).
    bool CheckRegistered(const char* kind, const MOXListPtrKPLVoidP& entries,
                         const Scratch<const void*>& live, int nLive) {
        Scratch<const void*> registered(entries.Size());
        if (!registered.Ok())
            return false;
        int nRegistered = 0;
        // The solver's lists are numbered from 1. Null entries are passed over.
        for (int i = 1; i <= entries.Size(); ++i) {
            if (entries[i] == nullptr)
                continue;
            registered[nRegistered++] = entries[i];
            // Only addresses are compared, so the entry may designate a deleted object. For the
            // same reason the line gives its place in the solver's list and nothing read from the
            // object.
            if (!Contains(live, nLive, entries[i]))
                _Out.Line("solver: %s entry %d is not a %s of the mesh", kind, i, kind);
        }
        // A second list is needed for the reverse question, whether each live object has an entry;
        // sorting it also merges repeated entries.
        nRegistered = SortDistinct(registered, nRegistered);
        for (int i = 0; i < nLive; ++i) {
            if (!Contains(registered, nRegistered, live[i]))
                _Out.Line("solver: a live %s is not registered", kind);
        }
        return true;
    }

    MOXGeomFeMeshInvariants& _Out;
    const MOXGeomFeMesh& _Mesh;
    // Bits that add checks: elements and nodes, boundary list, solver. The tests of lists, fans,
    // corners, neighbours and edges run whatever it holds.
    const int _Scope;
    int _NT = 0, _NV = 0, _NB = 0;
    Scratch<const MOXGeomFeMTriangle*>* _Triangles = nullptr;
    Scratch<const MOXGeomFeMVertex*>* _Vertices = nullptr;
    Scratch<Indexed>* _ByTriangle = nullptr;
    Scratch<Indexed>* _ByVertex = nullptr;
    Scratch<Edge>* _Edges = nullptr;
    // Entries written so far, which may be fewer than the array has room for; sorts and searches
    // must stop there, as the rest is uninitialized.
    std::size_t _NEdges = 0;
    Scratch<FanEntry>* _Fan = nullptr;
    std::size_t _NFan = 0;
};

MOXGeomFeMeshInvariants::~MOXGeomFeMeshInvariants() {
    std::free(_Report);
}

// Keeps the buffer and its capacity for the next check, and empties the text only.
void MOXGeomFeMeshInvariants::ClearReport() {
    _Length = 0;
    if (_Report != nullptr)
        _Report[0] = '\0';
    _Truncated = false;
    _Broken = 0;
}

// Number of lines reported, 0 for a consistent mesh, or -1 when memory ran out. In that case the
// findings made so far are dropped too, so an incomplete check does not look like a result.
int MOXGeomFeMeshInvariants::Check(const MOXGeomFeMesh& mesh, int scope) {
    ClearReport();
    if (!Walk(*this, mesh, scope).Run()) {
        ClearReport();
        return -1;
    }
    return _Broken;
}

// The text belongs to this object: the next Check rewrites or moves it, and the destructor frees
// it.
const char* MOXGeomFeMeshInvariants::Report() const {
    return _Report != nullptr ? _Report : "";
}

void MOXGeomFeMeshInvariants::Line(const char* format, ...) {
    // Counted before anything can fail, so the result of Check stays right even when the text is
    // cut short.
    ++_Broken;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the full message would have, so it is clipped to what was
    // stored. A message of 600 characters keeps 510, and the newline and terminator then take the
    // last two places of the 512.
    std::size_t length = written < 0 ? 0 : std::min<std::size_t>(written, sizeof line - 2);
    line[length++] = '\n';
    line[length] = '\0';
    // Once a line is lost the later ones are left out too, so the report is a beginning without
    // gaps.
    if (_Truncated)
        return;
    if (_Length + length + 1 > _Capacity) {
        // Doubling keeps the number of moves low, and the second term covers an empty buffer or a
        // small one: with nothing stored, a line of 30 characters gets 1054 bytes.
        const std::size_t capacity = std::max<std::size_t>(2 * _Capacity, _Length + length + 1024);
        char* grown = static_cast<char*>(std::realloc(_Report, capacity));
        // A failed realloc leaves the old block valid, so _Report is replaced only on success and
        // the lines already written remain readable.
        if (grown == nullptr) {
            _Truncated = true;
            return;
        }
        _Report = grown;
        _Capacity = capacity;
    }
    // Copies the terminator as well, which the next line overwrites because _Length does not count
    // it.
    std::memcpy(_Report + _Length, line, length + 1);
    _Length += length;
}

namespace {

// Triangles of the list, or the limit when its links cycle.
int CountTriangles(const MOXGeomFeMTriangleDList* head, int limit) {
    // Returning the limit makes AfterEdit check at once rather than sample, so a cycle is reported
    // after the edit that made it.
    if (HasCycle(head))
        return limit;
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = head; cell != nullptr; cell = cell->_Next)
        ++count;
    return count;
}

// Writes `report` to the diagnostic stream, a line at a time.
void WriteReport(const char* report) {
    MOXKPLOutput& out = MOXKPLOutput::GetOut();
    char line[MOXKPLOutput::kMaxLineLength];
    while (*report != '\0') {
        const char* end = std::strchr(report, '\n');
        const std::size_t length = end != nullptr ? end - report : std::strlen(report);
        // A line too long for the stream's limit loses its end, while the advance below still
        // skips its whole length.
        const std::size_t kept = std::min<std::size_t>(length, sizeof line - 1);
        std::memcpy(line, report, kept);
        line[kept] = '\0';
        out << line << "\n";
        // The last line may lack a newline; the pointer then stops on the terminator instead of
        // passing it.
        report += end != nullptr ? length + 1 : length;
    }
}

} // namespace

bool MOXGeomFeMeshInvariants::ChecksEdits() {
    return MOXGEOMFE_CHECK_MESH_EDITS != 0;
}

void MOXGeomFeMeshInvariants::AfterEdit(const MOXGeomFeMesh& mesh, const char* edit) {
    if (!ChecksEdits())
        return;
    // Large meshes: one edit in (triangles / limit), so that a pass costs about as much as
    // checking every edit of a mesh at the limit.
    thread_local unsigned long edits = 0;
    const int triangles = CountTriangles(mesh._TriangleHead, kEveryEditLimit);
    // Whole division: a list of two and a half times the limit gives 2, so every second edit is
    // checked. The edit counter is shared by the meshes of a thread, so which edits of one mesh
    // are checked depends on the others.
    const unsigned long every = triangles > kEveryEditLimit ? triangles / kEveryEditLimit : 1;
    if (++edits % every != 0)
        return;
    MOXGeomFeMeshInvariants invariants;
    // A result of -1, when memory was lacking for the check, lets the program go on: only a mesh
    // found broken stops it.
    if (invariants.Check(mesh, kTopology) <= 0)
        return;
    // A silenced diagnostic stream would hide why the program stops.
    if (MOXKPLOutput::GetStream() == nullptr)
        MOXKPLOutput::ResetStream();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh : the mesh is broken after " << edit << ":"
                           << "\n";
    WriteReport(invariants.Report());
    std::abort();
}
