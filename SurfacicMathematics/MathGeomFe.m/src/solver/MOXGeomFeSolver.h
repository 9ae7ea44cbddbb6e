#ifndef MOXGeomFeSolver_H
#define MOXGeomFeSolver_H

#include "MOXListPtrKPLVoidP.h"

#include <memory>

class MOXGeomFeElem;
class MOXGeomFeNode;
class MOXGeomFeParallelEvaluator;
class MOXZonSkyLine;
class MOXZonSparseCholesky;

// The library's minimiser. Owners register nodes and elements; the solver numbers the free
// nodes, assembles the element Hessians into a skyline system (shifted when it is not positive
// definite) and takes damped Newton steps. It points to nodes and elements and never deletes
// them. Vectors over the unknowns hold 3·N doubles in equation order.
class MOXGeomFeSolver {
public:
    MOXGeomFeSolver();
    ~MOXGeomFeSolver();
    MOXGeomFeSolver(const MOXGeomFeSolver&) = delete;
    MOXGeomFeSolver& operator=(const MOXGeomFeSolver&) = delete;

    // Register a node or an element: 0, or 1 when memory is lacking (the entry is left out and
    // the solver is incomplete from then on). A node without a serial number of this solver's
    // lineage receives the next one (see MOXGeomFeNode::_Serial).
    int AddNode(MOXGeomFeNode* node);
    int AddElement(MOXGeomFeElem* element);
    // Did every AddNode and AddElement succeed? An incomplete solver must not be stepped.
    bool IsComplete() const { return !_RegistrationFailed; }

    // Orders the nodes along the longest axis of their box and numbers the free ones.
    int NumberEquations();
    // Total energy; adds each element's gradient into `gradient` (not cleared) when given.
    double ComputeEnergy(double* gradient);
    int AllElementsValid();
    int AllStatesPositive();
    void GetFreeCoords(double* x);
    void SetFreeCoords(const double* x);
    void ResetStepCount() { _StepCount = 0; }

    // Assembles gradient, energy and Newton matrix and factorises it, convexifying it by a
    // diagonal shift when it is not positive definite and shiftPermission >= 1e-12.
    int LoadHessianAndGradientAndFactorize(double* gradient, double* energy, double shiftPermission,
                                           double* shiftOut);

    // One damped Newton step (numbers the equations first when needed).
    int Backtrack(double objectiveLength, int levelLimit);
    int OneStep(double objectiveLength, int level, int levelLimit);

    double GetEnergy() const { return _Energy; }
    double GetEnergyVariation() const { return _EnergyVariation; }
    double GetShift() const { return _Shift; }
    int EnergyIsLocallyConvex() const { return _Convex; }

    int GetNbFreeNodes() const { return _NbFree; }
    int GetStepCount() const { return _StepCount; }
    MOXListPtrKPLVoidP& GetNodeList() { return _Nodes; }
    MOXListPtrKPLVoidP& GetElementList() { return _Elements; }

    // Compressed lower triangle handed to the factoriser (1-based columns, diagonal last).
    struct CompressedSystem {
        int n = 0;
        int nnz = 0;
        int* rowStart = nullptr;
        int* column = nullptr;
        double* value = nullptr;
        int* diag = nullptr;
    };
    using SystemInspector = void (*)(const CompressedSystem& system, void* context);
    // Test seam: `inspector` sees each compressed system right after compression, before the
    // factorisation shifts its diagonal.
    void SetSystemInspector(SystemInspector inspector, void* context) {
        _InspectSystem = inspector;
        _InspectContext = context;
    }

    // Which factoriser assemblies use: by size (the default: the skyline below
    // kSparseFactorizerThreshold unknowns, the sparse supernodal one from there on), or always
    // one of them. Process-wide; meant for comparisons and benchmarks.
    enum { kFactorizerBySize = 0, kFactorizerSkyline = 1, kFactorizerSparse = 2 };
    static const int kSparseFactorizerThreshold = 1000;
    static void SetFactorizerChoice(int choice);
    static int GetFactorizerChoice();
    static bool UsesSparseFactorizer(int n);
    // Is a factorisation of the last assembly available?
    bool HasFactorization() const { return _SolverSkyLine != nullptr || _SparseReady; }

