#ifndef MOXZonSparseCholesky_H
#define MOXZonSparseCholesky_H

#include <cstdint>
#include <memory>

class MOXZonSupernodalSymbolic;
class MOXZonThreadTeam;
namespace MOXZonDenseKernels {
struct Shared;
}

/// Sparse supernodal Cholesky factoriser with the skyline factoriser's inputs and results.
///
/// The matrix is given by its lower triangle in compressed rows: rowStart[0] = 0 and
/// rowStart[i + 1] the number of entries in rows 0 … i; column[k] is the 1-based column of
/// entry k, increasing within a row, with the diagonal last; value[k] its value.
///
/// The unknowns are renumbered by a fill-reducing order computed on the graph of the 3×3 node
/// blocks when n is a multiple of 3 and the pattern is made of such blocks, on the graph of the
/// unknowns otherwise: approximate minimum degree, or for graphs of 2000 nodes and more nested
/// dissection when it needs fewer operations. The factor A = L·Lᵀ is stored by supernodes
/// (groups of columns with the same rows below them, small ones merged) as dense panels, and
/// computed by a multifrontal elimination with dense block kernels. Solve takes and returns
/// vectors in the caller's numbering.
///
/// The analysis of the pattern (order, supernodes, layout of the factor) and the memory of the
/// factorisation are kept and reused by later calls whose coupling graph is the same: the graph
/// of the nodes, not the numbering or the stored zeros. The unknowns of two calls are matched by
/// their keys (see the Factorize that takes them; without keys an unknown's key is its number),
/// and the graph of the new call, seen through that match, is compared entry for entry with the
/// analysed one. So an owner that numbers the same unknowns differently from one call to the
/// next, or rebuilds its system, keeps the analysis as long as it hands the same instance and
/// keys that follow its unknowns. A reused analysis gives the same bits as the call that made
/// it would give for the same values in its numbering. After edits that keep most of the nodes,
/// the new analysis starts from the order of the one before instead of ordering afresh, while
/// that order stays nearly as good (see `GetOrderingCount`).
///
/// Results are deterministic: the same calls give the same bits, also from one processor to
/// another (the wider vector registers are used when present, with the same operations in the
/// same order). Since a kept analysis or order stands for a fresh one, a result depends on the
/// calls before it on the instance, within rounding.
///
/// Factorisations and solves may share their work among threads (`SetThreadCount`,
/// `SetDefaultThreadCount`; one thread, the caller's, by default): independent subtrees of the
/// elimination tree run in parallel and the large dense operations above them are split. The
/// order of the operations on every entry does not depend on the number of threads, so the
/// results are the same bits for every count, 1 included. Sharing needs memory of its own (the
/// update matrices of the subtrees' roots, a stack and work vectors per thread); when it cannot
/// be obtained, and for small systems (under 5e7 operations, about 4k unknowns of a surface),
/// the call runs on the caller's thread alone. The threads start at the first shared call and
/// wait, asleep, for the next one until the count changes or the instance is destroyed. An
/// instance is used by one thread at a time.
///
/// Its factorisation costs far less than the skyline's on large surface meshes; on small
/// systems the skyline's is as fast and its solves are faster.
class MOXZonSparseCholesky {
public:
    MOXZonSparseCholesky();
    ~MOXZonSparseCholesky();
    MOXZonSparseCholesky(const MOXZonSparseCholesky&) = delete;
    MOXZonSparseCholesky& operator=(const MOXZonSparseCholesky&) = delete;

    /// Factorises the matrix and keeps the factor. May be called again with the same pattern
    /// after values changed (for example a diagonal shift): the analysis is then reused.
    /// Leaves `rowStart`, `column` and `value` unchanged.
    /// \return 0 on success.
    /// \return 1 when the matrix is not positive definite (a pivot is not > 0 or not finite).
    /// \return 2 when memory is lacking.
    /// \return 3 when the input is invalid (n < 1, null arrays, nnz inconsistent with rowStart,
    ///         a column out of range or out of order, a row whose last entry is not its diagonal).
    int Factorize(int n, int nnz, int* rowStart, int* column, double* value);

    /// Factorize with a key for each unknown: `unknownKeys[i]` names unknown i so that a later
    /// call can recognise it under another number (an identity of the owner's degree of freedom,
    /// for example its record's address plus the coordinate). Keys must be distinct. A later call
    /// whose keys are those of the analysed call, in any order, and whose graph is the analysed
    /// one seen through the keys reuses the analysis. Keys only propose the match: a graph that
    /// differs is analysed again, so stale or arbitrary keys never give a wrong result. A null
    /// `unknownKeys` keys each unknown by its number, as the other Factorize does.
    /// \return 0 on success.
    /// \return 1 when the matrix is not positive definite (a pivot is not > 0 or not finite).
    /// \return 2 when memory is lacking.
    /// \return 3 when the input is invalid (as for Factorize, or two unknowns with the same key).
    int Factorize(int n, int nnz, int* rowStart, int* column, double* value,
                  const long long* unknownKeys);

