#ifndef MOXGeomFeDeformBaseMesh_H
#define MOXGeomFeDeformBaseMesh_H

/// \file
/// Relaxation of a base mesh of triangles and quadrangles whose vertices carry positions and
/// normals.

#include "MOXGeomFeExport.h"
#include "MOXMathPoint.h"
#include "MOXMathVector.h"

class MOXGeomFeDirectionalViscosity;
class MOXGeomFeElem;
class MOXGeomFeNode;
class MOXGeomFeSolver;
class MOXGeomFeStringBar;
class MOXGeomFeSurfElem;

/// Deforms a base mesh: each vertex has a position node and a normal node, each face a
/// triangle or quadrangle element, a string bar on each edge and a directional viscosity at
/// each corner; `Run` takes up to 26 damped Newton steps and writes new points and normals.
///
/// Faces are five parallel arrays over nbFaces faces: faces[0][j] is the corner count of face
/// j (3 or 4) and faces[1][j] … faces[4][j] the 0-based point indices of its corners A, B, C, D
/// in cyclic order (faces[4] is read for quadrangles only). A triangle A, B, C is valid when
/// the normals lie on the side of (B − A) × (C − A), a quadrangle A, B, C, D when they lie on
/// the side of (D − A) × (B − A).
///
/// The input arrays are referenced, not copied: they must stay alive and unchanged until `Run`
/// has returned. The deformer never writes them.
///
/// Copies (copy construction and assignment) take the settings and the input pointers only;
/// everything built (nodes, elements, solver, outputs) belongs to one object and is rebuilt by
/// the copy's own `Run`.
class MOXGEOMFE_EXPORT MOXGeomFeDeformBaseMesh {
public:
    /// Called after every Newton step of Run with the step number (1 for the first), the
    /// result code of the step and the solver's energy, relative energy decrease, shift and
    /// convexity flag after it.
    typedef void (*StepCallback)(void* context, int step, int result, double energy,
                                 double variation, double shift, int convex);

    /// Stores the arguments (not copied) and sets the default coefficients: tension 0,
    /// K_NormalizedShear 500, K_ConvexNormalizedNormal 1000, viscosity 1000 in mode 0,
    /// pressure 0, bending stiffness 10, lambda stiffness 0, squared tension 20, bar-string
    /// stiffness 0, scale 1.
    ///
    /// Each of the nbFixed vertices listed in `fixed` keeps both its position and its normal
    /// (SetFixedVerticesButFreeNormals frees the normal of some of them).
    ///
    /// The defaults suit meshes whose edges are about one unit long: the surface terms other
    /// than bending grow with the square of the length unit (the cube for the pressure, the
    /// fourth power for the squared tension) while bending does not, so another unit shifts
    /// their balance; and the stopping rules are absolute (a small relative decrease ends the
    /// run only below an energy of 100000, a Newton direction below 1e-10 is negligible).
    /// SetScale brings the caller's unit there: with a mean edge length h, SetScale(1 / h).
    MOXGeomFeDeformBaseMesh(int nbPoints, MOXMathPoint* points, MOXMathVector* normals, int nbFixed,
                            int* fixed, int nbFaces, int** faces);
    /// Takes the settings and the input pointers of `other`; builds nothing.
    MOXGeomFeDeformBaseMesh(const MOXGeomFeDeformBaseMesh& other);
    /// Takes the settings and the input pointers of `other`; releases what this object built.
    MOXGeomFeDeformBaseMesh& operator=(const MOXGeomFeDeformBaseMesh& other);
    /// Releases the outputs, the solver, the nodes and the elements; never the inputs.
    ~MOXGeomFeDeformBaseMesh();

    /// Builds the nodes, elements and solver from the inputs and the current coefficients,
    /// relaxes, and writes the outputs read by GetNewVertices.
    /// \return 0 on success.
    /// \return 1 when memory is lacking, or when the first step finds no free node.
    /// \return 104 when an element is invalid before a step (normals against a face).
    /// \return 105 when the input is invalid: a negative count, a null array with a non-zero
    ///         count, a corner count other than 3 or 4, a point index outside 0 … nbPoints − 1
    ///         in the faces, the fixed list or the fixed-position list, or a non-finite point
    ///         or normal. Nothing is built and a diagnostic line names the face or point.
    /// \return 106 when the relaxed points or normals are not finite; the outputs are not
    ///         written.
    /// \return 101 when the energy at the start of a step is not finite.
    /// \return 103 when a step finds the Newton direction negligible (its largest component
    ///         below 1e-10), the first step or a later one.
    /// \return any other code: a Newton step failed (11, 111, 102: no acceptable point on the
    ///         line search; 2, 3, 4: factorisation). After a failure the outputs of an earlier
    ///         successful Run remain.
    int Run();

    /// Output arrays of the last successful Run (nbPoints each, owned by the deformer and
    /// valid until the next Run or destruction); two null pointers before any.
    void GetNewVertices(MOXMathPoint*& points, MOXMathVector*& normals);

