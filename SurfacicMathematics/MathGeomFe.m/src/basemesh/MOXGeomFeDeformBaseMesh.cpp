/*
 * Relaxes a triangle and quadrangle mesh by minimising an energy over its vertex positions and
 * normals. Run validates the caller's arrays, copies the points into scaled nodes, builds elements
 * on those nodes, registers both with the solver, lets the run loop move the nodes, and finally
 * copies them back, unscaled, into new output arrays. The nodes are the shared state: elements and
 * solver work on them by pointer, and the length, chordal error and debug queries read the
 * elements built by the last Run. Settings are stored first and take effect when the next build
 * hands them to the elements.
 */
#include "MOXGeomFeDeformBaseMesh.h"

#include "MOXGeomFeBaseMeshFaces.h"
#include "MOXGeomFeBaseMeshRunLoop.h"
#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeQuad.h"
#include "MOXGeomFeScale.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <new>

namespace {

const int kInvalidInput = 105;
const int kNonFiniteResult = 106;

const char* const kOwner = "MOXGeomFeDeformBaseMesh";

bool IsFinite(double x, double y, double z) {
    return MOXGeomFeBaseMeshFaces::IsFinite(x, y, z);
}

void PrintInvalidInput(const char* what, int index, const char* problem) {
    MOXGeomFeBaseMeshFaces::InvalidInput(kOwner, "Run")
        << what << " " << index << " " << problem << "\n";
}

} // namespace

// The arrays are borrowed, not copied: they must stay alive and unchanged while Run reads them,
// and this class does not delete them.
MOXGeomFeDeformBaseMesh::MOXGeomFeDeformBaseMesh(int nbPoints, MOXMathPoint* points,
                                                 MOXMathVector* normals, int nbFixed, int* fixed,
                                                 int nbFaces, int** faces)
    : _NbPoints(nbPoints), _Points(points), _Normals(normals), _NbFixed(nbFixed), _Fixed(fixed),
      _NbFaces(nbFaces), _Faces(faces) {}

// The copy refers to the same caller arrays and takes the settings, but not the nodes, elements,
// solver or results, so it needs a Run of its own.
MOXGeomFeDeformBaseMesh::MOXGeomFeDeformBaseMesh(const MOXGeomFeDeformBaseMesh& other)
    : _NbPoints(other._NbPoints), _Points(other._Points), _Normals(other._Normals),
      _NbFixed(other._NbFixed), _Fixed(other._Fixed), _NbFaces(other._NbFaces),
      _Faces(other._Faces) {
    CopySettings(other);
}

MOXGeomFeDeformBaseMesh& MOXGeomFeDeformBaseMesh::operator=(const MOXGeomFeDeformBaseMesh& other) {
    if (this == &other)
        return *this;
    // What was built or computed for the former input is dropped, since it would no longer match
    // the counts and arrays taken over below. Pointers obtained earlier from GetNewVertices become
    // invalid here.
    DeleteBuild();
    delete _Solver;
    _Solver = nullptr;
    DeleteOutputs();
    _NbPoints = other._NbPoints;
    _Points = other._Points;
    _Normals = other._Normals;
    _NbFixed = other._NbFixed;
    _Fixed = other._Fixed;
    _NbFaces = other._NbFaces;
    _Faces = other._Faces;
    CopySettings(other);
    return *this;
}

MOXGeomFeDeformBaseMesh::~MOXGeomFeDeformBaseMesh() {
    DeleteOutputs();
    delete _Solver;
    DeleteBuild();
}

// The objective length is copied along with the settings, so a positive one is used by the copy
// without measuring its own mesh. The fixed-position list is shared by pointer.
void MOXGeomFeDeformBaseMesh::CopySettings(const MOXGeomFeDeformBaseMesh& other) {
    _NbFixedPositions = other._NbFixedPositions;
    _FixedPositions = other._FixedPositions;
    _K_NormalizedNormal = other._K_NormalizedNormal;
    _Tension = other._Tension;
    _K_NormalizedShear = other._K_NormalizedShear;
    _K_ConvexNormalizedNormal = other._K_ConvexNormalizedNormal;
    _Viscosity = other._Viscosity;
    _ViscosityMode = other._ViscosityMode;
    _Pressure = other._Pressure;
    _BendingStiffness = other._BendingStiffness;
    _LambdaStiffness = other._LambdaStiffness;
    _SquarredTension = other._SquarredTension;
    _BarStringStiffness = other._BarStringStiffness;
    _Scale = other._Scale;
    _InverseScale = other._InverseScale;
    _ObjectiveLength = other._ObjectiveLength;
    _StringBarMode = other._StringBarMode;
    _StepCallback = other._StepCallback;
    _StepContext = other._StepContext;
}

