#ifndef MOXGeomFeParallelEvaluator_H
#define MOXGeomFeParallelEvaluator_H

#include <cstddef>
#include <memory>

class MOXGeomFeElem;
class MOXGeomFeNode;
class MOXListPtrKPLVoidP;

// Evaluates the elements of a list on several threads, for results that do not depend on the
// thread count. Each thread evaluates a contiguous share of a batch of elements, holding the
// node statuses that the elements set; afterwards the elements that may have set one (state
// other than 1) are evaluated again on the calling thread, in list order, so that every status
// ends as a single-threaded pass leaves it. The outputs of the elements of a batch are kept per
// element, and the caller consumes them in list order on every thread (each thread its own
// share of the targets), so every sum is formed in the order of a single-threaded pass.
class MOXGeomFeParallelEvaluator {
public:
    // What Run computes per element: the energy alone (every non-null element), or also the
    // gradient, or also the Hessian with the element's Hessian term (elements with nodes).
    enum Outputs { kEnergy = 0, kGradient = 1, kHessian = 2 };

    // The outputs of one evaluated element, valid while its batch is consumed.
    struct Result {
        MOXGeomFeElem* element;
        int n;                 // node count (0 for an element evaluated for its energy only)
        MOXGeomFeNode** nodes; // null where the element lacks one
        double energy;
        double* gradient;
        double* hessian;
    };
    // Called on every thread once the elements [first, last) of a batch are evaluated.
    using Consumer = void (*)(const Result* first, const Result* last, int thread, int threads,
                              void* context);

    MOXGeomFeParallelEvaluator() = default;
    ~MOXGeomFeParallelEvaluator();
    MOXGeomFeParallelEvaluator(const MOXGeomFeParallelEvaluator&) = delete;
    MOXGeomFeParallelEvaluator& operator=(const MOXGeomFeParallelEvaluator&) = delete;

    // Evaluates every element of `elements` on `threads` threads and hands the results to
    // `consume` batch by batch; for kEnergy, `consume` is not called and EnergyTotal() gives
    // the sum of the energies in list order. Returns false, having evaluated nothing, when memory
    // is lacking or threads cannot be started: the caller then evaluates on its own.
    bool Run(MOXListPtrKPLVoidP& elements, int threads, Outputs outputs, Consumer consume,
             void* context);
    // After a Run that returned true: whether every element of the list is valid, and whether
    // every state is positive, as a scan of the list would find them then.
    bool AllValid() const { return _AllValid; }
    bool AllPositive() const { return _AllPositive; }
    double EnergyTotal() const { return _EnergyTotal; }

    // Splits [0, count) into `parts` ranges and returns the start of range `part`.
    static int RangeStart(int count, int part, int parts) {
        return static_cast<int>(static_cast<long long>(count) * part / parts);
    }

private:
    // Where one thread keeps the node pointers, gradients and Hessians of its share.
    struct ThreadArrays {
        std::unique_ptr<MOXGeomFeNode*[]> nodes;
        std::unique_ptr<double[]> doubles;
        std::size_t nodeCapacity = 0;
        std::size_t doubleCapacity = 0;
        bool allValid = true;
        bool allPositive = true;
    };

    bool Reserve(MOXListPtrKPLVoidP& elements, int batch, int threads, Outputs outputs);
    void EvaluateShare(MOXListPtrKPLVoidP& elements, int first, int last, int thread, int threads,
                       Outputs outputs);
    void EvaluateWithDerivatives(MOXGeomFeElem* element, int n, Outputs outputs, Result& r,
                                 MOXGeomFeNode**& nodes, double*& values);
    void NoteState(MOXGeomFeElem* element, int i, bool& allValid, bool& allPositive);
    void ReplayStatusWriters(MOXListPtrKPLVoidP& elements) const;
    void SumEnergies(MOXListPtrKPLVoidP& elements);

    // The results of the batch being evaluated, and each thread's work arrays.
    std::unique_ptr<Result[]> _Results;
    std::size_t _ResultCapacity = 0;
    std::unique_ptr<ThreadArrays[]> _Threads;
    std::size_t _ThreadCapacity = 0;
    // Per element of the list: 1 when it may have set a node status (its state is not 1).
    std::unique_ptr<unsigned char[]> _StatusWriter;
    std::size_t _StatusWriterCapacity = 0;
    // The energies of a kEnergy run, per element of the list, and their sum.
    std::unique_ptr<double[]> _Energies;
    std::size_t _EnergyCapacity = 0;
    double _EnergyTotal = 0.0;
    bool _AllValid = true;
    bool _AllPositive = true;
};

#endif
