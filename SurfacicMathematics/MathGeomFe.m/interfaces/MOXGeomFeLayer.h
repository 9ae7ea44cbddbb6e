#ifndef MOXGeomFeLayer_H
#define MOXGeomFeLayer_H

/// \file
/// The convenience layer: one call per job on meshes given as plain vertex and face arrays.
///
/// A mesh is V, n × 3 doubles (row-major: x, y, z of vertex 0, then of vertex 1, …), and F,
/// m × w ints with w = 3 (triangles) or w = 4 (quadrangles; a -1 in the fourth column makes
/// that row a triangle). Indices are plain 0-based vertex indices. Faces turn counter-clockwise
/// seen from the side their normals point to, triangles and quadrangles alike.
///
/// Each job checks its input (shapes, indices, repeated corners, finiteness) and refuses it
/// with a message naming the first fault; it then computes what the exported classes expect
/// from their callers: vertex normals that face every face around them, the border, a scale
/// that brings the mean edge length near 1 (positions are scaled on the way in and unscaled on
/// the way out, so results come back in the caller's unit), and the vertex order that puts
/// held vertices first. Results use the caller's numbering, and held vertices keep their
/// coordinates bit for bit.
///
/// Diagnostics of the library are captured into the result's text for the duration of the
/// call; nothing is written to standard error unless `echoDiagnostics` asks for it. The
/// library's diagnostic stream is process-wide: the layer serialises its own calls with one
/// process-wide lock, so layer calls from several threads are safe (they run one after the
/// other), but lines that another thread writes through the exported classes during a layer
/// call land in that call's text, and that thread's stream destination is the layer's until
/// the call returns.

#include "MOXGeomFeExport.h"

#include <string>
#include <vector>

