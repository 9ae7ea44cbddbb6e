#ifndef MOXGeomFeMesh_H
#define MOXGeomFeMesh_H

/// \file
/// The deformable triangle mesh.

#include "MOXGeomFeExport.h"
#include "MOXRawCollint.h"

class MOXGeomFeMTriangle;
class MOXGeomFeMTriangleDList;
class MOXGeomFeMVertex;
class MOXGeomFeMVertexDList;
class MOXGeomFeQuickMesh;
class MOXGeomFeSolver;

/// A triangle mesh that relaxes step by step under the energy of its surface elements, edge
/// bars, corner viscosities and, on the boundary, soft G1 normal terms.
///
/// Tessellations are exchanged as plain arrays: points, normals and target normals hold 3
/// floats per vertex (vertex i at 3i, 3i+1, 3i+2); triangles hold 3 ints per triangle in
/// orientation order, each being 3 × the vertex index. Positions are multiplied by the scale on
/// input and divided by it on output; normals are never scaled.
///
/// The mesh keeps the last 20 stored tessellations in an undo ring. Objects of this class must
/// not be used from two threads at the same time.
///
/// Held vertices: every vertex on a boundary loop (all loops, holes included) and every vertex
/// the caller fixed (SetOldVertices) keeps its position bit for bit: the solver does not move
/// it, smoothing skips it, and collapses neither remove nor move it. Splits of an edge between
/// held vertices add a new, free vertex.
///
/// Opt-in settings (their defaults keep the behaviour described at each operation):
/// SetTangentialSmoothing, SetValidNormals, SetObjectiveLength, SetFoldRepair and SetSplitGuard.
///
/// Copying is unavailable: a mesh owns its vertices, triangles, elements, solver and snapshots
/// exclusively, so copy construction and copy assignment are deleted.
class MOXGEOMFE_EXPORT MOXGeomFeMesh {
public:
    /// An empty mesh with the default coefficients (the tangential mode, bar stiffness 0).
    MOXGeomFeMesh();
    /// Frees the vertices, triangles, elements, solver and every snapshot.
    ~MOXGeomFeMesh();
    MOXGeomFeMesh(const MOXGeomFeMesh&) = delete;
    MOXGeomFeMesh& operator=(const MOXGeomFeMesh&) = delete;

    /// \name Tessellation exchange and undo
    /// @{

    /// Replaces the mesh by the given tessellation, builds its boundary, its elements and its
    /// solver, and writes the current snapshot. The arrays are only read. Without normals, unit
    /// normals are computed from the triangle fans.
    /// \param points 3 × nbPoints floats (required when nbPoints > 0).
    /// \param normals 3 × nbPoints floats, or null.
    /// \param nbPoints number of vertices (≥ 0).
    /// \param triangles 3 × nbTriangles ints, each 3 × a vertex index below nbPoints, three
    ///        different vertices per triangle (required when nbTriangles > 0).
    /// \param nbTriangles number of triangles (≥ 0).
    /// \param targetNormals 3 × nbPoints floats, or null: the normals towards which the
    ///        boundary terms (SetBoundaryConstraintOrder 1, the default) draw the boundary
    ///        normals. Null gives no vertex a target: each boundary normal is then held softly
    ///        at the value it has when the boundary terms are built (the loaded or computed
    ///        normal; again by SplitInitialMesh and RepairAll), and snapshots carry zeros as
    ///        target normals.
    /// \return 0 when the tessellation is loaded.
    /// \return 1 when an argument is invalid (a diagnostic line names it; the mesh is then
    ///         empty), memory is lacking, or the boundary cannot be walked.
    int SetTesselation(float* points, float* normals, int nbPoints, int* triangles, int nbTriangles,
                       float* targetNormals);

    /// Sets the outputs to the current snapshot; leaves them unchanged when there is none. The
    /// arrays stay owned by the mesh and are valid until the next OneStep, SetTesselation or
    /// Undo, or the mesh's destruction.
    /// \return 0.
    int GetCurrentTesselation(float*& points, float*& normals, int& nbPoints, int*& triangles,
                              int& nbTriangles, float*& targetNormals);

