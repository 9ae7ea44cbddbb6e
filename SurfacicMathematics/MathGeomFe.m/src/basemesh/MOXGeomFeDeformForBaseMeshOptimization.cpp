/*
 * Moves the free points of a mesh of triangles and quadrangles by minimising the weighted energies
 * of elements placed on its faces. Run checks the input, rebuilds scaled nodes, elements and
 * solver, iterates, then writes the unscaled positions to a separate result array, leaving the
 * input points untouched. The energy queries share that solver and build one only when none
 * exists. Stiffness settings are merely stored by their setters and reach the elements through
 * UpdateCoefs.
 */
#include "MOXGeomFeDeformForBaseMeshOptimization.h"

#include "MOXGeomFeBaseMeshFaces.h"
#include "MOXGeomFeBaseMeshRunLoop.h"
#include "MOXGeomFeCCQuality.h"
#include "MOXGeomFeDiagonalDistance.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeScale.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeSquaredPolygonArea.h"
#include "MOXGeomFeStringBar.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <new>

namespace {

// These codes differ from 1, which the build and the result step return when an allocation fails;
// Run treats each positive code as a failure.
const int kInvalidInput = 105;
const int kNonFiniteResult = 106;
// Stands in for the energy when the input is rejected or the build fails.
const double kEnergyWithoutBuild = 1e6;

const char* const kOwner = "MOXGeomFeDeformForBaseMeshOptimization";

MOXKPLOutput& InvalidInput(const char* operation) {
    return MOXGeomFeBaseMeshFaces::InvalidInput(kOwner, operation);
}

bool IsFinite(double x, double y, double z) {
    return MOXGeomFeBaseMeshFaces::IsFinite(x, y, z);
}

} // namespace

// The point and face arrays are neither copied nor freed by this class, so the caller must keep
// them alive for as long as a build or a run may read them.
MOXGeomFeDeformForBaseMeshOptimization::MOXGeomFeDeformForBaseMeshOptimization(
    int nbPoints, MOXMathPoint* points, int nbFixed, int nbFaces, int firstFace, int** faces)
    : _NbPoints(nbPoints), _Points(points), _NbFixed(nbFixed), _NbFaces(nbFaces),
      _FirstFace(firstFace), _Faces(faces) {}

// The copy shares the caller's arrays and takes the settings, but not the solver, nodes, elements
// or result, which each object owns alone.
MOXGeomFeDeformForBaseMeshOptimization::MOXGeomFeDeformForBaseMeshOptimization(
    const MOXGeomFeDeformForBaseMeshOptimization& other)
    : _NbPoints(other._NbPoints), _Points(other._Points), _NbFixed(other._NbFixed),
      _NbFaces(other._NbFaces), _FirstFace(other._FirstFace), _Faces(other._Faces) {
    CopySettings(other);
}

MOXGeomFeDeformForBaseMeshOptimization& MOXGeomFeDeformForBaseMeshOptimization::operator=(
    const MOXGeomFeDeformForBaseMeshOptimization& other) {
    // Without this test, assigning an object to itself would throw away its own build and result.
    if (this == &other)
        return *this;
    // The old build and result belong to the old input, so both go before the new pointers and
    // counts come in.
    DeleteNewPoints();
    DeleteData();
    _NbPoints = other._NbPoints;
    _Points = other._Points;
    _NbFixed = other._NbFixed;
    _NbFaces = other._NbFaces;
    _FirstFace = other._FirstFace;
    _Faces = other._Faces;
    CopySettings(other);
    return *this;
}

MOXGeomFeDeformForBaseMeshOptimization::~MOXGeomFeDeformForBaseMeshOptimization() {
    DeleteNewPoints();
    DeleteData();
}