namespace moxgeomfe {

/// Status of a job: the library's own code, or one of the layer's.
enum Status {
    kOk = 0,
    /// The layer refused the input; `Result::error` says why. Nothing was run.
    kInputRefused = 105,
};

/// A mesh in the layer's convention.
struct Mesh {
    /// Vertex positions, 3 per vertex (n × 3, row-major).
    std::vector<double> V;
    /// Face corners, faceWidth per face (m × faceWidth, row-major), 0-based vertex indices.
    std::vector<int> F;
    /// 3: every row a triangle; 4: quadrangles, a -1 in the fourth column marks a triangle.
    int faceWidth = 3;
};

/// A read-only view of caller arrays in the same convention (for bindings and adapters that
/// own their arrays), each row-major. Row and column counts are those of the caller's arrays,
/// checked by the jobs. N (vertex normals, n × 3, any length but not zero; for relax and
/// deform) may be null. The jobs copy what they need: the arrays must stay unchanged during
/// the call only.
struct MeshView {
    /// Positions, vRows × vCols (3 expected).
    const double* V = nullptr;
    /// Rows of V: the vertex count.
    long vRows = 0;
    /// Columns of V.
    long vCols = 3;
    /// Faces, fRows × fCols (3 or 4 expected).
    const int* F = nullptr;
    /// Rows of F: the face count.
    long fRows = 0;
    /// Columns of F.
    long fCols = 3;
    /// Normals, nRows × nCols (vRows × 3 expected), or null.
    const double* N = nullptr;
    /// Rows of N.
    long nRows = 0;
    /// Columns of N.
    long nCols = 3;
};

/// \return a view of `mesh` (normals `normals`, n × 3, or none when empty); the view refers to
///         the arrays and is valid while they are unchanged.
MOXGEOMFE_EXPORT MeshView ViewOf(const Mesh& mesh, const std::vector<double>& normals = {});

/// Settings every job shares.
struct CommonOptions {
    /// Scale applied to positions inside the library: 0 (the default) picks 1 / (mean edge
    /// length), so that the library's default coefficients, which suit edges of length about
    /// 1, apply alike to meshes in any unit (a mesh and its copy × 100 give the same result up
    /// to rounding); a positive value is used as given.
    double scale = 0.0;
    /// Vertices to hold in place, anywhere in the mesh (0-based, any order, repeats allowed).
    std::vector<int> fixed;
    /// Also hold the border vertices (those on an edge with one face). relax() holds them
    /// always.
    bool fixBorder = true;
    /// Also write the captured diagnostics to standard error when the call returns.
    bool echoDiagnostics = false;
};

/// Coefficients of the surface elements (triangles and quadrangles) that relax() and deform()
/// share.
struct SurfaceOptions {
    /// Tension coefficient of the surface elements: energy per unit area.
    double tension = 0.0;
    /// Normal-shear coefficient: penalises the part of each vertex normal that leaves the
    /// face's normal direction.
    double shear = 500.0;
    /// Quartic tilt coefficient: penalises the tilt of the normals against the faces.
    double convexNormal = 1000.0;
    /// Pressure coefficient (any sign): pushes the surface along its normals.
    double pressure = 0.0;
    /// Bending stiffness: penalises the curvature of the normal field (deform's default: 10).
    double bendingStiffness = 0.0;
    /// Mixing parameter of the bending term between the principal curvatures (κ1² + κ2² +
    /// 2λκ1κ2).
    double lambdaStiffness = 0.0;
};

/// Settings of relax(): the deformable triangle mesh, step by step.
struct RelaxOptions : CommonOptions, SurfaceOptions {
    /// Vertex motion: 0 tangential (vertices slide in their tangent planes, the default), 1
    /// normal (along their normals), 2 free.
    int mode = 0;
    /// Most Newton steps taken.
    int steps = 10;
    /// Stop (converged) after a step whose relative energy decrease is below this.
    double tolerance = 1e-4;
    /// Refine and prepare the mesh first (objective length factor, > 0), or not (0).
    double split = 0.0;
    /// Boundary normals between their initial (0) and target (1) directions.
    double homotopy = 1.0;
    /// 0 holds the boundary positions only; 1 also holds the boundary normals softly.
    int boundaryOrder = 1;
    /// Normals the mesh computes face every fan triangle where possible (the layer's default;
    /// the mesh's own is off; see MOXGeomFeMesh::SetValidNormals).
    bool validNormals = true;
    /// The split's smoothing slides vertices along the surface (the layer's default; the mesh's
    /// own is off; see MOXGeomFeMesh::SetTangentialSmoothing).
    bool tangentialSmoothing = true;
    /// Objective length of the connectivity improvement, in the caller's unit; 0 (default):
    /// the split factor (1.5 without a split) × the mean edge length, as the tool takes it.
    double objectiveLength = 0.0;
    /// With objectiveLength 0, take the mesh's own rule instead (the factor × the longest
    /// boundary edge): on closed or finely scanned meshes it collapses short edges at every
    /// step.
    bool longestEdgeRule = false;
};

/// Settings of deform(): the base-mesh deformer (positions and normals, triangles and
/// quadrangles). Coefficients are the library's defaults.
struct DeformOptions : CommonOptions, SurfaceOptions {
    DeformOptions() { bendingStiffness = 10.0; }
    /// Squared-tension coefficient: penalises the squared area, evening out the faces.
    double squaredTension = 20.0;
    /// Stiffness of the string bars on the edges.
    double barStiffness = 0.0;
    /// Viscosity at each corner: damps the motion of each step.
    double viscosity = 1000.0;
    /// 0 damps each corner's motion along its normal, 1 across it.
    int viscosityMode = 0;
    /// Keep only string bars (stiffness 20) on the edges.
    bool stringBarMode = false;
    /// Held vertices keep their positions but their normals move.
    bool freeNormalsAtFixed = false;
};

/// Settings of optimize(): the control-mesh optimiser (positions only). The layer picks bar
/// stiffness 1 and orthogonal-corner stiffness 1 (the optimiser's own defaults are all 0,
/// which leaves every mesh as it is).
struct OptimizeOptions : CommonOptions {
    /// Stiffness of the string bars on every edge: even edge lengths.
    double barStiffness = 1.0;
    /// Coefficient of the squared vector area of every face: small faces.
    double squaredPolygonArea = 0.0;
    /// Coefficient of the squared cosines of the quadrangles' corners: right corners.
    double orthogonalCorner = 1.0;
    /// Coefficient of the squared cosine between the quadrangles' diagonals: rhombi.
    double orthogonalDiagonal = 0.0;
    /// Coefficient of the squared distance between the midpoints of the quadrangles'
    /// diagonals: parallelograms.
    double diagonalDistance = 0.0;
    /// Keep only the string bars and take a single step.
    bool stringBarMode = false;
};

/// Settings of check(): derivative checks of the quality elements on the mesh's faces.
struct CheckOptions {
    /// Finite-difference step and tolerance of the diagonal distance check (the other two
    /// checks use their fixed 1e-8 and 1e-5).
    double step = 1e-8;
    /// Tolerance of the diagonal distance check.
    double tolerance = 1e-5;
    /// Faces checked: the first maxFaces, or every face when 0.
    int maxFaces = 0;
    /// Also write the captured diagnostics to standard error when the call returns.
    bool echoDiagnostics = false;
};

/// What relax, deform and optimize return.
struct Result {
    /// 0, the library's code of the failing step, or kInputRefused.
    int status = kOk;
    /// One sentence on the status.
    std::string meaning;
    /// The layer's message when the input is refused (status kInputRefused), else empty.
    std::string error;
    /// The run ended by its stopping rule (the energy settled, the Newton direction vanished
    /// or the Newton matrix stayed convex), not by its step limit or a failure.
    bool converged = false;
    /// Newton steps taken, and the energy after each (in the library's scaled units).
    int steps = 0;
    /// Energy after each step.
    std::vector<double> energies;
    /// The new mesh: positions (n × 3, caller's unit; held vertices keep their input
    /// coordinates bit for bit), unit normals (n × 3) and faces (the input's width; relax()
    /// returns triangles, width 3). On failure, the input positions and faces (relax: the mesh
    /// of the last good step).
    std::vector<double> V;
    /// Unit normals, n × 3.
    std::vector<double> N;
    /// Faces, m × faceWidth.
    std::vector<int> F;
    /// Columns of F.
    int faceWidth = 3;
    /// Rows 0 … n − 1 of V are the input vertices, in their order. relax() may also split
    /// edges (their new vertices follow, from row n on), swap them (F changes), and collapse
    /// them: after a collapse V and F follow the relaxed mesh's own numbering and this is
    /// false. (A collapse is seen where it shifts a held or border vertex in the mesh's vertex
    /// list; a closed mesh without held vertex is only compared by vertex count.)
    bool sameVertices = true;
    /// The scale the library worked with.
    double scale = 1.0;
    /// Everything the library wrote on its diagnostic stream during the call.
    std::string diagnostics;