    /// Solves A·y = b with the last successful factorisation. On entry x holds b (n doubles),
    /// on return the array designated by x holds y.
    /// \return 0 on success.
    /// \return 1 when there is no factorisation, n differs from it or x is null.
    int Solve(int n, double*& x);

    /// Lends the memory that holds the factorisation, which is refilled by the next Factorize:
    /// a caller may use it for its own work between a factorisation's last Solve and the next
    /// Factorize (for example to assemble the next matrix), so that the factor's memory and its
    /// own do not add up. Ends the factorisation (Solve fails until the next Factorize); the
    /// analysis is kept. The memory stays the instance's: it is valid until the next Factorize
    /// or the instance's destruction.
    /// \return the memory, at least `count` doubles, or null when the instance keeps less.
    double* LendFactorMemory(long long count);

    /// \return the number of doubles stored for the factor of the last analysed pattern,
    ///         explicit zeros of the supernodes included (0 when there is none).
    long long GetFactorSize() const;
    /// \return the number of floating-point operations of one numeric factorisation of the last
    ///         analysed pattern, counted as the sum of the squared column heights (0 when there
    ///         is none).
    double GetFactorFlops() const;
    /// \return the number of supernodes of the last analysed pattern (0 when there is none).
    int GetSupernodeCount() const;
    /// \return the unknowns per graph node of the last analysed pattern: 3 for node blocks, 1
    ///         for single unknowns (0 when there is none).
    int GetNodeSize() const;
    /// \return the number of analyses of a new graph this instance has made.
    long long GetAnalysisCount() const;
    /// \return how many of those analyses computed a new fill-reducing order. The others took
    ///         the order of the analysis before, on a graph that kept most of its nodes (matched
    ///         by their keys) and whose new order was no more than 15 % costlier than a fresh one
    ///         was at the last fresh order (scaled by the size); new nodes come just before their
    ///         earliest kept neighbour.
    long long GetOrderingCount() const;

    /// Threads that this instance's factorisations and solves use, the caller's included (at
    /// most 64): 0, the initial setting, follows `SetDefaultThreadCount`. Does not change results.
    void SetThreadCount(int count);
    /// \return the threads the next call will ask for (this instance's count, or the default).
    int GetThreadCount() const;
    /// Process-wide thread count of the instances whose own count is 0 (1 at start, at most 64).
    static void SetDefaultThreadCount(int count);
    /// \return the process-wide thread count.
    static int GetDefaultThreadCount();

private:
    bool IsSameCall(int n, int nnz, const int* rowStart, const int* column,
                    const long long* keys) const;
    // The order of the last analysis by key, offered to the next analysis.
    struct KeptOrder {
        std::unique_ptr<long long[]> keys; // increasing
        std::unique_ptr<int[]> positions;  // in the factor
        int count = 0;
        int nodeSize = 0;
    };
    void ReleasePattern(bool keepBuffers = false);
    static void Reserve(std::unique_ptr<double[]>& buffer, long long& capacity, long long size);
    int CopyPattern(int n, int nnz, const int* rowStart, const int* column, const long long* keys);
    int SortKeys(int n, const long long* keys, std::unique_ptr<int[]>& byKey) const;
    int AdoptPattern(int n, int nnz, const int* rowStart, const int* column, const long long* keys,
                     const int* byKey);
    bool MatchKeys(const long long* keys, const int* byKey, int* position) const;
    bool RespectsNodes(const int* position) const;
    int RememberGraph(const long long* keys, const int* byKey);
    int AnalysePattern(int n, int nnz, const int* rowStart, const int* column,
                       const long long* keys, const int* byKey);
    int ChooseNodeSize() const;
    int OrderAndAnalyse(int nodeSize, const long long* keys, const KeptOrder& kept);
    int PlaceEntries();
    int AllocateNumericArrays();
    void LoadValues(const double* value, int participants);
    int FactorizeSupernodes(int participants);
    int FactorizeSequence(const int* list, int first, int count, double* stack,
                          const MOXZonDenseKernels::Shared& shared, bool apart, double* packing);
    double* RootUpdate(int s) const;
    long long UpdateSize(int s, bool apart) const;
    void AssembleChildren(int s, double* panel, double* update, MOXZonThreadTeam* team,
                          bool apart) const;
    struct Participant;
    void SolveInPlace(double* z);
    template <class Task> void RunTasks(MOXZonThreadTeam* team, Task& task);
    void ForwardTask(int task, double* z, Participant& participant) const;
    void ForwardSupernode(int s, double* z, double* w, MOXZonThreadTeam* team) const;
    void BackwardSupernode(int s, double* z, double* w, MOXZonThreadTeam* team) const;
    void SolveTopShared(double* z, double* w, MOXZonThreadTeam* team) const;
    void ReleaseParticipants();
    int PrepareParticipants(bool factorisation);
    bool AllocateParticipants(int count);
    bool PlanWaves(int participants);
    bool LendSolveVectors(int count);
    bool GrowStack(long long size);
    int FactorizeWave(int wave);