    // Threads of the element evaluations (energies, gradients, assembly), process-wide; 1, the
    // default, evaluates on the calling thread. Results do not depend on it: every sum is
    // formed in the order of a single-threaded evaluation. Clamped to [1, kMaxThreadCount].
    static constexpr int kMaxThreadCount = 256;
    static void SetThreadCount(int threads);
    static int GetThreadCount();
    // Test seam: how many evaluations ran on several threads in this process.
    static long long GetParallelEvaluationCount();

    // Warm start of the shift reduction, process-wide, off by default: a step whose Newton
    // matrix needs a shift tries the previous step's shift before the large bound and starts
    // its inverse iteration from the previous step's last vector. It changes the results
    // (shifts, directions, and so the coordinates of later steps).
    static void SetShiftWarmStart(int on);
    static int GetShiftWarmStart();

    // Takes over what `previous` kept for later assemblies (the Newton system's arrays and
    // pattern, the sparse factoriser with its analysis, the warm start) and its lineage of node
    // serial numbers, so that an owner that rebuilds its solver keeps them: the nodes that
    // survive the rebuild keep their numbers, and the factoriser, which knows the unknowns by
    // them, keeps its analysis while the coupling graph stays the same whatever the new
    // numbering. `previous` keeps its nodes and elements but loses its factorisation and starts
    // a lineage of its own.
    void AdoptWorkspace(MOXGeomFeSolver& previous);
    // Test seams: analyses of a new graph and fresh fill-reducing orders made by the sparse
    // factoriser this solver holds, since it was created (0 without one).
    long long GetSparseAnalysisCount() const;
    long long GetSparseOrderingCount() const;

    // Frobenius norm of the symmetric matrix whose lower triangle is stored.
    static double SymmetricFrobeniusNorm(const double* value, int nnz, const int* diag, int n);
    // Divides v by its length and returns the length; 0 (v untouched) below 1e-60 squared.
    static double NormalizeVector(double* v, int n);
    static double MaxAbsValue(const double* v, int n);

private:
    int ThreadsFor(int elementCount) const;
    MOXGeomFeParallelEvaluator* Parallel();
    double EnergyAlong(const double* start, const double* direction, double t, double* trial,
                       int n);
    double RefineByGoldenSection(const double* start, const double* direction, double t,
                                 double bracket, double scale, double acceptedEnergy, double* trial,
                                 int n);
    void DiscardFactorization();
    bool PrepareFactorizer(int n);
    void GiveSerial(MOXGeomFeNode* node);
    const long long* UnknownKeys(int n);
    int SolveNewtonSystem(int n, double*& x);
    int SearchLine(const double* start, const double* direction, double t, double tmin,
                   double energyRef, double scale, bool strict, double* trial, int n,
                   double& reached);
    // AllElementsValid and AllStatesPositive right after ComputeEnergy, read from what the
    // evaluation noted when it ran on several threads.
    int ValidAfterEnergy();
    int PositiveAfterEnergy();

    MOXListPtrKPLVoidP _Nodes;
    MOXListPtrKPLVoidP _Elements;
    bool _RegistrationFailed = false;
    // The lineage of serial numbers this solver gives its nodes, and the next number.
    long long _SerialLineage = 0;
    long long _NextSerial = 1;

public:
    MOXZonSkyLine* _SolverSkyLine = nullptr;

private:
    int _NbFree = 0;
    double _Box[6] = {1e80, -1e80, 1e80, -1e80, 1e80, -1e80};
    int _StepCount = 0;
    double _Shift = 0.0;
    double _EnergyVariation = 1.0;
    int _Convex = 0;
    double _Energy = 0.0;
    // The factoriser of large systems, kept across assemblies for its analysis; it holds the
    // factorisation of the last assembly when _SparseReady.
    MOXZonSparseCholesky* _SolverSparse = nullptr;
    bool _SparseReady = false;
    std::unique_ptr<MOXGeomFeParallelEvaluator> _Parallel;
    // Set by an evaluation on several threads: every element valid, every state positive.
    bool _StatesNoted = false;
    bool _NotedAllValid = false;
    bool _NotedAllPositive = false;
    struct Workspace;
    std::unique_ptr<Workspace> _Workspace;
    SystemInspector _InspectSystem = nullptr;
    void* _InspectContext = nullptr;
};

#endif
