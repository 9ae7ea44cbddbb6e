#include "MeshInvariants.h"

#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeQuickMesh.h"
#include "MOXGeomFeSoftG1.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"

#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Probe

MOXGeomFeMTriangleDList* MOXGeomFeMeshProbe::TriangleHead() const {
    return _Mesh._TriangleHead;
}
MOXGeomFeMTriangleDList* MOXGeomFeMeshProbe::TriangleTail() const {
    return _Mesh._TriangleTail;
}
MOXGeomFeMVertexDList* MOXGeomFeMeshProbe::VertexHead() const {
    return _Mesh._VertexHead;
}
MOXGeomFeMVertexDList* MOXGeomFeMeshProbe::VertexTail() const {
    return _Mesh._VertexTail;
}
MOXGeomFeMVertexDList* MOXGeomFeMeshProbe::BoundaryHead() const {
    return _Mesh._BoundaryHead;
}
MOXGeomFeMVertexDList* MOXGeomFeMeshProbe::BoundaryTail() const {
    return _Mesh._BoundaryTail;
}
MOXGeomFeSolver* MOXGeomFeMeshProbe::Solver() const {
    return _Mesh._Solver;
}
int MOXGeomFeMeshProbe::IndexUndoStack() const {
    return _Mesh._IndexUndoStack;
}
double MOXGeomFeMeshProbe::Scale() const {
    return _Mesh._Scale;
}
double MOXGeomFeMeshProbe::InverseScale() const {
    return _Mesh._InverseScale;
}

MOXGeomFeQuickMesh* MOXGeomFeMeshProbe::CurrentSnapshot() const {
    return _Mesh._CurrentMesh != nullptr ? *_Mesh._CurrentMesh : nullptr;
}

MOXGeomFeQuickMesh* MOXGeomFeMeshProbe::RingEntry(int i) const {
    return _Mesh._UndoStack[i];
}

MOXGeomFeMTriangle* MOXGeomFeMeshProbe::Triangle(int i) const {
    MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead;
    for (; cell != nullptr && i > 0; --i)
        cell = cell->_Next;
    return cell != nullptr ? cell->_Payload : nullptr;
}

MOXGeomFeMVertex* MOXGeomFeMeshProbe::Vertex(int i) const {
    MOXGeomFeMVertexDList* cell = _Mesh._VertexHead;
    for (; cell != nullptr && i > 0; --i)
        cell = cell->_Next;
    return cell != nullptr ? cell->_Payload : nullptr;
}

std::string MOXGeomFeMeshProbe::BoundaryOrder() const {
    std::ostringstream out;
    for (MOXGeomFeMVertexDList* b = _Mesh._BoundaryHead; b != nullptr; b = b->_Next) {
        int position = 0;
        MOXGeomFeMVertexDList* v = _Mesh._VertexHead;
        for (; v != nullptr && v->_Payload != b->_Payload; v = v->_Next)
            ++position;
        out << (b == _Mesh._BoundaryHead ? "" : " ") << (v != nullptr ? position : -1);
    }
    return out.str();
}

int MOXGeomFeMeshProbe::Attach(MOXGeomFeMTriangle* triangle) {
    return _Mesh.Attach(triangle);
}
int MOXGeomFeMeshProbe::Attach(MOXGeomFeMVertex* vertex) {
    return _Mesh.Attach(vertex);
}
void MOXGeomFeMeshProbe::InitMesh() {
    _Mesh.InitMesh();
}
int MOXGeomFeMeshProbe::UpdateCurrentMesh() {
    return _Mesh.UpdateCurrentMesh();
}
void MOXGeomFeMeshProbe::UpdateCoefs() {
    _Mesh.UpdateCoefs();
}
void MOXGeomFeMeshProbe::UpdateDofsConstraints() {
    _Mesh.UpdateDofsConstraints();
}
void MOXGeomFeMeshProbe::AppendAll() {
    _Mesh.AppendAll();
}
void MOXGeomFeMeshProbe::NewSolver() {
    delete _Mesh._Solver;
    _Mesh._Solver = new MOXGeomFeSolver;
}
void MOXGeomFeMeshProbe::UpdateTriangleElements() {
    _Mesh.UpdateTriangleElements();
}
void MOXGeomFeMeshProbe::SetViscosity(float value) {
    _Mesh.SetViscosity(value);
}
void MOXGeomFeMeshProbe::SetSquarredTension(float value) {
    _Mesh.SetSquarredTension(value);
}
void MOXGeomFeMeshProbe::SetBarStringStiffness(float value) {
    _Mesh.SetBarStringStiffness(value);
}
void MOXGeomFeMeshProbe::SetK_NormalizedNormal(float value) {
    _Mesh.SetK_NormalizedNormal(value);
}