    /// \return true when the job succeeded (status 0).
    bool Ok() const { return status == kOk; }
};

/// One failed derivative check.
struct CheckFailure {
    /// The face's row in F.
    int face = 0;
    /// "squared polygon area", "CC quality" or "diagonal distance".
    std::string element;
    /// "gradient" or "Hessian".
    std::string part;
};

/// What check returns.
struct CheckResult {
    /// 0 when every check passed, 1 when one failed, or kInputRefused.
    int status = kOk;
    /// One sentence on the status.
    std::string meaning;
    /// The layer's message when the input is refused, else empty.
    std::string error;
    /// Checks run.
    int checked = 0;
    /// The checks that failed.
    std::vector<CheckFailure> failures;
    /// The checks' report on the library's diagnostic stream.
    std::string diagnostics;

    /// \return true when every check passed.
    bool Ok() const { return status == kOk; }
};

/// Relaxes a triangle mesh (MOXGeomFeMesh): up to `steps` Newton steps, each preceded by the
/// mesh's connectivity improvement; the border is always held. Normals are computed from the
/// faces unless given (N of the view).
/// \return status 0 when every step succeeded (a vanishing Newton direction counts as
///         convergence).
/// \return status kInputRefused for refused input (quadrangles and vertices on no face
///         included).
/// \return status 1 when the mesh cannot be loaded.
/// \return the code of MOXGeomFeMesh::SplitInitialMesh when the initial split (`split` > 0)
///         fails; no step is taken.
/// \return any other status: the code of the failing step; the result holds the mesh of the
///         last good step.
MOXGEOMFE_EXPORT Result Relax(const MeshView& mesh, const RelaxOptions& options = {});
/// \return Relax on `mesh`.
MOXGEOMFE_EXPORT Result Relax(const Mesh& mesh, const RelaxOptions& options = {});

/// Deforms a base mesh of triangles and quadrangles (MOXGeomFeDeformBaseMesh): positions and
/// normals move together; vertices on no face are held. Without N, normals that face every
/// face around their vertex are computed; given normals are made unit length.
/// \return status 0 on success.
/// \return status kInputRefused for refused input.
/// \return any other status: the deformer's code (see MOXGeomFeDeformBaseMesh::Run); the
///         result holds the input mesh and normals.
MOXGEOMFE_EXPORT Result Deform(const MeshView& mesh, const DeformOptions& options = {});
/// \return Deform on `mesh`.
MOXGEOMFE_EXPORT Result Deform(const Mesh& mesh, const DeformOptions& options = {});

/// Optimises the positions of a control mesh (MOXGeomFeDeformForBaseMeshOptimization);
/// vertices on no face are held. The result's normals are computed from its faces.
/// \return status 0 on success, also for an input already optimal for the coefficients
///         (converged, no step).
/// \return status kInputRefused for refused input.
/// \return any other status: the optimiser's code (see
///         MOXGeomFeDeformForBaseMeshOptimization::Run); the result holds the input mesh.
MOXGEOMFE_EXPORT Result Optimize(const MeshView& mesh, const OptimizeOptions& options = {});
/// \return Optimize on `mesh`.
MOXGEOMFE_EXPORT Result Optimize(const Mesh& mesh, const OptimizeOptions& options = {});

/// Checks the analytic derivatives of the squared polygon area element on every face, and of
/// the CC quality and diagonal distance elements on every quadrangle.
/// \return status 0 when every check passes.
/// \return status 1 when some check fails (listed in `failures`).
/// \return status kInputRefused for refused input.
MOXGEOMFE_EXPORT CheckResult Check(const MeshView& mesh, const CheckOptions& options = {});
/// \return Check on `mesh`.
MOXGEOMFE_EXPORT CheckResult Check(const Mesh& mesh, const CheckOptions& options = {});

/// \return one sentence on a status code of the layer or the library.
MOXGEOMFE_EXPORT std::string StatusMeaning(int status);

} // namespace moxgeomfe

#endif