    /// Vertices whose position is fixed and whose normal stays free (overrides the fixed list
    /// for the normal). The array is referenced until Run has returned.
    void SetFixedVerticesButFreeNormals(int count, int* indices);
    /// Positions are multiplied by scale inside the solver and divided back on output; a value
    /// ≤ 1e-10, NaN or infinite, means 1.
    void SetScale(double scale);
    /// A non-zero mode keeps only the string bars (stiffness 20) and zeroes every other
    /// coefficient and the viscosity.
    void SetStringBarMode(unsigned char mode);
    /// Viscosity at each corner; mode 0 damps motion along the vertex normal, any other mode
    /// across it.
    void SetViscosity(double value, int mode);
    /// Stiffness of the string bar on every edge of every face (default 0): a spring of zero
    /// rest length, energy ½·k·|B − A|², that pulls the edge's ends together and so evens out
    /// the edges.
    void SetBarStringStiffness(double value);
    /// Bending stiffness of the surface elements (default 10): penalises the curvature of the
    /// normal field, κ1² + κ2² + 2λ·κ1κ2 integrated over the faces (λ: SetLambdaStiffness).
    /// Bending does not depend on the length unit; the other surface terms grow with its
    /// square.
    void SetBendingStiffness(double value);
    /// Quartic tilt coefficient of the surface elements (default 1000): penalises the normals
    /// tilting away from their faces, (sin² of the tilt)⁴ per unit area.
    void SetK_ConvexNormalizedNormal(double value);
    /// Stored only: no element of the deformer receives it.
    void SetK_NormalizedNormal(double value);
    /// Normal-shear coefficient of the surface elements (default 500): penalises the part of
    /// each normal that lies in its face's plane, per unit area.
    void SetK_NormalizedShear(double value);
    /// Bending mix λ (default 0): 0 penalises κ1² + κ2², which can go negative on a normal
    /// field that twists (one that is not the normal field of a surface); 1 penalises
    /// (κ1 + κ2)², never negative.
    void SetLambdaStiffness(double value);
    /// Pressure of the surface elements (default 0, any sign): an energy proportional to the
    /// signed volume of the cones from the origin to the faces (the enclosed volume, for a
    /// closed mesh), which pushes the faces along their normals.
    void SetPressure(double value);
    /// Squared tension coefficient (default 20): penalises the square of each face's area
    /// density, which shrinks large faces faster than small ones and evens out their sizes.
    void SetSquarredTension(double value);
    /// Tension of the surface elements (default 0): an energy proportional to the area, like a
    /// soap film.
    void SetTension(double value);

    /// Observes the Newton steps of the following runs (null: none). Changes no result.
    void SetStepCallback(StepCallback callback, void* context);
    /// \return the objective length of the steps: 1.5 times the longest corner-to-corner
    ///         distance of the faces, computed by the first step of the first Run (0 before).
    double GetObjectiveLength() const { return _ObjectiveLength; }

    /// \return the largest chordal-error estimate of the faces, in input units (at least
    ///         1e-30 divided by the scale).
    double GetMaximumChordalError();
    /// For an invalid face, writes its corners' points and normals (in the element's node
    /// order; a quadrangle A, B, C, D gives A, B, D, C).
    /// \return 0 when the face is invalid (points and normals written) or has no element.
    /// \return the element's non-zero validity when the face is valid (nothing written).
    unsigned char DebugNormal(int face, MOXMathPoint* points, MOXMathVector* normals);

    /// \return the energy after the last step, or 1e6 without a solver.
    double GetEnergy();
    /// \return the relative energy decrease of the last step, or 1.0 without a solver.
    double GetEnergyVariation();
    /// \return the diagonal shift of the last factorisation, or −1.0 without a solver.
    double GetShift();
    /// \return 1 when the last Newton matrix needed no shift, 0 otherwise or without a solver.
    int EnergyIsLocallyConvex();

private:
    int ValidateInput();
    int InitSolver();
    int CreateNodes();
    int CreateFaceArrays();
    void BuildFace(int j);
    void RegisterNodesAndElements();
    void UpdateCoefs();
    static double ObjectiveLengthOf(void* self);
    int ComputeNewVertex();
    double ComputeObjectiveLength();
    double CalcLength(MOXGeomFeElem* element, int nbCorners, int k, double alpha);
    double CalcMaxSideLength(MOXGeomFeElem* element, int nbCorners, int& index, int, double alpha);
    int CornerCount(int face) const;
    void DeleteBuild();
    void DeleteOutputs();
    void CopySettings(const MOXGeomFeDeformBaseMesh& other);

    MOXGeomFeSolver* _Solver = nullptr;
    MOXGeomFeNode* _PositionNodes = nullptr;
    MOXGeomFeNode* _NormalNodes = nullptr;
    MOXGeomFeSurfElem** _SurfaceElements = nullptr;
    MOXGeomFeStringBar** _Bars[4] = {nullptr, nullptr, nullptr, nullptr};
    MOXGeomFeDirectionalViscosity** _Viscosities[4] = {nullptr, nullptr, nullptr, nullptr};
    int _NbPoints;
    MOXMathPoint* _Points;
    MOXMathVector* _Normals;
    int _NbFixed;
    int* _Fixed;
    int _NbFaces;
    int** _Faces;
    int _NbFixedPositions = 0;
    int* _FixedPositions = nullptr;
    MOXMathPoint* _NewPoints = nullptr;
    MOXMathVector* _NewNormals = nullptr;
    double _K_NormalizedNormal = 0.0;
    double _Tension = 0.0;
    double _K_NormalizedShear = 500.0;
    double _K_ConvexNormalizedNormal = 1000.0;
    double _Viscosity = 1000.0;
    int _ViscosityMode = 0;
    double _Pressure = 0.0;
    double _BendingStiffness = 10.0;
    double _LambdaStiffness = 0.0;
    double _SquarredTension = 20.0;
    double _BarStringStiffness = 0.0;
    double _Scale = 1.0;
    double _InverseScale = 1.0;
    double _ObjectiveLength = 0.0;
    unsigned char _StringBarMode = 0;
    // Faces the per-face arrays were built for, with their corner counts: the caller's arrays
    // may change once Run has returned.
    int _BuiltFaces = 0;
    int* _BuiltCorners = nullptr;
    StepCallback _StepCallback = nullptr;
    void* _StepContext = nullptr;
    int _StepNumber = 0;
};

#endif
