#ifndef MOXGeomFeDeformForBaseMeshOptimization_H
#define MOXGeomFeDeformForBaseMeshOptimization_H

/// \file
/// Optimisation of the point positions of a polygon control mesh for quality criteria.

#include "MOXGeomFeExport.h"
#include "MOXMathPoint.h"

class MOXGeomFeCCQuality;
class MOXGeomFeDiagonalDistance;
class MOXGeomFeNode;
class MOXGeomFeSolver;
class MOXGeomFeSquaredPolygonArea;
class MOXGeomFeStringBar;

/// Moves the points of a control mesh of triangles and quadrangles to improve its shape. The
/// energy is a weighted sum of five groups, each with its own coefficient (all 0 by default):
///
/// - detail[0], string bars on every edge of every used face (SetBarStringStiffness);
/// - detail[1], squared vector area of every used face (SetSquaredPolygonArea);
/// - detail[2], squared cosines of the corners of every used quadrangle
///   (SetOrthogonalCornerStiffness);
/// - detail[3], squared cosine of the angle between the diagonals of every used quadrangle
///   (SetOrthogonalDiagonalStiffness);
/// - detail[4], squared distance between the midpoints of the diagonals of every used
///   quadrangle (SetDiagonalDistanceStiffness).
///
/// Faces are five parallel arrays over nbFaces faces: faces[0][f] is the corner count of face f
/// (3 or 4) and faces[1][f] … faces[4][f] the 0-based point indices of its corners A, B, C, D
/// in cyclic order (faces[4] is read for quadrangles only). Points 0 … nbFixed − 1 are held
/// fixed; faces 0 … firstFace − 1 are left out (never read).
///
/// The input arrays are referenced, not copied: they must stay alive and unchanged while the
/// optimiser may build from them (Run, and GetEnergy or GetDetailedEnergy before the first
/// build). The optimiser never writes them.
///
/// Copies (copy construction and assignment) take the settings and the input pointers only;
/// everything built (nodes, elements, solver, new points) belongs to one object, and a copy
/// builds its own at its first Run or energy query.
///
/// The optimiser uses no thread and no lock. Distinct optimisers may run at the same time on
/// distinct threads (their squared polygon area elements evaluate in scratch of their own);
/// one optimiser must not be used from two threads at once.
class MOXGEOMFE_EXPORT MOXGeomFeDeformForBaseMeshOptimization {
public:
    /// Called after every Newton step of Run with the step number (1 for the first), the
    /// result code of the step and the solver's energy, relative energy decrease, shift and
    /// convexity flag after it.
    typedef void (*StepCallback)(void* context, int step, int result, double energy,
                                 double variation, double shift, int convex);

    /// Stores the arguments (not copied); all five coefficients 0, scale 1, string-bar mode
    /// off. Builds nothing.
    MOXGeomFeDeformForBaseMeshOptimization(int nbPoints, MOXMathPoint* points, int nbFixed,
                                           int nbFaces, int firstFace, int** faces);
    /// Takes the settings and the input pointers of `other`; builds nothing.
    MOXGeomFeDeformForBaseMeshOptimization(const MOXGeomFeDeformForBaseMeshOptimization& other);
    /// Releases what this object built and its new points, then takes the settings and the
    /// input pointers of `other`.
    MOXGeomFeDeformForBaseMeshOptimization&
    operator=(const MOXGeomFeDeformForBaseMeshOptimization& other);
    /// Releases the new points and everything built; never the inputs.
    ~MOXGeomFeDeformForBaseMeshOptimization();

    /// Builds the nodes, elements and solver from the input points and the current
    /// coefficients, takes one damped Newton step, then (string-bar mode off) up to 25 more
    /// until two consecutive steps decrease the energy by less than 0.1 % or eight
    /// consecutive steps find it locally convex, and writes the new points. Every Run starts
    /// again from the input points.
    /// \return 0 on success; a negligible Newton direction after the first step (the optimum
    ///         is reached) also ends the run with 0.
    /// \return 1 when memory is lacking, or when the first step finds no free point (every
    ///         point fixed, or no point at all).
    /// \return 2 when the factorisation of the Newton system lacks memory.
    /// \return 3 when the factoriser finds the Newton system invalid.
    /// \return 4 when the convexifying shift of an indefinite Newton system cannot be found.
    /// \return 11 when the line search of a step ends on a rising energy.
    /// \return 111 when the line search ends on a rising energy with an invalid element.
    /// \return 102 when the line search ends on a point where an element is invalid.
    /// \return 101 when the energy at the start of a step is not finite.
    /// \return 103 when the first step finds the Newton direction negligible: the input points
    ///         are already optimal (for instance with all coefficients 0).
    /// \return 104 when a quadrangle has degenerated (two corners, or two opposite corners,
    ///         merged in some evaluation) with a positive orthogonal-corner or
    ///         orthogonal-diagonal stiffness: its quality element is invalid for the rest of
    ///         the run, and the next step (the first, when a quadrangle of the input is
    ///         degenerate already) stops with this code.
    /// \return 105 when the input is invalid: nbPoints or nbFaces negative, nbFixed outside
    ///         0 … nbPoints, firstFace outside 0 … nbFaces, a null array with a non-zero count,
    ///         a used face with a corner count other than 3 or 4, a corner index outside
    ///         0 … nbPoints − 1 or repeated within its face, or a non-finite point. Nothing is
    ///         built; one diagnostic line "MOXGeomFeDeformForBaseMeshOptimization::Run,
    ///         invalid input: …" names the count, array, face or point.
    /// \return 106 when an optimised point is not finite; the new points are not written.
    /// \return any other non-zero code: solving the Newton system failed.
    /// After a failure the new points of an earlier successful Run remain.
    int Run();