double MOXGeomFeMeshProbe::ObjectiveLength() const {
    return _Mesh._ObjectiveLength;
}
int MOXGeomFeMeshProbe::ZeroLengthEdge() const {
    return _Mesh._ZeroLengthEdge;
}
double MOXGeomFeMeshProbe::ComputeObjectiveLength() {
    return _Mesh.ComputeObjectiveLength();
}
int MOXGeomFeMeshProbe::SmoothNormals(double ownWeight) {
    return _Mesh.SmoothNormals(ownWeight);
}
int MOXGeomFeMeshProbe::ImproveNormals(int all, int unitEach, int rebuild) {
    return _Mesh.ImproveNormals(all, unitEach, rebuild);
}
int MOXGeomFeMeshProbe::LaplacianSmoothing() {
    return _Mesh.LaplacianSmoothing();
}

// ---------------------------------------------------------------------------------------------
// Checker

namespace {

class Checker {
public:
    explicit Checker(MOXGeomFeMeshProbe& probe) : _Probe(probe) {}

    std::string Run() {
        CheckList("triangle list", _Probe.TriangleHead(), _Probe.TriangleTail(), _Triangles);
        CheckList("vertex list", _Probe.VertexHead(), _Probe.VertexTail(), _Vertices);
        std::vector<const MOXGeomFeMVertex*> boundary;
        CheckList("boundary list", _Probe.BoundaryHead(), _Probe.BoundaryTail(), boundary);
        if (!_Out.str().empty())
            return _Out.str(); // the lists themselves are broken: go no further
        CheckOwnCells();
        for (const MOXGeomFeMVertex* v : _Vertices)
            CheckVertex(v);
        for (const MOXGeomFeMTriangle* t : _Triangles)
            CheckTriangle(t);
        CheckUnlinkedSharedEdges();
        CheckBoundary(boundary);
        CheckSolver();
        return _Out.str();
    }

private:
    template <class Cell, class Payload>
    void CheckList(const char* name, Cell* head, Cell* tail, std::vector<Payload*>& payloads) {
        if ((head == nullptr) != (tail == nullptr)) {
            _Out << name << ": only one of head and tail is null\n";
            return;
        }
        if (head == nullptr)
            return;
        if (head->_Previous != nullptr)
            _Out << name << ": head has a previous cell\n";
        if (tail->_Next != nullptr)
            _Out << name << ": tail has a next cell\n";
        std::set<const Cell*> seen;
        const Cell* last = nullptr;
        for (const Cell* cell = head; cell != nullptr; cell = cell->_Next) {
            if (!seen.insert(cell).second) {
                _Out << name << ": cycle\n";
                return;
            }
            if (cell->_Previous != last)
                _Out << name << ": cell " << seen.size() - 1 << " has a wrong previous link\n";
            if (cell->_Payload == nullptr)
                _Out << name << ": cell " << seen.size() - 1 << " has no payload\n";
            else
                payloads.push_back(cell->_Payload);
            last = cell;
        }
        if (last != tail)
            _Out << name << ": the walk from the head does not end at the tail\n";
    }