    /// Writes the status of each vertex normal (1 valid, 0 invalid) in vertex-list order;
    /// vertices without a normal take no entry. `flags` (room for one int per vertex) may be
    /// null.
    /// \return 1 when every normal is valid.
    /// \return 0 when some normal is invalid.
    int GetCurrentValidVertexIndices(int* flags) const;

    /// Steps back one stored tessellation and reloads it.
    /// \return 0 when the earlier tessellation is reloaded (or its ring entry is empty).
    /// \return 1 when the mesh has no solver, or the reload fails.
    /// \return 2 when there is nothing to undo.
    int Undo();

    /// At the next SetTesselation the first n vertices are fixed: their position nodes are not
    /// free, and no edit moves or removes them (edits keep them first in the vertex list, so an
    /// Undo fixes the same vertices again).
    void SetOldVertices(int n);

    /// Gives the first boundary-list-length vertices of the vertex list a middle point each,
    /// read from `points` (3 floats per point, in the caller's unit); the k-th point lies on
    /// the boundary curve between boundary vertex k and k + 1. Ignored when `points` is null.
    void SetMiddlePoint(float* points);

    /// One-to-four subdivision of the current mesh with curved edge midpoints. The first
    /// nbOldVertices points are the current vertices; one point follows per edge. The four
    /// arrays are obtained with new[] and are the caller's to free with delete[]. When memory
    /// for the point arrays is lacking they are null and the triangle outputs are unchanged;
    /// when memory for the triangles is lacking that array is null.
    void ComputeNewVertex(int& nbOldVertices, int& nbPoints, float*& points, float*& normals,
                          float*& targetNormals, int& nbTriangles, int*& triangles);
    /// @}

    /// \name Connectivity improvement
    /// @{

    /// Collapses short edges, splits long interior ones and swaps diagonals, all measured
    /// against the objective length Lobj (computed on the first call, see
    /// ComputeObjectiveLength, and kept): an interior edge longer than splitLength·Lobj is
    /// split when both opposite heights exceed splitHeight·Lobj, a swap is made when both new
    /// heights exceed swapHeight·Lobj, an edge shorter than collapseLength·Lobj is collapsed.
    /// `initialMode` 1 also splits the interior edge of corner triangles and ends with swaps
    /// only. Boundary and fixed vertices are never moved nor removed, boundary edges never
    /// split (an edge between fixed interior vertices may be split). A zero-length edge
    /// stops the splits and swaps for the life of the mesh. Edits are counted as they are made;
    /// the elements and the solver are rebuilt after any edit (and after every call while no
    /// zero-length edge has been met). Splits stop once the mesh holds 32 triangles per
    /// Lobj² of its area, since triangles along boundary edges much longer than Lobj never get
    /// short, or 256 times the triangles of the tessellation last given to SetTesselation (an
    /// Undo keeps that count), so that a Lobj tiny against the mesh cannot exhaust memory; a
    /// mesh already beyond both keeps its triangles. With a non-positive objective length, or
    /// on a tessellation that is not an edge manifold with linked neighbours (an edge with
    /// three triangles, opposed orientations), nothing is edited.
    /// \return the number of changes made.
    int ImproveMeshConnectivity(double splitLength, double splitHeight, double swapHeight,
                                double collapseLength, int initialMode);
    /// Repairs the first invalid triangle whose corners are all fixed (an edge swap), then
    /// rebuilds the solver. A tessellation that is not an edge manifold is not edited.
    /// \return 0.
    int Repair();
    /// Tries a repair on every triangle (not on a tessellation that is not an edge manifold),
    /// then rebuilds the boundary and the solver.
    /// \return 0 when done.
    /// \return 1 when the boundary cannot be rebuilt.
    int RepairAll();
    /// @}

    /// \name Physical model
    /// @{