    /// New points of the last successful Run (nbPoints, in the caller's units, owned by the
    /// optimiser and valid until the next successful Run or destruction); null before any.
    void GetNewVertices(MOXMathPoint*& points) const;

    /// Builds from the input points when nothing is built yet (and keeps that build).
    /// \return the total energy at the current positions (in scaled units) with the
    ///         coefficients last applied: after Run, the energy of its result.
    /// \return 1e6 when the input is invalid (one diagnostic line) or memory is lacking.
    double GetEnergy();
    /// Splits the energy into its five groups, detail[0] … detail[4] in the order of the list
    /// above (groups 1 to 4 are 0 in string-bar mode), and restores the coefficients: the query
    /// changes no later energy or run. Builds like GetEnergy. `detail` may be null.
    /// \return the sum of the five groups, equal to GetEnergy unless a quadrangle is
    ///         degenerate.
    /// \return 1e6 when the input is invalid (one diagnostic line) or memory is lacking;
    ///         `detail` is then left untouched.
    double GetDetailedEnergy(double* const detail);
    /// \return the relative energy decrease of the last step, or 1.0 when nothing is built.
    double GetEnergyVariation();
    /// \return the diagonal shift of the last factorisation, or −1.0 when nothing is built.
    double GetShift();
    /// \return 1 when the last Newton matrix needed no shift, 0 otherwise or when nothing is
    ///         built.
    int EnergyIsLocallyConvex();

    /// Positions are multiplied by scale inside the solver and divided back on output; a value
    /// ≤ 1e-10, NaN or infinite, means 1. The quality thresholds of degenerate quadrangles are
    /// absolute in the scaled units.
    void SetScale(double scale);
    /// A non-zero mode keeps only the string-bar group (groups 1 to 4 get coefficient 0 inside
    /// the elements, the stored coefficients are kept) and makes Run take a single step.
    void SetStringBarMode(unsigned char mode);
    /// Coefficient of the string-bar group: springs of zero rest length on the edges, which
    /// even out the edges and shrink the mesh towards its fixed points (grows with the square
    /// of the length unit).
    void SetBarStringStiffness(double value);
    /// Coefficient of the right-corner group: the squared cosines of the corners of every
    /// quadrangle (independent of the length unit).
    void SetOrthogonalCornerStiffness(double value);
    /// Coefficient of the orthogonal-diagonal group: the squared cosine of the angle between
    /// the diagonals of every quadrangle (independent of the length unit).
    void SetOrthogonalDiagonalStiffness(double value);
    /// Coefficient of the parallelogram group: the squared distance between the midpoints of
    /// the diagonals of every quadrangle, 0 for a parallelogram (grows with the square of the
    /// length unit).
    void SetDiagonalDistanceStiffness(double value);
    /// Coefficient of the squared polygon area group.
    void SetSquaredPolygonArea(double value);

    /// Observes the Newton steps of the following runs (null: none). Changes no result.
    void SetStepCallback(StepCallback callback, void* context);

private:
    int ValidateInput(const char* operation) const;
    int ValidateFaces(const char* operation) const;
    int InitSolver();
    int CreateElementArrays(int count);
    void BuildFace(int j);
    void RegisterElements();
    void UpdateCoefs();
    static double ObjectiveLengthOf(void* self);
    int ComputeNewVertices();
    double ComputeObjectiveLength();
    void DeleteData();
    void DeleteNewPoints();
    void CopySettings(const MOXGeomFeDeformForBaseMeshOptimization& other);

    MOXGeomFeSolver* _Solver = nullptr;
    MOXGeomFeNode* _Nodes = nullptr;
    MOXGeomFeCCQuality** _QualityElements = nullptr;
    MOXGeomFeSquaredPolygonArea** _AreaElements = nullptr;
    MOXGeomFeDiagonalDistance** _DiagonalElements = nullptr;
    MOXGeomFeStringBar** _Bars[4] = {nullptr, nullptr, nullptr, nullptr};
    int _NbPoints;
    MOXMathPoint* _Points;
    int _NbFixed;
    int _NbFaces;
    int _FirstFace;
    int _NbQuads = 0;
    int** _Faces;
    MOXMathPoint* _NewPoints = nullptr;
    double _BarStringStiffness = 0.0;
    double _Scale = 1.0;
    double _InverseScale = 1.0;
    double _OrthogonalCornerStiffness = 0.0;
    double _OrthogonalDiagonalStiffness = 0.0;
    double _DiagonalDistanceStiffness = 0.0;
    double _SquaredPolygonAreaStiffness = 0.0;
    double _ObjectiveLength = 0.0;
    unsigned char _StringBarMode = 0;
    // Length of the per-face arrays of the current build.
    int _BuiltFaces = 0;
    StepCallback _StepCallback = nullptr;
    void* _StepContext = nullptr;
    int _StepNumber = 0;
};

#endif