void MOXGeomFeDeformForBaseMeshOptimization::CopySettings(
    const MOXGeomFeDeformForBaseMeshOptimization& other) {
    // The copy constructor and the assignment both rely on this list, so a new setting has to be
    // added here. The scale and its inverse are copied as a pair to stay reciprocal.
    _BarStringStiffness = other._BarStringStiffness;
    _Scale = other._Scale;
    _InverseScale = other._InverseScale;
    _OrthogonalCornerStiffness = other._OrthogonalCornerStiffness;
    _OrthogonalDiagonalStiffness = other._OrthogonalDiagonalStiffness;
    _DiagonalDistanceStiffness = other._DiagonalDistanceStiffness;
    _SquaredPolygonAreaStiffness = other._SquaredPolygonAreaStiffness;
    _ObjectiveLength = other._ObjectiveLength;
    _StringBarMode = other._StringBarMode;
    _StepCallback = other._StepCallback;
    _StepContext = other._StepContext;
}

void MOXGeomFeDeformForBaseMeshOptimization::DeleteData() {
    // The solver goes first because it was given pointers to the nodes and elements released after
    // it.
    delete _Solver;
    _Solver = nullptr;
    delete[] _Nodes;
    _Nodes = nullptr;
    MOXGeomFeBaseMeshFaces::DeleteElementArray(_QualityElements, _BuiltFaces);
    MOXGeomFeBaseMeshFaces::DeleteElementArray(_DiagonalElements, _BuiltFaces);
    for (int k = 0; k < 4; ++k)
        MOXGeomFeBaseMeshFaces::DeleteElementArray(_Bars[k], _BuiltFaces);
    MOXGeomFeBaseMeshFaces::DeleteElementArray(_AreaElements, _BuiltFaces);
    // Reset only now, since this count is the length of the element arrays freed above. The quad
    // arrays have that length too, with null entries past _NbQuads.
    _BuiltFaces = 0;
    _NbQuads = 0;
}