    /// Tension coefficient of the surface elements (default 0).
    void SetTension(float value);
    /// Normal-shear coefficient of the surface elements (default 500).
    void SetK_NormalizedShear(float value);
    /// Quartic tilt coefficient of the surface elements (default 1000).
    void SetK_ConvexNormalizedNormal(float value);
    /// Pressure of the surface elements (default 0).
    void SetPressure(double value);
    /// Bending stiffness of the surface elements (default 0).
    void SetBendingStiffness(double value);
    /// Bending mixing parameter of the surface elements (default 0).
    void SetLambdaStiffness(double value);
    /// Homotopy coefficient of the boundary normal terms between initial (0) and target (1)
    /// normals (default 1).
    void setCoefHomotopySoftG1(double value);

    /// Vertices move freely: no viscosity, no squared tension, no bars.
    void SetFreeMode();
    /// Vertices move along their normals: strong tangential viscosity, no squared tension, no
    /// bars.
    void SetNormalMode();
    /// Vertices slide in their tangent planes: viscosity along the normal, squared tension and
    /// bars 20.
    void SetTangentialMode();

    /// Scale applied to positions on input (divided out on output); values ≤ 1e-10, NaN or
    /// infinite, mean 1. The default coefficients suit edges about one unit long: the surface
    /// terms other than bending grow with the square of the length unit and the solver's
    /// thresholds are absolute, so a mesh of mean edge length h takes SetScale(1 / h).
    void SetScale(double scale);

    /// Shape-keeping smoothing (default off). When on, the position smoothing of
    /// SplitInitialMesh and LaplacianSmoothing drops the component of each move along the
    /// vertex's current fan normal (area-weighted, from the current positions), so vertices
    /// slide along the surface instead of pulling it into a membrane over its boundary; and
    /// SplitInitialMesh then smooths closed meshes too, which tangential moves do not shrink.
    void SetTangentialSmoothing(bool on);
    /// \return whether the smoothing is tangential.
    bool GetTangentialSmoothing() const;
    /// Valid normals (default off). When on, wherever the mesh computes vertex normals (at
    /// SetTesselation without normals, in SplitInitialMesh's normal reset and smoothing, in
    /// the normal repair of OneStep), a normal that does not lie within 60° of every fan
    /// triangle normal is replaced by the unit normal that makes the largest smallest angle with
    /// the fan triangles, when that one makes a positive angle with every one of them (see
    /// MOXGeomFeValidNormals). Elements need each corner normal on the outer side of its
    /// triangle: at creases the area-weighted normal can point against a thin triangle.
    void SetValidNormals(bool on);
    /// \return whether valid normals are on.
    bool GetValidNormals() const;
    /// Objective length of the connectivity improvement and of the Newton step bound, in the
    /// caller's unit (multiplied by the scale when used). A finite length > 0 is used as it is
    /// instead of the objective length factor times the longest boundary edge; 0 (the
    /// default) brings back that rule. A negative or non-finite length is treated as 0, with a
    /// diagnostic line. Each call makes the next improvement compute the objective length
    /// anew (by default it is computed once and kept).
    void SetObjectiveLength(double length);
    /// \return the objective length given to SetObjectiveLength, 0 when the factor rule
    ///         applies.
    double GetObjectiveLength() const;
    /// Fold repair (default off). When on, the mesh unfolds its surface where it folds over
    /// itself: at load (SetTesselation), in OneStep after the connectivity improvement and
    /// before the validity check (the previous Newton step or the edits may have folded it),
    /// and in SplitInitialMesh before the prepared elements are checked. At each vertex where
    /// no normal makes a positive angle with every triangle of its fan (no element over it can
    /// then be valid), the first edge of the fan's triangles is swapped after which the vertex
    /// has such a normal and fewer vertices around the two swapped triangles lack one (see
    /// MOXGeomFeValidNormals); other swaps are undone. Up to ten passes over the vertices.
    /// Swaps move no vertex, held ones included, never create an edge that exists already,
    /// and are made only on an edge manifold with linked neighbours. The triangles' corners
    /// may then differ from the arrays given (a snapshot writes the repaired ones).
    /// In OneStep and in SplitInitialMesh (also before its refinement) a vertex that no swap
    /// unfolds and that is not held is then moved (towards its neighbours' centroid or
    /// towards a neighbour), or collapsed onto a neighbour, or a neighbour collapsed onto it
    /// and it moved, whichever first unfolds it without folding a vertex around and without
    /// flattening a triangle of its fan beyond a 1:1000 sliver. And while the repair is on, the
    /// edits of the connectivity improvement (splits, swaps, collapses) and the position
    /// smoothing refuse any change that would leave a vertex without a normal facing its whole
    /// fan that had one (the edit is evaluated before it is made; a refused split or swap is
    /// named on the diagnostic stream).
    void SetFoldRepair(bool on);
    /// \return whether the fold repair is on.
    bool GetFoldRepair() const;
    /// Split guard (default off). When on, the connectivity improvement refuses to split an
    /// edge when the new vertex (on the curve through the edge's ends) would lie closer to a
    /// corner opposite the edge than half that corner's distance from the edge's line. A
    /// corner made by an earlier split of the same two ends lies on that curve: once swaps
    /// and collapses join the ends again, a new split would make two vertices coincide, and
    /// SplitInitialMesh would stop on a zero-length edge.
    void SetSplitGuard(bool on);
    /// \return whether the split guard is on.
    bool GetSplitGuard() const;
    /// Level 1 switches on extra boundary guards in the connectivity improvement and a strict
    /// normal smoothing check in SplitInitialMesh.
    void SetCodeLevel(int level);
    /// 0 fixes the boundary positions only; 1 or more also holds the normals of the boundary
    /// list's loop softly. The positions of every boundary loop are fixed either way.
    void SetBoundaryConstraintOrder(int order);