    void CheckFanLinks(const MOXGeomFeMVertex* v) {
        std::set<const MOXGeomFeMTriangleDList*> seen;
        const MOXGeomFeMTriangleDList* last = nullptr;
        for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next) {
            if (!seen.insert(cell).second) {
                _Out << "vertex " << Name(v) << ": fan cycle\n";
                return;
            }
            if (cell->_Previous != last)
                _Out << "vertex " << Name(v) << ": fan cell with a wrong previous link\n";
            last = cell;
        }
    }

    void CheckOwnCells() {
        std::set<const MOXGeomFeMTriangle*> triangles(_Triangles.begin(), _Triangles.end());
        std::set<const MOXGeomFeMVertex*> vertices(_Vertices.begin(), _Vertices.end());
        if (triangles.size() != _Triangles.size())
            _Out << "triangle list: a triangle has two cells\n";
        if (vertices.size() != _Vertices.size())
            _Out << "vertex list: a vertex has two cells\n";
        for (const MOXGeomFeMTriangleDList* c = _Probe.TriangleHead(); c != nullptr; c = c->_Next)
            if (c->_Payload != nullptr && c->_Payload->_Cell != c)
                _Out << "triangle " << Name(c->_Payload) << ": own cell is not its list cell\n";
        for (const MOXGeomFeMVertexDList* c = _Probe.VertexHead(); c != nullptr; c = c->_Next)
            if (c->_Payload != nullptr && c->_Payload->_Cell != c)
                _Out << "vertex " << Name(c->_Payload) << ": own cell is not its list cell\n";
        for (std::size_t i = 0; i < _Vertices.size(); ++i)
            _VertexIndex[_Vertices[i]] = static_cast<int>(i);
        for (std::size_t i = 0; i < _Triangles.size(); ++i)
            _TriangleIndex[_Triangles[i]] = static_cast<int>(i);
    }

