#include "MOXGeomFeMTriangle.h"

#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <new>

namespace {

template <class Element> void DeleteAndClear(Element*& element) {
    delete element;
    element = nullptr;
}

double Distance(const MOXGeomFeNode* a, const MOXGeomFeNode* b) {
    const double dx = b->_Coord[0] - a->_Coord[0];
    const double dy = b->_Coord[1] - a->_Coord[1];
    const double dz = b->_Coord[2] - a->_Coord[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

MOXGeomFeMTriangle::MOXGeomFeMTriangle(MOXGeomFeMVertex* v0, MOXGeomFeMVertex* v1,
                                       MOXGeomFeMVertex* v2) {
    _V[0] = v0;
    _V[1] = v1;
    _V[2] = v2;
    InitElements();
}

MOXGeomFeMTriangle::~MOXGeomFeMTriangle() {
    DeleteElements();
}

int MOXGeomFeMTriangle::IndexOf(const MOXGeomFeMVertex* v) const {
    for (int i = 0; i < 3; ++i) {
        if (_V[i] == v)
            return i;
    }
    return -1;
}

MOXGeomFeMTriangle* MOXGeomFeMTriangle::OutgoingNeighbour(const MOXGeomFeMVertex* v) const {
    const int k = IndexOf(v);
    return k < 0 ? _Neighbour[1] : _Neighbour[(k + 2) % 3];
}

void MOXGeomFeMTriangle::ReplaceNeighbour(const MOXGeomFeMTriangle* oldNeighbour,
                                          MOXGeomFeMTriangle* newNeighbour) {
    if (oldNeighbour == nullptr)
        return;
    for (int i = 0; i < 3; ++i) {
        if (_Neighbour[i] == oldNeighbour)
            _Neighbour[i] = newNeighbour;
    }
}

void MOXGeomFeMTriangle::InitElements() {
    DeleteElements();
    if (_V[0] == nullptr || _V[1] == nullptr || _V[2] == nullptr)
        return;
    MOXGeomFeNode* p[3] = {_V[0]->_Position, _V[1]->_Position, _V[2]->_Position};
    MOXGeomFeNode* n[3] = {_V[0]->_Normal, _V[1]->_Normal, _V[2]->_Normal};
    _Trian = new (std::nothrow) MOXGeomFeTrian(p[0], n[0], p[1], n[1], p[2], n[2]);
    for (int i = 0; i < 3; ++i)
        _EdgeBar[i] = new (std::nothrow) MOXGeomFeStringBar(p[i], p[(i + 1) % 3]);
    for (int i = 0; i < 3; ++i)
        _CornerViscosity[i] = new (std::nothrow) MOXGeomFeDirectionalViscosity(p[i], n[i]);
}

void MOXGeomFeMTriangle::DeleteElements() {
    for (int i = 2; i >= 0; --i)
        DeleteAndClear(_CornerViscosity[i]);
    for (int i = 2; i >= 0; --i)
        DeleteAndClear(_EdgeBar[i]);
    DeleteAndClear(_Trian);
}

void MOXGeomFeMTriangle::Reset() {
    for (int i = 0; i < 3; ++i) {
        _V[i] = nullptr;
        _Neighbour[i] = nullptr;
    }
    DeleteElements();
    _Cell = nullptr;
}

void MOXGeomFeMTriangle::Detach(MOXGeomFeMesh* mesh) {
    if (mesh == nullptr)
        return;
    RemoveOwnCell(mesh, _Cell, &MOXGeomFeMesh::NotifyRemoveFromDlist);
    for (int i = 0; i < 3; ++i) {
        if (_Neighbour[i] != nullptr) {
            _Neighbour[i]->ReplaceNeighbour(this, nullptr);
            _Neighbour[i] = nullptr;
        }
        if (_V[i] != nullptr)
            _V[i]->PurgeTriangle(this);
    }
}

void MOXGeomFeMTriangle::RemoveVertex(MOXGeomFeMVertex* oldVertex, MOXGeomFeMVertex* replacement) {
    for (int i = 0; i < 3; ++i) {
        if (_V[i] != oldVertex)
            continue;
        DeleteElements();
        _V[i] = replacement;
        if (replacement == nullptr)
            continue;
        InitElements();
        if (_Trian == nullptr) {
            MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MTriangle::RemoveVertex _Trian =0 apres "
                                      "InitElements()(should not happen ?"
                                      "?), this = "
                                   << static_cast<const void*>(this) << "\n";
        } else {
            // Refreshes the element's state over its new corner.
            double energy = 0.0;
            _Trian->Evaluate(&energy, nullptr, nullptr);
        }
        replacement->AddTriangle(this);
    }
}

int MOXGeomFeMTriangle::IsValid() {
    if (_Trian != nullptr)
        return _Trian->IsValid();
    MOXKPLOutput::GetOut()
        << "MOXGeomFeMesh::MTriangle::IsValid() _Trian == 0 !!! (should not happen) this ="
        << static_cast<const void*>(this) << "\n";
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MTriangle::IsValid() _V[0] = "
                           << static_cast<const void*>(_V[0]) << "\n";
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MTriangle::IsValid() _V[1] = "
                           << static_cast<const void*>(_V[1]) << "\n";
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MTriangle::IsValid() _V[2] = "
                           << static_cast<const void*>(_V[2]) << "\n";
    return 0;
}

void MOXGeomFeMTriangle::AddElementsTo(MOXGeomFeSolver* solver) {
    if (solver == nullptr)
        return;
    solver->AddElement(_Trian);
    for (int i = 0; i < 3; ++i)
        solver->AddElement(_EdgeBar[i]);
    for (int i = 0; i < 3; ++i)
        solver->AddElement(_CornerViscosity[i]);
}

int MOXGeomFeMTriangle::ComputeNormal(MOXMathVector& normal) const {
    if (_V[0] == nullptr || _V[1] == nullptr || _V[2] == nullptr)
        return 1;
    const MOXMathPoint p0 = _V[0]->Position();
    const MOXMathPoint p1 = _V[1]->Position();
    const MOXMathPoint p2 = _V[2]->Position();
    const double ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const double bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    normal.x = ay * bz - az * by;
    normal.y = az * bx - ax * bz;
    normal.z = ax * by - ay * bx;
    return 0;
}

double MOXGeomFeMTriangle::EdgeLength(int i, double curvatureWeight) const {
    const MOXGeomFeMVertex* a = _V[(i + 1) % 3];
    const MOXGeomFeMVertex* b = _V[(i + 2) % 3];
    if (a == nullptr || b == nullptr || a->_Position == nullptr || b->_Position == nullptr)
        return 1000000.0;
    double length = Distance(a->_Position, b->_Position);
    if (length <= 0.001) {
        MOXKPLOutput::GetOut() << "longueur plus petite que 1.e-3, longueur=" << length << "\n";
        MOXKPLOutput::GetOut() << "V0=" << static_cast<const void*>(a)
                               << "V1=" << static_cast<const void*>(b) << "\n";
    }
    if (curvatureWeight != 0.0 && a->_Normal != nullptr && b->_Normal != nullptr)
        length *= 1.0 + curvatureWeight * Distance(a->_Normal, b->_Normal);
    return length;
}

double MOXGeomFeMTriangle::LongestEdge(int* which, int boundaryEdges,
                                       double curvatureWeight) const {
    int best = -1;
    double longest = 0.0;
    if (_Neighbour[0] == nullptr && _Neighbour[1] == nullptr && _Neighbour[2] == nullptr)
        MOXKPLOutput::GetOut() << " aucun voisin "
                               << "\n";
    for (int i = 0; i < 3; ++i) {
        const bool isBoundaryEdge = _Neighbour[i] == nullptr;
        if (isBoundaryEdge != (boundaryEdges != 0))
            continue;
        const double length = EdgeLength(i, curvatureWeight);
        if (best < 0 || length > longest) {
            best = i;
            longest = length;
        }
    }
    if (which != nullptr)
        *which = best;
    return longest;
}

double MOXGeomFeMTriangle::GetChordalError() const {
    return _Trian == nullptr ? 0.0 : _Trian->GetChordalError();
}