    /// Rebuilds the boundary list and, when `withoutElements` is 0, the boundary normal terms; a
    /// solver, if any, is then re-registered. The list holds the boundary loop through the first
    /// edge of the list it replaces while that edge is still on the boundary (edits never change
    /// the boundary, but they move the triangles), else through the first boundary edge of the
    /// triangle list.
    /// \return 0 when done (also for a mesh without boundary).
    /// \return 1 when the boundary walk fails.
    int UpdateBoundaryList(int withoutElements);
    /// @}

    /// \name Stepping and queries
    /// @{

    /// Improves the connectivity, repairs, takes one Newton step and writes the snapshot into
    /// the next ring entry (`store` non-zero) or the current one.
    /// \return 0 on success.
    /// \return 1 when there is no solver.
    /// \return 104 when the mesh is invalid after improvement: a diagnostic line then names
    ///         the first invalid triangles by their index in the triangle list (the order a
    ///         snapshot writes them in) and the cause ("a normal against the face",
    ///         "a degenerate triangle").
    /// \return the solver's code when the Newton step fails.
    /// \return 1001 when the snapshot cannot be written.
    int OneStep(int store);
    /// Refines, smooths and prepares a freshly loaded tessellation: sets the objective length
    /// factor to `factor`, refines (corner triangles included, within the triangle limits of
    /// ImproveMeshConnectivity) and swaps, smooths the positions of the vertices that are not
    /// held (only when the mesh has a boundary, which holds it in place: a closed mesh would
    /// shrink; with tangential smoothing also without one), recomputes the
    /// normals from the fans, improves the connectivity up to five times, smooths the interior
    /// normals, compares the normals with the target normals (turning every target over when
    /// most point against the mesh), and rebuilds the boundary terms, the elements, the solver
    /// and the current snapshot. The prepared elements are then evaluated; normals that an
    /// invalid element marked are recomputed from their fans once, as OneStep would.
    /// \return 0 on success (inconsistent normals or orientations are reported only).
    /// \return 1 when a zero-length edge is met (the flag stays set), when the normal
    ///         smoothing fails at code level 1, or when the boundary cannot be rebuilt.
    /// \return 2 when an element of the prepared mesh is still invalid; a diagnostic line
    ///         names the first invalid triangles of the prepared mesh (as OneStep's code 104
    ///         does).
    /// On codes 1 and 2 the tessellation the call started from (the current snapshot: the
    /// loaded one after SetTesselation) is reloaded, fixed vertices included, and a line says
    /// so: the mesh is as before the call apart from its middle points (SetMiddlePoint), the
    /// objective length factor and length, and the zero-length-edge flag. Without a snapshot
    /// (memory was lacking) the elements and the solver are rebuilt over the prepared mesh.
    int SplitInitialMesh(double factor);
    /// \return 1 when the fan normals agree at every vertex.
    /// \return 0 otherwise.
    int AreNormalsConsistent();
    /// \return 1 when every fan is consistently oriented.
    /// \return 0 otherwise.
    int IsOrientationConsistent();
    /// Copies the current normals of the boundary vertices into their initial normals.
    /// \return the number of vertices updated.
    int SetInitialNormalsFromCurrentNormals();
    /// \return the largest angle, in degrees, between initial and target normals.
    double AngleMaxNormalesInitTarget() const;
    /// \return the largest chordal error of the triangles, in the caller's unit.
    double GetMaximumChordalError();