// Frees everything InitSolver builds except the solver. The element arrays are walked with
// _BuiltFaces, the count they were made for, so it may only be reset after them; _NbFaces could
// already differ. Each pointer ends null, which makes repeated calls harmless and lets this also
// clear a half-finished build.
void MOXGeomFeDeformBaseMesh::DeleteBuild() {
    MOXGeomFeBaseMeshFaces::DeleteElementArray(_SurfaceElements, _BuiltFaces);
    for (int k = 0; k < 4; ++k) {
        MOXGeomFeBaseMeshFaces::DeleteElementArray(_Bars[k], _BuiltFaces);
        MOXGeomFeBaseMeshFaces::DeleteElementArray(_Viscosities[k], _BuiltFaces);
    }
    _BuiltFaces = 0;
    delete[] _BuiltCorners;
    _BuiltCorners = nullptr;
    delete[] _PositionNodes;
    delete[] _NormalNodes;
    _PositionNodes = nullptr;
    _NormalNodes = nullptr;
}

void MOXGeomFeDeformBaseMesh::DeleteOutputs() {
    delete[] _NewPoints;
    delete[] _NewNormals;
    _NewPoints = nullptr;
    _NewNormals = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Settings

void MOXGeomFeDeformBaseMesh::SetFixedVerticesButFreeNormals(int count, int* indices) {
    _NbFixedPositions = count;
    _FixedPositions = indices;
}

// The inverse comes from the value UsableScale returned, not from the argument, so the two members
// stay reciprocal: 100 goes with 0.01. Set the scale before Run, because nodes take it when they
// are created while results and queries apply the inverse later.
void MOXGeomFeDeformBaseMesh::SetScale(double scale) {
    _Scale = UsableScale(scale);
    _InverseScale = 1.0 / _Scale;
}

// A non-zero mode overwrites coefficients, so the order of calls counts: values set before it are
// lost, values set after it hold. Mode 0 only stores the flag and does not bring back earlier
// coefficients.
void MOXGeomFeDeformBaseMesh::SetStringBarMode(unsigned char mode) {
    _StringBarMode = mode;
    if (mode == 0)
        return;
    _Tension = 0.0;
    _K_NormalizedShear = 0.0;
    _K_ConvexNormalizedNormal = 0.0;
    _Pressure = 0.0;
    _BendingStiffness = 0.0;
    _LambdaStiffness = 0.0;
    _SquarredTension = 0.0;
    _Viscosity = 0.0;
    _ViscosityMode = 0;
    _BarStringStiffness = 20.0;
}

void MOXGeomFeDeformBaseMesh::SetViscosity(double value, int mode) {
    _Viscosity = value;
    _ViscosityMode = mode;
}

// Only stored here; UpdateCoefs passes it to the bars at the end of InitSolver, so a change after
// a Run acts from the next one. A later SetStringBarMode with a non-zero mode replaces it by 20.
void MOXGeomFeDeformBaseMesh::SetBarStringStiffness(double value) {
    _BarStringStiffness = value;
}
void MOXGeomFeDeformBaseMesh::SetBendingStiffness(double value) {
    _BendingStiffness = value;
}
void MOXGeomFeDeformBaseMesh::SetK_ConvexNormalizedNormal(double value) {
    _K_ConvexNormalizedNormal = value;
}
void MOXGeomFeDeformBaseMesh::SetK_NormalizedNormal(double value) {
    _K_NormalizedNormal = value;
}
void MOXGeomFeDeformBaseMesh::SetK_NormalizedShear(double value) {
    _K_NormalizedShear = value;
}
void MOXGeomFeDeformBaseMesh::SetLambdaStiffness(double value) {
    _LambdaStiffness = value;
}
void MOXGeomFeDeformBaseMesh::SetPressure(double value) {
    _Pressure = value;
}
void MOXGeomFeDeformBaseMesh::SetSquarredTension(double value) {
    _SquarredTension = value;
}
void MOXGeomFeDeformBaseMesh::SetTension(double value) {
    _Tension = value;
}

// ---------------------------------------------------------------------------------------------
// Run

void MOXGeomFeDeformBaseMesh::SetStepCallback(StepCallback callback, void* context) {
    _StepCallback = callback;
    _StepContext = context;
}

// Returns 0 or the first positive code met: 105 for bad input, 1 when the build or the outputs
// lack memory, 106 for a non-finite result, or the code of a failing step. A return before
// ComputeNewVertex leaves the output arrays of an earlier Run in place.
int MOXGeomFeDeformBaseMesh::Run() {
    // Restarts the numbering, so the callback gets step 1 first in every Run.
    _StepNumber = 0;
    int r = ValidateInput();
    if (r > 0)
        return r;
    // One small step, at an energy below 1e5, ends the relaxation.
    const MOXGeomFeBaseMeshRunLoop::StoppingRule rule = {1, true, false};
    // The loop is given the address of _Solver, not its value, because InitSolver, called for the
    // argument below, replaces the solver. The false in the rule means that code 103 from a step
    // is returned as a failure.
    r = MOXGeomFeBaseMeshRunLoop({&_Solver, &_ObjectiveLength, &_StepNumber, ObjectiveLengthOf,
                                  this, _StepCallback, _StepContext})
            .RunAfterBuild(InitSolver(), rule, true);
    if (r > 0)
        return r;
    r = ComputeNewVertex();
    return r > 0 ? r : 0;
}

// Static form of ComputeObjectiveLength that fits the loop's plain function pointer; self must be
// the deformer passed as the owner.
double MOXGeomFeDeformBaseMesh::ObjectiveLengthOf(void* self) {
    return static_cast<MOXGeomFeDeformBaseMesh*>(self)->ComputeObjectiveLength();
}

// Reads the counts copied at build time rather than the caller's face array, so queries after Run
// agree with the elements that exist. The face must lie in 0 to _BuiltFaces - 1.
int MOXGeomFeDeformBaseMesh::CornerCount(int face) const {
    return _BuiltCorners[face];
}

// Checks everything Run reads before anything is built, so that bad input never leads to an
// out-of-bounds access or a half-built deformer.
int MOXGeomFeDeformBaseMesh::ValidateInput() {
    if (_NbPoints < 0 || _NbFixed < 0 || _NbFaces < 0 || _NbFixedPositions < 0) {
        MOXGeomFeBaseMeshFaces::InvalidInput(kOwner, "Run") << "negative count"
                                                            << "\n";
        return kInvalidInput;
    }
    // A null array is accepted when its count is 0, as no loop then reads it.
    if ((_NbPoints > 0 && (_Points == nullptr || _Normals == nullptr)) ||
        (_NbFixed > 0 && _Fixed == nullptr) || (_NbFaces > 0 && _Faces == nullptr) ||
        (_NbFixedPositions > 0 && _FixedPositions == nullptr)) {
        MOXGeomFeBaseMeshFaces::InvalidInput(kOwner, "Run") << "null array with a non-zero count"
                                                            << "\n";
        return kInvalidInput;
    }
    for (int i = 0; i < _NbPoints; ++i) {
        const MOXMathPoint& p = _Points[i];
        const MOXMathVector& n = _Normals[i];
        if (!IsFinite(p.x, p.y, p.z) || !IsFinite(n.x, n.y, n.z)) {
            PrintInvalidInput("point", i, "has a non-finite coordinate or normal");
            return kInvalidInput;
        }
    }
    // With no points this refuses every index, so a non-empty fixed list needs a non-empty mesh.
    auto inRange = [this](int index) { return index >= 0 && index < _NbPoints; };
    for (int i = 0; i < _NbFixed; ++i) {
        if (!inRange(_Fixed[i])) {
            PrintInvalidInput("fixed vertex", i, "is not a point index");
            return kInvalidInput;
        }
    }
    for (int i = 0; i < _NbFixedPositions; ++i) {
        if (!inRange(_FixedPositions[i])) {
            PrintInvalidInput("fixed-position vertex", i, "is not a point index");
            return kInvalidInput;
        }
    }
    // Starts at face 0, so all faces are checked; BuildFace and CreateFaceArrays then index with
    // the corners and counts without further tests.
    return MOXGeomFeBaseMeshFaces::Validate(kOwner, "Run", _NbPoints, _NbFaces, 0, _Faces,
                                            kInvalidInput);
}

// Builds anew on each Run, so a second Run starts from the caller's points and not from the
// previous result. Nodes come first because elements are created on their addresses, and the face
// arrays must exist before BuildFace fills them.
int MOXGeomFeDeformBaseMesh::InitSolver() {
    DeleteBuild();
    if (CreateNodes() != 0)
        return 1;
    if (CreateFaceArrays() != 0) {
        // Leave no face count over missing arrays: the face queries walk them.
        DeleteBuild();
        return 1;
    }
    for (int j = 0; j < _NbFaces; ++j)
        BuildFace(j);
    delete _Solver;
    _Solver = new (std::nothrow) MOXGeomFeSolver();
    if (_Solver == nullptr)
        return 1;
    RegisterNodesAndElements();
    // Can only be asked once everything is registered. On failure _Solver is already null, and the
    // energy queries fall back to their fixed values.
    if (!MOXGeomFeBaseMeshFaces::KeepCompleteSolver(_Solver))
        return 1;
    UpdateCoefs();
    return 0;
}

// Position and normal nodes of every point; the fixed list holds both, the fixed-position
// list the positions only.
int MOXGeomFeDeformBaseMesh::CreateNodes() {
    // At least one node is requested, so a null pointer means lacking memory even for an empty
    // mesh.
    _PositionNodes = new (std::nothrow) MOXGeomFeNode[_NbPoints > 0 ? _NbPoints : 1];
    _NormalNodes = new (std::nothrow) MOXGeomFeNode[_NbPoints > 0 ? _NbPoints : 1];
    if (_PositionNodes == nullptr || _NormalNodes == nullptr)
        return 1;
    for (int i = 0; i < _NbPoints; ++i) {
        // Positions are scaled, normals are not: with scale 0.1 the point (10, 20, 0) becomes (1,
        // 2, 0) while its normal keeps its length. ComputeNewVertex undoes just this.
        _PositionNodes[i]._Coord[0] = _Scale * _Points[i].x;
        _PositionNodes[i]._Coord[1] = _Scale * _Points[i].y;
        _PositionNodes[i]._Coord[2] = _Scale * _Points[i].z;
        _NormalNodes[i]._Coord[0] = _Normals[i].x;
        _NormalNodes[i]._Coord[1] = _Normals[i].y;
        _NormalNodes[i]._Coord[2] = _Normals[i].z;
    }
    for (int i = 0; i < _NbFixed; ++i) {
        _PositionNodes[_Fixed[i]]._Free = 0;
        _NormalNodes[_Fixed[i]]._Free = 0;
    }
    // Runs after the fixed list and so has the last word: a point in both lists ends with a fixed
    // position and a free normal.
    for (int i = 0; i < _NbFixedPositions; ++i) {
        _PositionNodes[_FixedPositions[i]]._Free = 0;
        _NormalNodes[_FixedPositions[i]]._Free = 1;
    }
    return 0;
}

// The per-face arrays, null-filled, and the corner counts they are built for.
int MOXGeomFeDeformBaseMesh::CreateFaceArrays() {
    // Set before the allocations so that DeleteBuild can walk arrays of which only some were
    // obtained. It goes back to 0 when the corner counts are missing, since CornerCount reads them
    // for every face below _BuiltFaces.
    _BuiltFaces = _NbFaces;
    _BuiltCorners = new (std::nothrow) int[_NbFaces > 0 ? _NbFaces : 1];
    if (_BuiltCorners == nullptr) {
        _BuiltFaces = 0;
        return 1;
    }
    for (int j = 0; j < _NbFaces; ++j)
        _BuiltCorners[j] = _Faces[0][j];
    _SurfaceElements = MOXGeomFeBaseMeshFaces::NewNullArray<MOXGeomFeSurfElem>(_NbFaces);
    bool allocated = _SurfaceElements != nullptr;
    // Four slots per face whatever its size; for a triangle the fourth bar and viscosity stay
    // null. A failed request does not end the loop, and the caller frees what was obtained.
    for (int k = 0; k < 4; ++k) {
        _Bars[k] = MOXGeomFeBaseMeshFaces::NewNullArray<MOXGeomFeStringBar>(_NbFaces);
        _Viscosities[k] =
            MOXGeomFeBaseMeshFaces::NewNullArray<MOXGeomFeDirectionalViscosity>(_NbFaces);
        allocated = allocated && _Bars[k] != nullptr && _Viscosities[k] != nullptr;
    }
    return allocated ? 0 : 1;
}

// Elements of face j: its surface element, and per corner a bar along the next side and a
// viscosity; one that cannot be created stays null.
void MOXGeomFeDeformBaseMesh::BuildFace(int j) {
    // Only the first m entries of p and n are set, so nothing below may use the fourth corner of a
    // triangle.
    const int m = CornerCount(j);
    MOXGeomFeNode* p[4];
    MOXGeomFeNode* n[4];
    for (int c = 0; c < m; ++c) {
        p[c] = &_PositionNodes[_Faces[1 + c][j]];
        n[c] = &_NormalNodes[_Faces[1 + c][j]];
    }
    if (m == 4) {
        // The quadrangle element takes its corners in the order A, B, D, C.
        _SurfaceElements[j] =
            new (std::nothrow) MOXGeomFeQuad(p[0], n[0], p[1], n[1], p[3], n[3], p[2], n[2]);
    } else {
        _SurfaceElements[j] = new (std::nothrow) MOXGeomFeTrian(p[0], n[0], p[1], n[1], p[2], n[2]);
    }
    for (int k = 0; k < m; ++k) {
        // The modulo closes the outline: in a triangle the third bar joins corner 2 to corner 0.
        // Bars and viscosities belong to faces, so a side shared by two faces carries two bars,
        // and a vertex of six faces six viscosities.
        _Bars[k][j] = new (std::nothrow) MOXGeomFeStringBar(p[k], p[(k + 1) % m]);
        _Viscosities[k][j] = new (std::nothrow) MOXGeomFeDirectionalViscosity(p[k], n[k]);
    }
}

// Per point its position then its normal; per face its surface element (unless in string-bar
// mode), then per corner its bar and its viscosity. Null entries are registered too: the
// solver skips them.
void MOXGeomFeDeformBaseMesh::RegisterNodesAndElements() {
    // Goes over the points rather than the faces, so a point that no face uses gets its nodes into
    // the solver too.
    for (int i = 0; i < _NbPoints; ++i) {
        _Solver->AddNode(&_PositionNodes[i]);
        _Solver->AddNode(&_NormalNodes[i]);
    }
    for (int j = 0; j < _NbFaces; ++j) {
        // In string-bar mode the surface elements are left out of the energy but still exist,
        // because the objective length, the chordal error and DebugNormal work on them.
        if (_StringBarMode == 0)
            _Solver->AddElement(_SurfaceElements[j]);
        for (int k = 0; k < CornerCount(j); ++k) {
            _Solver->AddElement(_Bars[k][j]);
            _Solver->AddElement(_Viscosities[k][j]);
        }
    }
}

void MOXGeomFeDeformBaseMesh::UpdateCoefs() {
    // Viscosity mode 0 damps each corner along its normal (element mode 1), any other mode
    // across it (element mode 0).
    const int elementMode = _ViscosityMode == 0 ? 1 : 0;
    // Elements that could not be created are null and skipped here, as are the fourth slots of
    // triangles, which CornerCount keeps out of the inner loop.
    for (int j = 0; j < _BuiltFaces; ++j) {
        MOXGeomFeSurfElem* element = _SurfaceElements[j];
        if (element != nullptr) {
            element->SetK_NormalizedShear(_K_NormalizedShear);
            element->SetK_ConvexNormalizedNormal(_K_ConvexNormalizedNormal);
            element->SetTension(_Tension);
            element->SetBendingStiffness(_BendingStiffness);
            element->SetLambdaStiffness(_LambdaStiffness);
            element->SetPressure(_Pressure);
            element->SetSquarredTension(_SquarredTension);
        }
        for (int k = 0; k < CornerCount(j); ++k) {
            if (_Bars[k][j] != nullptr)
                _Bars[k][j]->SetStiffness(_BarStringStiffness);
            if (_Viscosities[k][j] != nullptr) {
                _Viscosities[k][j]->SetViscosity(_Viscosity);
                _Viscosities[k][j]->SetMode(elementMode);
            }
        }
    }
}

int MOXGeomFeDeformBaseMesh::ComputeNewVertex() {
    // A relaxation that ended on non-finite coordinates must not reach the caller.
    for (int i = 0; i < _NbPoints; ++i) {
        const double* p = _PositionNodes[i]._Coord;
        const double* n = _NormalNodes[i]._Coord;
        if (!IsFinite(p[0], p[1], p[2]) || !IsFinite(n[0], n[1], n[2])) {
            MOXKPLOutput::GetOut() << "MOXGeomFeDeformBaseMesh::Run, point " << i
                                   << " is not finite after the relaxation"
                                   << "\n";
            return kNonFiniteResult;
        }
    }
    // Reached only when every node is finite, so a result refused with 106 leaves the earlier
    // output arrays untouched.
    DeleteOutputs();
    _NewPoints = new (std::nothrow) MOXMathPoint[_NbPoints > 0 ? _NbPoints : 1];
    _NewNormals = new (std::nothrow) MOXMathVector[_NbPoints > 0 ? _NbPoints : 1];
    // Points and normals are handed out as a pair: if one is missing the other is freed too, and
    // both pointers end null.
    if (_NewPoints == nullptr || _NewNormals == nullptr) {
        DeleteOutputs();
        return 1;
    }
    for (int i = 0; i < _NbPoints; ++i) {
        const double* p = _PositionNodes[i]._Coord;
        const double* n = _NormalNodes[i]._Coord;
        _NewPoints[i] =
            MOXMathPoint(_InverseScale * p[0], _InverseScale * p[1], _InverseScale * p[2]);
        // Taken as the solver left them; no normalisation happens here.
        _NewNormals[i] = MOXMathVector(n[0], n[1], n[2]);
    }
    return 0;
}

// Hands out the internal arrays, of _NbPoints entries each, without giving up ownership: the
// caller must not delete them. They last until a later Run replaces them, an assignment to this
// object, or its destruction.
void MOXGeomFeDeformBaseMesh::GetNewVertices(MOXMathPoint*& points, MOXMathVector*& normals) {
    points = _NewPoints;
    normals = _NewNormals;
}

// ---------------------------------------------------------------------------------------------
// Lengths

double MOXGeomFeDeformBaseMesh::ComputeObjectiveLength() {
    // The result is 1.5 times the longest side of any face, in scaled units because it is measured
    // on the nodes: a longest side of 4 gives 6. Alpha 0 keeps the normals out of it. Without any
    // surface element the result is 0, which the run loop takes as not yet measured.
    double largest = 0.0;
    for (int j = 0; j < _BuiltFaces; ++j) {
        if (_SurfaceElements[j] == nullptr)
            continue;
        const int m = CornerCount(j);
        double face = 0.0;
        for (int k = 0; k < m; ++k) {
            const double length = CalcLength(_SurfaceElements[j], m, k, 0.0);
            if (length > face)
                face = length;
        }
        if (face > largest)
            largest = face;
    }
    return 1.5 * largest;
}

// Measures the side from corner k + 1 to corner k + 2, counted modulo the corners: in a triangle k
// = 0 gives the side between corners 1 and 2, opposite corner 0, and k = 2 the side between 0 and
// 1. Returns 1e6 when the side cannot be measured.
double MOXGeomFeDeformBaseMesh::CalcLength(MOXGeomFeElem* element, int nbCorners, int k,
                                           double alpha) {
    // The limit of 4 corners protects the array below: corner 3 has its normal node at index 7,
    // the last entry.
    if (element == nullptr || nbCorners < 1 || nbCorners > 4)
        return 1e6;
    MOXGeomFeNode* nodes[8] = {nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr};
    element->GetNodes(nodes);
    // Corner c has its position node at 2·c and its normal node at 2·c + 1.
    const int first = 2 * ((k + 1) % nbCorners);
    const int second = 2 * ((k + 2) % nbCorners);
    MOXGeomFeNode* p0 = nodes[first];
    MOXGeomFeNode* n0 = nodes[first + 1];
    MOXGeomFeNode* p1 = nodes[second];
    MOXGeomFeNode* n1 = nodes[second + 1];
    if (p0 == nullptr || n0 == nullptr || p1 == nullptr || n1 == nullptr)
        return 1e6;
    const MOXMathPoint a(p0->_Coord[0], p0->_Coord[1], p0->_Coord[2]);
    const MOXMathPoint b(p1->_Coord[0], p1->_Coord[1], p1->_Coord[2]);
    double length = a.DistanceTo(b);
    // Only reported; the short length is still returned. The limit applies to scaled coordinates.
    if (length <= 0.001) {
        MOXKPLOutput::GetOut() << "longueur plus petite que 1.e-3, longueur=" << length << "\n";
        MOXKPLOutput::GetOut() << "V0=" << static_cast<const void*>(p0)
                               << "V1=" << static_cast<const void*>(p1) << "\n";
    }
    // Lengthens a side along which the normal turns: with alpha 0.5 and opposite unit normals the
    // difference has length 2, the factor is 2, and a side of 3 counts as 6.
    if (alpha != 0.0) {
        const double dx = n1->_Coord[0] - n0->_Coord[0];
        const double dy = n1->_Coord[1] - n0->_Coord[1];
        const double dz = n1->_Coord[2] - n0->_Coord[2];
        length *= alpha * std::sqrt(dx * dx + dy * dy + dz * dz) + 1.0;
    }
    return length;
}

// Index follows CalcLength, so k stands for the side between corners k + 1 and k + 2. Among equal
// sides the first wins, and index stays -1 when no side is longer than 0. A null element counts
// 1e6 per side, which gives index 0.
double MOXGeomFeDeformBaseMesh::CalcMaxSideLength(MOXGeomFeElem* element, int nbCorners, int& index,
                                                  int, double alpha) {
    index = -1;
    double largest = 0.0;
    for (int k = 0; k < nbCorners; ++k) {
        const double length = element ? CalcLength(element, nbCorners, k, alpha) : 1e6;
        if (length > largest) {
            largest = length;
            index = k;
        }
    }
    return largest;
}

// ---------------------------------------------------------------------------------------------
// Queries

double MOXGeomFeDeformBaseMesh::GetMaximumChordalError() {
    // A tiny positive start keeps the result above 0 even for a mesh without elements or one that
    // is exactly flat.
    double largest = 1e-30;
    for (int j = 0; j < _BuiltFaces; ++j) {
        MOXGeomFeSurfElem* element = _SurfaceElements[j];
        if (element == nullptr)
            continue;
        // The casts rely on BuildFace having chosen the element type by the same corner count: 4
        // made a quadrangle, 3 a triangle.
        const double error = CornerCount(j) == 4
                                 ? static_cast<MOXGeomFeQuad*>(element)->GetChordalError()
                                 : static_cast<MOXGeomFeTrian*>(element)->GetChordalError();
        if (error > largest)
            largest = error;
    }
    return _InverseScale * largest;
}

// Gives the corners of an invalid element for inspection. A non-zero return means the element is
// valid and the arrays are untouched; 0 means either that it is invalid and the arrays are filled,
// or that the face has no element and nothing is written. Either array may be null, otherwise it
// needs room for the face's 3 or 4 corners, and points come back unscaled.
unsigned char MOXGeomFeDeformBaseMesh::DebugNormal(int face, MOXMathPoint* points,
                                                   MOXMathVector* normals) {
    if (face < 0 || face >= _BuiltFaces || _SurfaceElements[face] == nullptr)
        return 0;
    MOXGeomFeSurfElem* element = _SurfaceElements[face];
    const int valid = element->IsValid();
    if (valid != 0)
        return static_cast<unsigned char>(valid & 0xff);
    MOXGeomFeNode* nodes[8] = {nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr};
    element->GetNodes(nodes);
    const int m = CornerCount(face);
    for (int c = 0; c < m; ++c) {
        const MOXGeomFeNode* p = nodes[2 * c];
        const MOXGeomFeNode* n = nodes[2 * c + 1];
        if (p != nullptr && points != nullptr)
            points[c] = MOXMathPoint(_InverseScale * p->_Coord[0], _InverseScale * p->_Coord[1],
                                     _InverseScale * p->_Coord[2]);
        if (n != nullptr && normals != nullptr)
            normals[c] = MOXMathVector(n->_Coord[0], n->_Coord[1], n->_Coord[2]);
    }
    return 0;
}

// Without a solver this and the next query return 1e6 and 1.0, the values the run loop also
// assumes; neither passes its tests for low energy or a small step, so a missing solver does not
// look like a finished relaxation.
double MOXGeomFeDeformBaseMesh::GetEnergy() {
    return _Solver ? _Solver->GetEnergy() : 1e6;
}
double MOXGeomFeDeformBaseMesh::GetEnergyVariation() {
    return _Solver ? _Solver->GetEnergyVariation() : 1.0;
}
double MOXGeomFeDeformBaseMesh::GetShift() {
    return _Solver ? _Solver->GetShift() : -1.0;
}
int MOXGeomFeDeformBaseMesh::EnergyIsLocallyConvex() {
    return _Solver ? _Solver->EnergyIsLocallyConvex() : 0;
}