void MOXGeomFeDeformForBaseMeshOptimization::DeleteNewPoints() {
    // A pointer obtained earlier from GetNewVertices is no longer valid after this.
    delete[] _NewPoints;
    _NewPoints = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Settings

void MOXGeomFeDeformForBaseMeshOptimization::SetScale(double scale) {
    // The inverse is taken from the value kept, not from the argument, so that the two match: a
    // kept scale of 4 gives 0.25. Nodes already built hold the earlier scale until the next build.
    _Scale = UsableScale(scale);
    _InverseScale = 1.0 / _Scale;
}

void MOXGeomFeDeformForBaseMeshOptimization::SetStringBarMode(unsigned char mode) {
    // Zero selects the full set of energies; any other value makes UpdateCoefs give zero stiffness
    // to everything except the bars.
    _StringBarMode = mode;
}

void MOXGeomFeDeformForBaseMeshOptimization::SetBarStringStiffness(double value) {
    _BarStringStiffness = value;
}

void MOXGeomFeDeformForBaseMeshOptimization::SetOrthogonalCornerStiffness(double value) {
    _OrthogonalCornerStiffness = value;
}

void MOXGeomFeDeformForBaseMeshOptimization::SetOrthogonalDiagonalStiffness(double value) {
    _OrthogonalDiagonalStiffness = value;
}

void MOXGeomFeDeformForBaseMeshOptimization::SetDiagonalDistanceStiffness(double value) {
    _DiagonalDistanceStiffness = value;
}

void MOXGeomFeDeformForBaseMeshOptimization::SetSquaredPolygonArea(double value) {
    _SquaredPolygonAreaStiffness = value;
}

// ---------------------------------------------------------------------------------------------
// Input checks: everything a build reads is checked before anything is built, so that bad
// input never leads to an out-of-bounds access or a half-built optimiser.

int MOXGeomFeDeformForBaseMeshOptimization::ValidateInput(const char* operation) const {
    // The counts are checked before the arrays, because the loops over points and faces use them
    // as bounds.
    if (_NbPoints < 0) {
        InvalidInput(operation) << "nbPoints " << _NbPoints << " is negative"
                                << "\n";
        return kInvalidInput;
    }
    // Equality is accepted: every point is then fixed.
    if (_NbFixed < 0 || _NbFixed > _NbPoints) {
        InvalidInput(operation) << "nbFixed " << _NbFixed << " is outside 0 to nbPoints "
                                << _NbPoints << "\n";
        return kInvalidInput;
    }
    if (_NbFaces < 0) {
        InvalidInput(operation) << "nbFaces " << _NbFaces << " is negative"
                                << "\n";
        return kInvalidInput;
    }
    // A first face equal to nbFaces is valid and leaves no face to build elements on.
    if (_FirstFace < 0 || _FirstFace > _NbFaces) {
        InvalidInput(operation) << "firstFace " << _FirstFace << " is outside 0 to nbFaces "
                                << _NbFaces << "\n";
        return kInvalidInput;
    }
    // A null array is accepted when there are no points, as nothing is read from it.
    if (_NbPoints > 0 && _Points == nullptr) {
        InvalidInput(operation) << "points is null with nbPoints " << _NbPoints << "\n";
        return kInvalidInput;
    }
    for (int i = 0; i < _NbPoints; ++i) {
        if (!IsFinite(_Points[i].x, _Points[i].y, _Points[i].z)) {
            InvalidInput(operation) << "point " << i << " has a non-finite coordinate"
                                    << "\n";
            return kInvalidInput;
        }
    }
    return ValidateFaces(operation);
}

int MOXGeomFeDeformForBaseMeshOptimization::ValidateFaces(const char* operation) const {
    return MOXGeomFeBaseMeshFaces::Validate(kOwner, operation, _NbPoints, _NbFaces, _FirstFace,
                                            _Faces, kInvalidInput);
}

// ---------------------------------------------------------------------------------------------
// Build

int MOXGeomFeDeformForBaseMeshOptimization::InitSolver() {
    // Any earlier build is dropped first, so repeated calls do not leak. A failure returns 1 and
    // leaves what was allocated in the members, where the next DeleteData finds it.
    DeleteData();
    _Nodes = new (std::nothrow) MOXGeomFeNode[_NbPoints > 0 ? _NbPoints : 1];
    if (_Nodes == nullptr)
        return 1;
    for (int i = 0; i < _NbPoints; ++i) {
        // The solver works in scaled coordinates; ComputeNewVertices multiplies by the inverse
        // scale to come back.
        _Nodes[i]._Coord[0] = _Scale * _Points[i].x;
        _Nodes[i]._Coord[1] = _Scale * _Points[i].y;
        _Nodes[i]._Coord[2] = _Scale * _Points[i].z;
        // Fixed points must come first in the array: with nbFixed 3, points 0 to 2 are held and
        // point 3 is the first free one.
        _Nodes[i]._Free = i < _NbFixed ? 0 : 1;
    }
    // Faces before firstFace get no elements, though their points still become nodes. With 10
    // faces and firstFace 4, six faces are built, and j = 0 to 5 stands for faces 4 to 9.
    if (CreateElementArrays(_NbFaces - _FirstFace) != 0)
        return 1;
    for (int j = 0; j < _BuiltFaces; ++j)
        BuildFace(j);
    _Solver = new (std::nothrow) MOXGeomFeSolver();
    if (_Solver == nullptr)
        return 1;
    for (int i = 0; i < _NbPoints; ++i)
        _Solver->AddNode(&_Nodes[i]);
    RegisterElements();
    if (!MOXGeomFeBaseMeshFaces::KeepCompleteSolver(_Solver))
        return 1;
    // Has to follow the creation of the elements and precede any energy or step, since the stored
    // stiffnesses are passed on nowhere else in the build.
    UpdateCoefs();
    return 0;
}

int MOXGeomFeDeformForBaseMeshOptimization::CreateElementArrays(int count) {
    // Stored before the allocations so that DeleteData knows the array length even if one of them
    // fails. The quad arrays also get count entries, enough if every face is a quadrangle.
    _BuiltFaces = count;
    _QualityElements = MOXGeomFeBaseMeshFaces::NewNullArray<MOXGeomFeCCQuality>(count);
    _AreaElements = MOXGeomFeBaseMeshFaces::NewNullArray<MOXGeomFeSquaredPolygonArea>(count);
    _DiagonalElements = MOXGeomFeBaseMeshFaces::NewNullArray<MOXGeomFeDiagonalDistance>(count);
    bool created =
        _QualityElements != nullptr && _AreaElements != nullptr && _DiagonalElements != nullptr;
    for (int k = 0; k < 4; ++k) {
        _Bars[k] = MOXGeomFeBaseMeshFaces::NewNullArray<MOXGeomFeStringBar>(count);
        created = created && _Bars[k] != nullptr;
    }
    return created ? 0 : 1;
}

// Elements of used face j (face firstFace + j); one that cannot be created stays null.
void MOXGeomFeDeformForBaseMeshOptimization::BuildFace(int j) {
    const int f = _FirstFace + j;
    // Row 0 of the face table holds the vertex count and rows 1 to 4 the point indices of the
    // corners. A count other than 4 is handled as a triangle.
    const int m = _Faces[0][f] == 4 ? 4 : 3;
    MOXGeomFeNode* corner[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < m; ++c)
        corner[c] = &_Nodes[_Faces[1 + c][f]];
    if (m == 4) {
        // Quad elements are packed by _NbQuads, not by face: for a triangle followed by two
        // quadrangles, faces 1 and 2 fill entries 0 and 1.
        _QualityElements[_NbQuads] =
            new (std::nothrow) MOXGeomFeCCQuality(corner[0], corner[1], corner[2], corner[3]);
        _DiagonalElements[_NbQuads] = new (std::nothrow)
            MOXGeomFeDiagonalDistance(corner[0], corner[1], corner[2], corner[3]);
        // Advances even if a creation failed, so both quad arrays keep the same index for the same
        // face.
        ++_NbQuads;
    }
    // The modulo closes the outline: a triangle gets bars 0-1, 1-2 and 2-0. An edge shared by two
    // built faces gets a bar from each of them.
    for (int k = 0; k < m; ++k)
        _Bars[k][j] = new (std::nothrow) MOXGeomFeStringBar(corner[k], corner[(k + 1) % m]);
    _AreaElements[j] = new (std::nothrow) MOXGeomFeSquaredPolygonArea(m, corner);
}

// Per face its bars then its area; then per quadrangle its quality and diagonal elements.
// Null entries are registered too: the solver skips them.
void MOXGeomFeDeformForBaseMeshOptimization::RegisterElements() {
    for (int j = 0; j < _BuiltFaces; ++j) {
        // Must be the same rule as in BuildFace, so that exactly the bars of this face are
        // registered.
        const int m = _Faces[0][_FirstFace + j] == 4 ? 4 : 3;
        for (int k = 0; k < m; ++k)
            _Solver->AddElement(_Bars[k][j]);
        _Solver->AddElement(_AreaElements[j]);
    }
    for (int q = 0; q < _NbQuads; ++q) {
        _Solver->AddElement(_QualityElements[q]);
        _Solver->AddElement(_DiagonalElements[q]);
    }
}

void MOXGeomFeDeformForBaseMeshOptimization::UpdateCoefs() {
    // Bars-only mode keeps the other elements in the solver and zeroes their stiffness; the stored
    // settings are not changed, so another call after a mode change restores them without a
    // rebuild.
    const bool barsOnly = _StringBarMode != 0;
    for (int j = 0; j < _BuiltFaces; ++j) {
        if (_AreaElements[j] != nullptr)
            _AreaElements[j]->SetStiffness(barsOnly ? 0.0 : _SquaredPolygonAreaStiffness);
        // A triangle has no fourth bar: its entry is null.
        for (int k = 0; k < 4; ++k)
            if (_Bars[k][j] != nullptr)
                _Bars[k][j]->SetStiffness(_BarStringStiffness);
    }
    for (int q = 0; q < _NbQuads; ++q) {
        if (_QualityElements[q] != nullptr) {
            _QualityElements[q]->SetOrthogonalCornerStiffness(
                barsOnly ? 0.0 : _OrthogonalCornerStiffness);
            _QualityElements[q]->SetOrthogonalDiagonalStiffness(
                barsOnly ? 0.0 : _OrthogonalDiagonalStiffness);
        }
        if (_DiagonalElements[q] != nullptr)
            _DiagonalElements[q]->SetStiffness(barsOnly ? 0.0 : _DiagonalDistanceStiffness);
    }
}

// ---------------------------------------------------------------------------------------------
// Run

int MOXGeomFeDeformForBaseMeshOptimization::Run() {
    // Reset before the input check, so a rejected run does not keep the step count of the previous
    // one.
    _StepNumber = 0;
    int r = ValidateInput("Run");
    if (r > 0)
        return r;
    // Two small steps in a row end the optimisation, and so does a minimum; string bars alone
    // take a single step.
    const MOXGeomFeBaseMeshRunLoop::StoppingRule rule = {2, false, true};
    // The loop gets the address of _Solver rather than its value, because InitSolver replaces the
    // solver while this same expression is evaluated. A build failure is passed on as the first
    // argument of RunAfterBuild.
    r = MOXGeomFeBaseMeshRunLoop({&_Solver, &_ObjectiveLength, &_StepNumber, ObjectiveLengthOf,
                                  this, _StepCallback, _StepContext})
            .RunAfterBuild(InitSolver(), rule, _StringBarMode == 0);
    if (r > 0)
        return r;
    // Reached only when the loop succeeded; after an earlier failure _NewPoints still holds what
    // it held before the call.
    r = ComputeNewVertices();
    return r > 0 ? r : 0;
}

double MOXGeomFeDeformForBaseMeshOptimization::ObjectiveLengthOf(void* self) {
    // Lets the run loop call a member through a plain function pointer; self is the this pointer
    // that Run handed over with it.
    return static_cast<MOXGeomFeDeformForBaseMeshOptimization*>(self)->ComputeObjectiveLength();
}

void MOXGeomFeDeformForBaseMeshOptimization::SetStepCallback(StepCallback callback, void* context) {
    // The context is stored as given and never freed here, so it must outlive the runs that use
    // it.
    _StepCallback = callback;
    _StepContext = context;
}

double MOXGeomFeDeformForBaseMeshOptimization::ComputeObjectiveLength() {
    // The objective length is constant and does not depend on the mesh or the settings.
    return 1.0;
}

int MOXGeomFeDeformForBaseMeshOptimization::ComputeNewVertices() {
    // An optimisation that ended on non-finite coordinates must not reach the caller.
    for (int i = 0; i < _NbPoints; ++i) {
        const double* p = _Nodes[i]._Coord;
        // The test is made on the unscaled values, as the product itself can overflow: a finite
        // 1e300 times an inverse scale of 1e10 is infinite.
        if (!IsFinite(_InverseScale * p[0], _InverseScale * p[1], _InverseScale * p[2])) {
            MOXKPLOutput::GetOut() << "MOXGeomFeDeformForBaseMeshOptimization::Run, point " << i
                                   << " is not finite after the optimisation"
                                   << "\n";
            return kNonFiniteResult;
        }
    }
    // The old result is released only after all points passed the test, so a non-finite outcome
    // leaves it in place.
    DeleteNewPoints();
    _NewPoints = new (std::nothrow) MOXMathPoint[_NbPoints > 0 ? _NbPoints : 1];
    if (_NewPoints == nullptr)
        return 1;
    for (int i = 0; i < _NbPoints; ++i) {
        const double* p = _Nodes[i]._Coord;
        _NewPoints[i] =
            MOXMathPoint(_InverseScale * p[0], _InverseScale * p[1], _InverseScale * p[2]);
    }
    return 0;
}

void MOXGeomFeDeformForBaseMeshOptimization::GetNewVertices(MOXMathPoint*& points) const {
    // Hands out the internal array, not a copy: the caller must not delete it, and it lasts until
    // a later run replaces it or the object is assigned to or destroyed.
    points = _NewPoints;
}

// ---------------------------------------------------------------------------------------------
// Energies

double MOXGeomFeDeformForBaseMeshOptimization::GetEnergy() {
    // The order of the tests matters: nothing is built unless the input is valid. With a solver
    // already there, for instance after Run, the energy is that of the current node positions and
    // no rebuild takes place.
    if (_Solver == nullptr &&
        (ValidateInput("GetEnergy") != 0 || InitSolver() > 0 || _Solver == nullptr))
        return kEnergyWithoutBuild;
    return _Solver->ComputeEnergy(nullptr);
}

double MOXGeomFeDeformForBaseMeshOptimization::GetDetailedEnergy(double* const detail) {
    if (_Solver == nullptr &&
        (ValidateInput("GetDetailedEnergy") != 0 || InitSolver() > 0 || _Solver == nullptr))
        return kEnergyWithoutBuild;
    // This order is also the order of the results in detail: bars, area, corner, diagonal,
    // diagonal distance. The pointers lead to the members themselves, so the settings really
    // change during the computation.
    double* const coefficient[5] = {&_BarStringStiffness, &_SquaredPolygonAreaStiffness,
                                    &_OrthogonalCornerStiffness, &_OrthogonalDiagonalStiffness,
                                    &_DiagonalDistanceStiffness};
    double saved[5];
    for (int g = 0; g < 5; ++g) {
        saved[g] = *coefficient[g];
        *coefficient[g] = 0.0;
    }
    // One group at a time carries its own coefficient.
    double part[5];
    double total = 0.0;
    // With a bar stiffness of 2 and an area stiffness of 3, the first pass uses 2, 0, 0, 0, 0 and
    // the second 0, 3, 0, 0, 0. In bars-only mode UpdateCoefs still zeroes the last four groups.
    for (int g = 0; g < 5; ++g) {
        *coefficient[g] = saved[g];
        UpdateCoefs();
        part[g] = _Solver->ComputeEnergy(nullptr);
        total += part[g];
        *coefficient[g] = 0.0;
    }
    for (int g = 0; g < 5; ++g)
        *coefficient[g] = saved[g];
    // Restoring the members is not enough: the elements still carry the zeros of the last pass
    // until this call.
    UpdateCoefs();
    // A null detail is allowed when only the total is wanted; otherwise it must have room for five
    // values.
    if (detail != nullptr)
        for (int g = 0; g < 5; ++g)
            detail[g] = part[g];
    return total;
}

double MOXGeomFeDeformForBaseMeshOptimization::GetEnergyVariation() {
    // Unlike GetEnergy, this query and the two below never trigger a build; without a solver they
    // return fixed values, here 1.0.
    return _Solver ? _Solver->GetEnergyVariation() : 1.0;
}

double MOXGeomFeDeformForBaseMeshOptimization::GetShift() {
    // Without a solver the answer is -1.0.
    return _Solver ? _Solver->GetShift() : -1.0;
}

int MOXGeomFeDeformForBaseMeshOptimization::EnergyIsLocallyConvex() {
    // Zero is also the answer when there is no solver, so it does not by itself show that an
    // energy was examined.
    return _Solver ? _Solver->EnergyIsLocallyConvex() : 0;
}