    static constexpr int MaxThreads = 64;

    // Pattern and keys of the last call, kept to recognise a repeated call (no keys: the
    // unknowns' numbers).
    bool _PatternKnown = false;
    int _N = 0;
    int _Nnz = 0;
    std::unique_ptr<int[]> _RowStart;
    std::unique_ptr<int[]> _Column;
    std::unique_ptr<long long[]> _CallKeys;
    // The analysed graph in the factor's numbering (for each node its neighbours
    // numbered below it), and the keys of the
    // analysed unknowns in increasing order with their positions in the factor.
    std::unique_ptr<long long[]> _GraphStart;
    std::unique_ptr<int[]> _GraphLower;
    std::unique_ptr<long long[]> _SortedKeys;
    std::unique_ptr<int[]> _SortedKeyPosition;
    long long _Analyses = 0;
    long long _Orderings = 0;
    // Operations and nodes of the last fresh order, the yardstick of a kept one.
    double _FreshFlops = 0.0;
    int _FreshNodes = 0;
    long long _FactorCapacity = 0;
    long long _StackCapacity = 0;
    std::unique_ptr<MOXZonSupernodalSymbolic> _Symbolic;
    // Position in _Factor of each input entry: 32 bits when the factor allows it.
    std::unique_ptr<std::uint32_t[]> _NarrowDestination;
    std::unique_ptr<long long[]> _Destination;
    int _DestinationCount = 0; // entries the places above were made for
    std::unique_ptr<double[]> _Factor;
    // Update matrices waiting for their parent, one on top of the other; during a shared solve,
    // the vectors of the participants but the first.
    std::unique_ptr<double[]> _Stack;
    std::unique_ptr<double[]> _KernelWorkspace;
    // A vector in the factor's numbering, then room for one supernode's rows.
    std::unique_ptr<double[]> _SolveWorkspace;
    // Contributions of each task to the rows above it, during a solve.
    std::unique_ptr<double[]> _RootRows;
    // The update matrix of each child (indexed like the supernodes' children lists) while its
    // parent is assembled.
    std::unique_ptr<const double*[]> _ChildUpdate;
    int _MaxRows = 0;
    bool _Factorised = false;

    // Sharing among threads: the team, the buffers of its participants (the first uses the
    // instance's own), and the tasks' roots' update matrices.
    struct Participant {
        std::unique_ptr<double[]> workspaceMemory;
        double* rows = nullptr;
        double* accumulator = nullptr;
    };
    int _ThreadCount = 0;
    std::unique_ptr<MOXZonThreadTeam> _Team;
    std::unique_ptr<Participant[]> _Participants;
    std::unique_ptr<double*[]> _Workspaces;
    int _ParticipantCount = 0;
    // A shared factorisation runs in waves, all of them inside _Stack: the tasks of a wave (each
    // on a stack of its participant's own), then the supernodes above them that take their
    // roots' update matrices, which are kept packed at the far end of _Stack until then.
    struct Waves {
        int count = 0;
        int participants = 0;                 // the team they are laid out for
        std::unique_ptr<int[]> segment;       // count + 1: ranges of _TopSupernodes
        std::unique_ptr<int[]> taskStart;     // count + 1: ranges of tasks
        std::unique_ptr<int[]> tasks;         // the tasks of each wave, largest first
        std::unique_ptr<long long[]> top;     // count: the stack's top when each wave starts
        std::unique_ptr<long long[]> root;    // _Tasks: each task's root update in _Stack
        std::unique_ptr<long long[]> packing; // _Tasks: the packing columns of each task's room
        std::unique_ptr<long long[]> slot;    // count: a participant's stack and packing columns
    };
    Waves _Waves;
};

#endif