    void CheckVertex(const MOXGeomFeMVertex* v) {
        if (v->_Position == nullptr)
            _Out << "vertex " << Name(v) << ": no position node\n";
        if (v->_Normal != nullptr && v->_Normal->_Anchor != v->_Position)
            _Out << "vertex " << Name(v) << ": normal node not anchored at the position node\n";
        if (v->_SoftG1 != nullptr) {
            MOXGeomFeNode* node = nullptr;
            v->_SoftG1->GetNodes(&node);
            if (node != v->_Normal)
                _Out << "vertex " << Name(v) << ": soft G1 not on the normal node\n";
        }
        CheckFanLinks(v);
        std::set<const MOXGeomFeMTriangle*> fan;
        for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next) {
            const MOXGeomFeMTriangle* t = cell->_Payload;
            if (t == nullptr || _TriangleIndex.count(t) == 0) {
                _Out << "vertex " << Name(v) << ": fan cell without a live triangle\n";
                continue;
            }
            if (t->IndexOf(v) < 0)
                _Out << "vertex " << Name(v) << ": fan triangle " << Name(t)
                     << " does not have it as a corner\n";
            if (!fan.insert(t).second)
                _Out << "vertex " << Name(v) << ": triangle " << Name(t) << " twice in the fan\n";
        }
    }

    void CheckTriangle(const MOXGeomFeMTriangle* t) {
        for (int i = 0; i < 3; ++i) {
            const MOXGeomFeMVertex* v = t->_V[i];
            if (v == nullptr || _VertexIndex.count(v) == 0) {
                _Out << "triangle " << Name(t) << ": corner " << i << " is not a live vertex\n";
                return;
            }
        }
        if (t->_V[0] == t->_V[1] || t->_V[1] == t->_V[2] || t->_V[2] == t->_V[0])
            _Out << "triangle " << Name(t) << ": two equal corners\n";
        for (const MOXGeomFeMVertex* v : t->_V)
            if (!InFan(v, t))
                _Out << "triangle " << Name(t) << ": not in the fan of vertex " << Name(v) << "\n";
        for (int i = 0; i < 3; ++i)
            CheckNeighbour(t, i);
        CheckElements(t);
        for (int i = 0; i < 3; ++i) {
            const DirectedEdge edge{t->_V[(i + 1) % 3], t->_V[(i + 2) % 3]};
            if (!_DirectedEdges.insert({edge, {t, i}}).second)
                _Out << "triangle " << Name(t) << ": edge " << Name(edge.first) << "-"
                     << Name(edge.second) << " is run through twice in the same direction\n";
        }
    }

    static bool InFan(const MOXGeomFeMVertex* v, const MOXGeomFeMTriangle* t) {
        for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next)
            if (cell->_Payload == t)
                return true;
        return false;
    }

    void CheckNeighbour(const MOXGeomFeMTriangle* t, int i) {
        const MOXGeomFeMTriangle* s = t->_Neighbour[i];
        if (s == nullptr)
            return;
        if (_TriangleIndex.count(s) == 0) {
            _Out << "triangle " << Name(t) << ": neighbour " << i << " is not a live triangle\n";
            return;
        }
        const MOXGeomFeMVertex* a = t->_V[(i + 1) % 3];
        const MOXGeomFeMVertex* b = t->_V[(i + 2) % 3];
        const int j = s->IndexOf(b);
        if (j < 0 || s->_V[(j + 1) % 3] != a) {
            _Out << "triangle " << Name(t) << ": neighbour " << i << " (" << Name(s)
                 << ") does not run through edge " << Name(a) << "-" << Name(b)
                 << " in the opposite direction\n";
            return;
        }
        if (s->_Neighbour[(j + 2) % 3] != t)
            _Out << "triangle " << Name(t) << ": neighbour " << i << " (" << Name(s)
                 << ") does not link back\n";
    }

    void CheckElements(const MOXGeomFeMTriangle* t) {
        MOXGeomFeNode* p[3] = {t->_V[0]->_Position, t->_V[1]->_Position, t->_V[2]->_Position};
        MOXGeomFeNode* n[3] = {t->_V[0]->_Normal, t->_V[1]->_Normal, t->_V[2]->_Normal};
        if (t->_Trian == nullptr) {
            _Out << "triangle " << Name(t) << ": no surface element\n";
        } else if (n[0] != nullptr && n[1] != nullptr && n[2] != nullptr) {
            MOXGeomFeNode* nodes[6] = {};
            t->_Trian->GetNodes(nodes);
            const MOXGeomFeNode* expected[6] = {p[0], n[0], p[1], n[1], p[2], n[2]};
            for (int k = 0; k < 6; ++k)
                if (nodes[k] != expected[k])
                    _Out << "triangle " << Name(t) << ": surface element node " << k
                         << " is not its corner's node\n";
        }
        for (int i = 0; i < 3; ++i) {
            MOXGeomFeNode* ends[2] = {};
            if (t->_EdgeBar[i] == nullptr) {
                _Out << "triangle " << Name(t) << ": no bar " << i << "\n";
            } else {
                t->_EdgeBar[i]->GetNodes(ends);
                if (ends[0] != p[i] || ends[1] != p[(i + 1) % 3])
                    _Out << "triangle " << Name(t) << ": bar " << i << " on foreign nodes\n";
            }
            MOXGeomFeNode* position = nullptr;
            if (t->_CornerViscosity[i] == nullptr) {
                _Out << "triangle " << Name(t) << ": no viscosity " << i << "\n";
            } else if (n[i] != nullptr) {
                t->_CornerViscosity[i]->GetNodes(&position);
                if (position != p[i])
                    _Out << "triangle " << Name(t) << ": viscosity " << i << " on a foreign node\n";
            }
        }
    }

    // An edge run through in both directions by two triangles must link them.
    void CheckUnlinkedSharedEdges() {
        for (const auto& entry : _DirectedEdges) {
            const auto reverse = _DirectedEdges.find({entry.first.second, entry.first.first});
            const MOXGeomFeMTriangle* t = entry.second.first;
            if (reverse != _DirectedEdges.end() && t->_Neighbour[entry.second.second] == nullptr)
                _Out << "triangle " << Name(t) << ": edge " << Name(entry.first.first) << "-"
                     << Name(entry.first.second) << " is shared but has no neighbour\n";
        }
    }

    void CheckBoundary(const std::vector<const MOXGeomFeMVertex*>& boundary) {
        for (std::size_t k = 0; k < boundary.size(); ++k) {
            const MOXGeomFeMVertex* v = boundary[k];
            const MOXGeomFeMVertex* w = boundary[(k + 1) % boundary.size()];
            if (_VertexIndex.count(v) == 0) {
                _Out << "boundary list: entry " << k << " is not a live vertex\n";
                return;
            }
            const auto edge = _DirectedEdges.find({v, w});
            if (edge == _DirectedEdges.end() ||
                edge->second.first->_Neighbour[edge->second.second] != nullptr)
                _Out << "boundary list: " << Name(v) << " to " << Name(w)
                     << " is not a boundary edge\n";
        }
    }

    void CheckSolver() {
        MOXGeomFeSolver* solver = _Probe.Solver();
        if (solver == nullptr)
            return;
        std::set<const void*> nodes, elements;
        for (const MOXGeomFeMVertex* v : _Vertices) {
            nodes.insert(v->_Position);
            nodes.insert(v->_Normal);
            elements.insert(v->_SoftG1);
        }
        for (const MOXGeomFeMTriangle* t : _Triangles) {
            elements.insert(t->_Trian);
            for (int i = 0; i < 3; ++i) {
                elements.insert(t->_EdgeBar[i]);
                elements.insert(t->_CornerViscosity[i]);
            }
        }
        nodes.erase(nullptr);
        elements.erase(nullptr);
        CheckRegistered("node", solver->GetNodeList(), nodes);
        CheckRegistered("element", solver->GetElementList(), elements);
    }

    // The solver's entries are exactly the mesh's live objects: an entry for a deleted object
    // would dangle, and a live object without an entry would not move (or not count).
    void CheckRegistered(const char* kind, MOXListPtrKPLVoidP& entries,
                         const std::set<const void*>& live) {
        std::set<const void*> registered;
        for (int i = 1; i <= entries.Size(); ++i) {
            if (entries[i] == nullptr)
                continue;
            registered.insert(entries[i]);
            if (live.count(entries[i]) == 0)
                _Out << "solver: " << kind << " entry " << i << " is not a " << kind
                     << " of the mesh\n";
        }
        for (const void* object : live)
            if (registered.count(object) == 0)
                _Out << "solver: a live " << kind << " is not registered\n";
    }

    std::string Name(const MOXGeomFeMVertex* v) const {
        const auto found = _VertexIndex.find(v);
        return found != _VertexIndex.end() ? "v" + std::to_string(found->second) : "v?";
    }

    std::string Name(const MOXGeomFeMTriangle* t) const {
        const auto found = _TriangleIndex.find(t);
        return found != _TriangleIndex.end() ? "t" + std::to_string(found->second) : "t?";
    }

    using DirectedEdge = std::pair<const MOXGeomFeMVertex*, const MOXGeomFeMVertex*>;

    MOXGeomFeMeshProbe& _Probe;
    std::ostringstream _Out;
    std::vector<const MOXGeomFeMTriangle*> _Triangles;
    std::vector<const MOXGeomFeMVertex*> _Vertices;
    std::map<const MOXGeomFeMVertex*, int> _VertexIndex;
    std::map<const MOXGeomFeMTriangle*, int> _TriangleIndex;
    // Directed edge → (triangle running through it, index of the edge in that triangle).
    std::map<DirectedEdge, std::pair<const MOXGeomFeMTriangle*, int>> _DirectedEdges;
};

} // namespace

std::string CheckMeshInvariants(MOXGeomFeMesh& mesh) {
    MOXGeomFeMeshProbe probe(mesh);
    return Checker(probe).Run();
}
