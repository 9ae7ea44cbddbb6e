/*
 * Gives tests access to a mesh's internals and turns its consistency check into text. The probe
 * holds a reference and no state of its own, so the mesh must outlive it and each call sees the
 * mesh as it is at that moment. Getters and forwarding calls go straight to the mesh, Triangle,
 * Vertex and BoundaryOrder walk its linked lists from the head, and NewSolver changes the mesh
 * directly. CheckMeshInvariants does not use the probe but a separate invariants object.
 */
#include "MeshInvariants.h"

#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeMeshInvariants.h"
#include "MOXGeomFeQuickMesh.h"
#include "MOXGeomFeSolver.h"

#include <sstream>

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
// The result can be null, and CaptureMeshNewtonSystem tests for that before using it.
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

// _CurrentMesh points to a slot that itself holds a snapshot pointer, so null means either no
// current slot or an empty one.
MOXGeomFeQuickMesh* MOXGeomFeMeshProbe::CurrentSnapshot() const {
    return _Mesh._CurrentMesh != nullptr ? *_Mesh._CurrentMesh : nullptr;
}

// The index is not checked: i must lie within the mesh's undo ring.
MOXGeomFeQuickMesh* MOXGeomFeMeshProbe::RingEntry(int i) const {
    return _Mesh._UndoStack[i];
}

MOXGeomFeMTriangle* MOXGeomFeMeshProbe::Triangle(int i) const {
    MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead;
    // Follows i links, so a position past the end gives null. A negative i takes no step and gives
    // the first triangle, like 0.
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

// Matches vertices by payload, not by list cell, and writes −1 for a boundary vertex that the
// vertex list lacks. A boundary of the first, fourth and third vertices gives "0 3 2", and an
// empty one gives an empty string. Each search restarts at the head, so the cost grows with the
// product of the two lengths.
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

// The pointer's type picks the overload, so a bare nullptr would be ambiguous. The mesh's own
// result is passed back unchanged.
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
// The former solver is deleted at once, so a pointer obtained earlier from Solver() dangles and
// must be fetched again.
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

// Reads the stored field and computes nothing, unlike ComputeObjectiveLength, which runs the
// mesh's own function.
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

std::string CheckMeshInvariants(MOXGeomFeMesh& mesh) {
    MOXGeomFeMeshInvariants invariants;
    // A negative result has to give some text: an empty string would read as every invariant
    // holding.
    if (invariants.Check(mesh, MOXGeomFeMeshInvariants::kAll) < 0)
        return "the invariant check lacked memory\n";
    return invariants.Report();
}