    /// \return the solver's energy after the last step, 1e6 without a solver.
    double GetEnergy() const;
    /// \return the relative energy decrease of the last step, 1.0 without a solver.
    double GetEnergyVariation() const;
    /// \return the diagonal shift of the last step, -1.0 without a solver.
    double GetShift() const;
    /// \return 1 when the last Newton matrix needed no shift.
    /// \return 0 otherwise or without a solver.
    int EnergyIsLocallyConvex() const;
    /// @}

protected:
    /// Appends `triangle` to the triangle list and enters it in its corners' fans.
    /// \return 0 when attached.
    /// \return 1 when `triangle` is null or memory is lacking (nothing changes).
    int Attach(MOXGeomFeMTriangle* triangle);
    /// Appends `vertex` to the vertex list.
    /// \return 0 when attached.
    /// \return 1 when `vertex` is null or memory is lacking (nothing changes).
    int Attach(MOXGeomFeMVertex* vertex);
    /// Moves the triangle list's head or tail off `cell`, which is about to be unlinked.
    void NotifyRemoveFromDlist(MOXGeomFeMTriangleDList* cell);
    /// Moves the vertex list's head or tail off `cell`, which is about to be unlinked.
    void NotifyRemoveFromDlist(MOXGeomFeMVertexDList* cell);
    /// Empties the mesh: solver, vertices, triangles and the three lists.
    void InitMesh();

    /// Writes the current mesh into the current ring entry.
    /// \return 0 when written.
    /// \return 1 when the mesh has no vertex or no triangle, or memory is lacking.
    int UpdateCurrentMesh();
    /// \return the length given to SetObjectiveLength times the scale, when positive (and
    ///         finite: a product that overflows is not used); else
    ///         the objective length factor times the longest boundary edge; for a mesh
    ///         without boundary, times its longest edge.
    double ComputeObjectiveLength();

    /// Unit-length coefficient of the normals (stored only, default 0).
    void SetK_NormalizedNormal(float value);
    /// Corner viscosity coefficient (default 1000).
    void SetViscosity(float value);
    /// Squared tension coefficient of the surface elements (default 20).
    void SetSquarredTension(float value);
    /// Edge bar stiffness (default 0).
    void SetBarStringStiffness(float value);
    /// Registers every node and element with the solver and applies the coefficients.
    void AppendAll();
    /// Rebuilds every triangle's elements (not registered with the solver).
    void UpdateTriangleElements();

    /// Smooths the interior normals once.
    /// \return 0 when done.
    /// \return 1 when memory is lacking.
    /// \return 2 when there is no interior vertex.
    int SmoothNormals(double ownWeight);
    /// Recomputes every normal (`all` non-zero) or the invalid ones: from the fan (each
    /// triangle normal made unit first when `unitEach` is non-zero) when `rebuild` is 0,
    /// otherwise as new normal nodes, after which the boundary terms, the elements and the
    /// solver are rebuilt over them.
    /// \return 0.
    int ImproveNormals(int all, int unitEach, int rebuild);
    /// Moves every vertex that is not held (boundary or fixed) to the centroid of its
    /// neighbours once, or, with tangential smoothing, by that move minus its component along
    /// the fan normal.
    /// \return 0.
    int LaplacianSmoothing();

private:
    friend class MOXGeomFeFoldRepair;
    friend class MOXGeomFeMTriangle;
    friend class MOXGeomFeMVertex;
    friend class MOXGeomFeMeshBoundary;
    friend class MOXGeomFeMeshImprover;
    friend class MOXGeomFeMeshInvariants;
    friend class MOXGeomFeMeshSubdivision;
    // Read access for the consistency checkers of the test suite.
    friend class MOXGeomFeMeshProbe;

    // Attach with a list cell obtained beforehand (designating `triangle`) and, when given, a
    // fan cell for each corner (linked to no list, taken over): then it cannot fail.
    void AttachWithCell(MOXGeomFeMTriangle* triangle, MOXGeomFeMTriangleDList* cell,
                        MOXGeomFeMTriangleDList* const* fanCells = nullptr);
    void UpdateCoefs();
    void UpdateDofsConstraints();
    int ReloadCurrentSnapshot();
    bool PreparedElementsAreValid();
    void ReportInvalidTriangles(const char* operation) const;

    void LoadVertices(const float* points, const float* normals, int nbPoints,
                      const float* targetNormals, MOXGeomFeMVertex** vertices);
    void LoadTriangles(const int* triangles, int nbTriangles, MOXGeomFeMVertex* const* vertices);
    void ResetNormalsFromFans();
    void FixOldVertices();
    void DeleteSolver();
    void RebuildSolver();
    void ApplyCoefsTo(MOXGeomFeMTriangle* triangle) const;
    void SetMode(int viscosityMode, double viscosity, double squarredTension, double barStiffness);

    void RebuildElementsAndSolver();
    void SmoothPositionsHeldByBoundary();
    void CompareNormalsWithTargets();
    int FailSplitInitialMesh(int code);

    MOXGeomFeSolver* _Solver = nullptr;

    double _K_NormalizedNormal = 0.0;
    double _Tension = 0.0;
    double _K_NormalizedShear = 500.0;
    double _K_ConvexNormalizedNormal = 1000.0;
    double _Viscosity = 1000.0;
    // 0: the corner viscosities damp along the normal; 1: across it.
    int _ViscosityMode = 0;
    double _Pressure = 0.0;
    double _BendingStiffness = 0.0;
    double _LambdaStiffness = 0.0;
    double _SquarredTension = 20.0;
    double _BarStringStiffness = 0.0;
    double _CoefHomotopySoftG1 = 1.0;

    double _Scale = 1.0;
    double _InverseScale = 1.0;
    int _BoundaryConstraintOrder = 1;

    MOXGeomFeMTriangleDList* _TriangleHead = nullptr;
    MOXGeomFeMTriangleDList* _TriangleTail = nullptr;
    MOXGeomFeMVertexDList* _VertexHead = nullptr;
    MOXGeomFeMVertexDList* _VertexTail = nullptr;
    MOXGeomFeMVertexDList* _BoundaryHead = nullptr;
    MOXGeomFeMVertexDList* _BoundaryTail = nullptr;

    static const int kUndoRingSize = 20;
    MOXGeomFeQuickMesh* _UndoStack[kUndoRingSize] = {};
    // The ring entry holding the current snapshot.
    MOXGeomFeQuickMesh** _CurrentMesh = nullptr;
    int _IndexUndoStack = 0;

    double _ObjectiveLength = 0.0;
    double _ObjectiveLengthFactor = 1.5;
    double _AngleMaxNormalesInitTarget = 0.0;
    // Triangles of the last subdivision, as vertex indices.
    MOXRawCollint _NewTriangles;
    int _NbOldVertices = 0;
    // Triangles of the tessellation the caller last loaded, and how many times as many the
    // splits may make.
    int _LoadedTriangles = 0;
    static const int kRefinementGrowth = 256;
    int _ZeroLengthEdge = 0;
    int _CodeLevel = 0;
    bool _TangentialSmoothing = false;
    bool _ValidNormals = false;
    bool _FoldRepair = false;
    bool _SplitGuard = false;
    // The caller's objective length (its unit), 0 for the factor rule.
    double _GivenObjectiveLength = 0.0;
};

#endif
