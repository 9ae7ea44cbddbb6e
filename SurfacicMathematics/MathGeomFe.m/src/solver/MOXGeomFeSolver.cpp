#include "MOXGeomFeSolver.h"

#include "MOXGeomFeElem.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeParallelEvaluator.h"
#include "MOXKPLOutput.h"
#include "MOXZonSkyLine.h"
#include "MOXZonSparseCholesky.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace {

// Diagonal added to the assembled Newton matrix before compression, and the first shift tried.
const double kAssemblyDiagonal = 1e-8;
const double kFirstShift = 1e-12;

template <typename T> std::unique_ptr<T[]> NewArray(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count > 0 ? count : 1]);
}

// Grows `array` to hold `count` elements (contents not kept); false when memory is lacking.
template <typename T>
bool GrowArray(std::unique_ptr<T[]>& array, std::size_t& capacity, std::size_t count) {
    if (count > capacity) {
        array.reset();
        array = NewArray<T>(count);
        capacity = array ? count : 0;
    }
    return capacity >= count;
}

MOXGeomFeNode* NodeAt(MOXListPtrKPLVoidP& list, int i) {
    return static_cast<MOXGeomFeNode*>(list[i]);
}

MOXGeomFeElem* ElementAt(MOXListPtrKPLVoidP& list, int i) {
    return static_cast<MOXGeomFeElem*>(list[i]);
}

bool IsFree(const MOXGeomFeNode* node) {
    return node != nullptr && node->_Free != 0;
}

bool AllFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Increasing sort key; a NaN difference sorts as "before", as the numbering always did.
int CompareSortKeys(void* a, void* b) {
    if (a == nullptr || b == nullptr)
        return 0;
    const double d =
        static_cast<MOXGeomFeNode*>(b)->_SortKey - static_cast<MOXGeomFeNode*>(a)->_SortKey;
    if (d < 0.0)
        return 1;
    if (d != 0.0)
        return -1;
    return 0;
}

// Work arrays of one element (node pointers, gradient, Hessian), grown as elements need and
// reused across the elements of one loop.
class ElementScratch {
public:
    // Prepares arrays for an element of n nodes; false when memory is lacking.
    bool Reserve(int n, bool withHessian) {
        const std::size_t count = static_cast<std::size_t>(n);
        const std::size_t size = 3 * count;
        // Each array grows on its own, so that one failed request costs one element only.
        return GrowArray(_Nodes, _NodeCapacity, count) &&
               GrowArray(_Gradient, _GradientCapacity, size) &&
               (!withHessian || GrowArray(_Hessian, _HessianCapacity, size * size));
    }
    // Node pointers of `element` (null where it lacks one).
    MOXGeomFeNode** LoadNodes(MOXGeomFeElem* element, int n) {
        std::fill(_Nodes.get(), _Nodes.get() + n, nullptr);
        element->GetNodes(_Nodes.get());
        return _Nodes.get();
    }
    double* Gradient() { return _Gradient.get(); }
    double* Hessian() { return _Hessian.get(); }

private:
    std::unique_ptr<MOXGeomFeNode*[]> _Nodes;
    std::unique_ptr<double[]> _Gradient;
    std::unique_ptr<double[]> _Hessian;
    std::size_t _NodeCapacity = 0;
    std::size_t _GradientCapacity = 0;
    std::size_t _HessianCapacity = 0;
};

// Calls visit(element, nodes, n) for every element that has nodes and whose work arrays could
// be obtained; `nodes` lists them, null where the element lacks one. Returns false when the
// work arrays of some element could not be obtained (that element was skipped).
template <typename Visit>
bool ForEachElementWithNodes(MOXListPtrKPLVoidP& elements, ElementScratch& scratch,
                             bool withHessian, Visit&& visit) {
    bool visitedAll = true;
    const int count = elements.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeElem* element = ElementAt(elements, i);
        if (element == nullptr)
            continue;
        const int n = element->GetNbNodes();
        if (n <= 0)
            continue;
        if (!scratch.Reserve(n, withHessian)) {
            visitedAll = false;
            continue;
        }
        visit(element, scratch.LoadNodes(element, n), n);
    }
    return visitedAll;
}

std::atomic<int> gThreadCount{1};
std::atomic<long long> gSerialLineages{0};
std::atomic<long long> gParallelEvaluations{0};

// Below this many elements an evaluation is not worth starting threads for.
const int kParallelMinElements = 1024;

// Energy (and gradient) of a batch of evaluated elements: the energies are summed on thread 0,
// and each thread adds the gradients of its own range of equations, in list order.
struct EnergyTargets {
    double total;
    double* gradient;
    int blocks;
};

void AddGradientShare(const MOXGeomFeParallelEvaluator::Result& r, double* gradient, int low,
                      int high) {
    for (int k = 0; k < r.n; ++k) {
        if (!IsFree(r.nodes[k]))
            continue;
        const int e = r.nodes[k]->_Equation;
        if (e < low || e >= high)
            continue;
        double* target = gradient + 3 * e;
        for (int c = 0; c < 3; ++c)
            target[c] += r.gradient[3 * k + c];
    }
}

void ConsumeEnergies(const MOXGeomFeParallelEvaluator::Result* first,
                     const MOXGeomFeParallelEvaluator::Result* last, int thread, int threads,
                     void* context) {
    EnergyTargets& targets = *static_cast<EnergyTargets*>(context);
    if (thread == 0)
        for (const MOXGeomFeParallelEvaluator::Result* r = first; r != last; ++r)
            if (r->element != nullptr)
                targets.total += r->energy;
    if (targets.gradient == nullptr)
        return;
    const int low = MOXGeomFeParallelEvaluator::RangeStart(targets.blocks, thread, threads);
    const int high = MOXGeomFeParallelEvaluator::RangeStart(targets.blocks, thread + 1, threads);
    for (const MOXGeomFeParallelEvaluator::Result* r = first; r != last; ++r)
        if (r->element != nullptr)
            AddGradientShare(*r, targets.gradient, low, high);
}

} // namespace

void MOXGeomFeSolver::SetThreadCount(int threads) {
    gThreadCount.store(std::max(1, std::min(threads, kMaxThreadCount)));
    // The sparse factorisations and solves share their work among the same number of threads
    // (the factoriser caps it at its own maximum).
    MOXZonSparseCholesky::SetDefaultThreadCount(gThreadCount.load());
}

int MOXGeomFeSolver::GetThreadCount() {
    return gThreadCount.load();
}

long long MOXGeomFeSolver::GetParallelEvaluationCount() {
    return gParallelEvaluations.load();
}

int MOXGeomFeSolver::ThreadsFor(int elementCount) const {
    const int threads = gThreadCount.load();
    return threads > 1 && elementCount >= kParallelMinElements ? threads : 1;
}

MOXGeomFeParallelEvaluator* MOXGeomFeSolver::Parallel() {
    if (!_Parallel)
        _Parallel.reset(new (std::nothrow) MOXGeomFeParallelEvaluator());
    return _Parallel.get();
}

MOXGeomFeSolver::MOXGeomFeSolver() : _Nodes(0), _Elements(0), _SerialLineage(++gSerialLineages) {}

MOXGeomFeSolver::~MOXGeomFeSolver() {
    DiscardFactorization();
    delete _SolverSparse;
}

int MOXGeomFeSolver::AddNode(MOXGeomFeNode* node) {
    const int failed = _Nodes.Append(node);
    _RegistrationFailed = _RegistrationFailed || failed != 0;
    if (failed == 0)
        GiveSerial(node);
    return failed;
}

// The serial numbers come from a counter of the lineage, in the order of the registrations, so
// that the same calls give the same numbers in every process.
void MOXGeomFeSolver::GiveSerial(MOXGeomFeNode* node) {
    if (node == nullptr || node->_SerialLineage == _SerialLineage)
        return;
    node->_SerialLineage = _SerialLineage;
    node->_Serial = _NextSerial++;
}

int MOXGeomFeSolver::AddElement(MOXGeomFeElem* element) {
    const int failed = _Elements.Append(element);
    _RegistrationFailed = _RegistrationFailed || failed != 0;
    return failed;
}

// ---------------------------------------------------------------------------------------------
// Numbering

int MOXGeomFeSolver::NumberEquations() {
    _NbFree = 0;
    for (int axis = 0; axis < 3; ++axis) {
        _Box[2 * axis] = 1e80;
        _Box[2 * axis + 1] = -1e80;
    }
    const int count = _Nodes.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeNode* node = NodeAt(_Nodes, i);
        if (node == nullptr || node->HasForeignAnchor())
            continue;
        for (int axis = 0; axis < 3; ++axis) {
            if (node->_Coord[axis] < _Box[2 * axis])
                _Box[2 * axis] = node->_Coord[axis];
            if (node->_Coord[axis] > _Box[2 * axis + 1])
                _Box[2 * axis + 1] = node->_Coord[axis];
        }
    }
    // The longest extent orders the equations; ties go to the later axis.
    const double ex = _Box[1] - _Box[0];
    const double ey = _Box[3] - _Box[2];
    const double ez = _Box[5] - _Box[4];
    const int axis = (ex > ey && ex > ez) ? 0 : (ey > ez ? 1 : 2);

    for (int i = 1; i <= count; ++i) {
        MOXGeomFeNode* node = NodeAt(_Nodes, i);
        if (node == nullptr)
            continue;
        if (node->_Anchor != nullptr) {
            // A normal sorts right after the position it is anchored at.
            node->_SortKey = node->_Anchor->_Coord[axis] + (node->HasForeignAnchor() ? 1e-8 : 0.0);
        } else {
            node->_SortKey = node->_Coord[axis];
        }
    }
    _Nodes.QuickSort(CompareSortKeys);

    for (int i = 1; i <= count; ++i) {
        MOXGeomFeNode* node = NodeAt(_Nodes, i);
        if (IsFree(node))
            node->_Equation = _NbFree++;
    }
    return _NbFree;
}

// ---------------------------------------------------------------------------------------------
// Energy and element queries

double MOXGeomFeSolver::ComputeEnergy(double* gradient) {
    const int nodeCount = _Nodes.Size();
    for (int i = 1; i <= nodeCount; ++i) {
        MOXGeomFeNode* node = NodeAt(_Nodes, i);
        if (node != nullptr)
            node->_Status = 1;
    }
    _StatesNoted = false;
    const int threads = ThreadsFor(_Elements.Size());
    if (threads > 1 && Parallel() != nullptr) {
        EnergyTargets targets = {0.0, gradient, _NbFree};
        if (_Parallel->Run(_Elements, threads,
                           gradient != nullptr ? MOXGeomFeParallelEvaluator::kGradient
                                               : MOXGeomFeParallelEvaluator::kEnergy,
                           ConsumeEnergies, &targets)) {
            ++gParallelEvaluations;
            _StatesNoted = true;
            _NotedAllValid = _Parallel->AllValid();
            _NotedAllPositive = _Parallel->AllPositive();
            return gradient != nullptr ? targets.total : _Parallel->EnergyTotal();
        }
    }
    ElementScratch scratch;
    double total = 0.0;
    const int elementCount = _Elements.Size();
    for (int i = 1; i <= elementCount; ++i) {
        MOXGeomFeElem* element = ElementAt(_Elements, i);
        if (element == nullptr)
            continue;
        double e = 0.0;
        if (gradient == nullptr) {
            element->Evaluate(&e, nullptr, nullptr);
            total += e;
            continue;
        }
        const int n = element->GetNbNodes();
        if (n <= 0 || !scratch.Reserve(n, false))
            continue;
        MOXGeomFeNode** nodes = scratch.LoadNodes(element, n);
        double* g = scratch.Gradient();
        element->Evaluate(&e, g, nullptr);
        for (int k = 0; k < n; ++k) {
            if (!IsFree(nodes[k]))
                continue;
            double* target = gradient + 3 * nodes[k]->_Equation;
            for (int c = 0; c < 3; ++c)
                target[c] += g[3 * k + c];
        }
        total += e;
    }
    return total;
}

int MOXGeomFeSolver::AllElementsValid() {
    const int count = _Elements.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeElem* element = ElementAt(_Elements, i);
        if (element != nullptr && element->IsValid() == 0)
            return 0;
    }
    return 1;
}

int MOXGeomFeSolver::ValidAfterEnergy() {
    return _StatesNoted ? (_NotedAllValid ? 1 : 0) : AllElementsValid();
}

int MOXGeomFeSolver::PositiveAfterEnergy() {
    return _StatesNoted ? (_NotedAllPositive ? 1 : 0) : AllStatesPositive();
}

int MOXGeomFeSolver::AllStatesPositive() {
    const int count = _Elements.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeElem* element = ElementAt(_Elements, i);
        if (element != nullptr && element->GetState() <= 0)
            return 0;
    }
    return 1;
}

void MOXGeomFeSolver::GetFreeCoords(double* x) {
    if (x == nullptr)
        return;
    const int count = _Nodes.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeNode* node = NodeAt(_Nodes, i);
        if (!IsFree(node))
            continue;
        std::copy(node->_Coord, node->_Coord + 3, x);
        x += 3;
    }
}

void MOXGeomFeSolver::SetFreeCoords(const double* x) {
    if (x == nullptr)
        return;
    const int count = _Nodes.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeNode* node = NodeAt(_Nodes, i);
        if (!IsFree(node))
            continue;
        std::copy(x, x + 3, node->_Coord);
        x += 3;
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers on plain arrays

double MOXGeomFeSolver::SymmetricFrobeniusNorm(const double* value, int nnz, const int* diag,
                                               int n) {
    if (value == nullptr || diag == nullptr)
        return 0.0;
    // Off-diagonal entries stand for two entries of the symmetric matrix.
    double s = 0.0;
    for (int k = 0; k < nnz; ++k)
        s += value[k] * value[k];
    s *= 2.0;
    for (int i = 0; i < n; ++i)
        s -= value[diag[i]] * value[diag[i]];
    return s > 0.0 ? std::sqrt(s) : 0.0;
}

double MOXGeomFeSolver::NormalizeVector(double* v, int n) {
    if (v == nullptr)
        return -1.0;
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += v[i] * v[i];
    if (s < 1e-60)
        return 0.0;
    const double length = std::sqrt(s);
    for (int i = 0; i < n; ++i)
        v[i] /= length;
    return length;
}

double MOXGeomFeSolver::MaxAbsValue(const double* v, int n) {
    if (v == nullptr)
        return -1.0;
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        largest = std::max(largest, v[i] * v[i]);
    return std::sqrt(largest);
}

// ---------------------------------------------------------------------------------------------
// Assembly and factorisation

namespace {

// A skyline factoriser has no use for the keys of the unknowns.
int FactorizeKeyed(MOXZonSkyLine& factorizer, int n, int nnz, int* rowStart, int* column,
                   double* value, const long long*&) {
    return factorizer.Factorize(n, nnz, rowStart, column, value);
}

// Keys that are not distinct (two nodes claiming one identity) are given up for plain numbers.
int FactorizeKeyed(MOXZonSparseCholesky& factorizer, int n, int nnz, int* rowStart, int* column,
                   double* value, const long long*& keys) {
    const int result = factorizer.Factorize(n, nnz, rowStart, column, value, keys);
    if (result != 3 || keys == nullptr)
        return result;
    keys = nullptr;
    return factorizer.Factorize(n, nnz, rowStart, column, value, nullptr);
}

// The Newton matrix of one assembly. Its lower triangle is assembled into dense 3 × 3 blocks,
// one per pair of coupled equation blocks (block rows in compressed form, columns increasing,
// the diagonal block last), then compressed into scalar rows. Memory grows with the number of
// couplings, not with the envelope; the compressed rows are those of the block profile: within
// the profile, an entry no element touches is exactly zero and is dropped with the others.
// Its pattern and compressed arrays are kept from one assembly to the next (of the solver, or of
// the solvers that take over its workspace), and so is the block pattern while the elements'
// equations are the same; the blocks themselves live only until the compression.
class NewtonSystem {
public:
    void Reset(int blockCount) {
        _Blocks = blockCount;
        _N = 3 * blockCount;
    }

    // Coupled block pairs of the elements' free nodes, all blocks zero; the blocks take the
    // memory that `lender` (when given) keeps for its factor. False when out of memory.
    bool BuildPattern(MOXListPtrKPLVoidP& elements, ElementScratch& scratch,
                      MOXZonSparseCholesky* lender);
    // Adds every element's energy, gradient and Hessian.
    void Assemble(MOXListPtrKPLVoidP& elements, ElementScratch& scratch, double* gradient,
                  double* energy);
    // The same on several threads; false, having assembled nothing, when the elements cannot
    // be shared out.
    bool AssembleInParallel(MOXListPtrKPLVoidP& elements, MOXGeomFeParallelEvaluator& parallel,
                            int threads, double* gradient, double* energy);
    // Adds the element blocks whose row block is in [low, high).
    void AddElementBlocks(MOXGeomFeNode** nodes, int n, const double* h, int low, int high);
    void AddToBlockDiagonal(double delta);
    // Compressed rows of the lower triangle; exact zeros are dropped, diagonals kept.
    bool Compress();
    void AddToDiagonal(double delta) {
        for (int i = 0; i < _N; ++i)
            _Value[_Diag[i]] += delta;
    }
    // Keys naming the unknowns for the sparse factoriser (null: their numbers).
    void SetUnknownKeys(const long long* keys) { _Keys = keys; }
    template <typename Factorizer> int Factorize(Factorizer& factorizer) {
        const int result = FactorizeKeyed(factorizer, _N, _Nnz, _RowStart.get(), _Column.get(),
                                          _Value.get(), _Keys);
        std::copy(_RowStartCopy.get(), _RowStartCopy.get() + _N + 1, _RowStart.get());
        return result;
    }
    double FrobeniusNorm() const {
        return MOXGeomFeSolver::SymmetricFrobeniusNorm(_Value.get(), _Nnz, _Diag.get(), _N);
    }
    MOXGeomFeSolver::CompressedSystem View() const {
        MOXGeomFeSolver::CompressedSystem view;
        view.n = _N;
        view.nnz = _Nnz;
        view.rowStart = _RowStart.get();
        view.column = _Column.get();
        view.value = _Value.get();
        view.diag = _Diag.get();
        return view;
    }

private:
    // The 9 values of the block (row block e, column block b ≤ e), row-major.
    double* Block(int e, int b) {
        const int* first = _BlockColumn.get() + _BlockRowStart[e];
        const int* last = _BlockColumn.get() + _BlockRowStart[e + 1];
        const std::size_t slot =
            static_cast<std::size_t>(std::lower_bound(first, last, b) - _BlockColumn.get());
        return _BlockValue + 9 * slot;
    }

    bool SamePatternAsBefore(MOXListPtrKPLVoidP& elements, ElementScratch& scratch, bool& complete);
    bool BuildCouplings();

    int _Blocks = 0;
    int _N = 0;
    const long long* _Keys = nullptr;
    // The equations of the free nodes of every element with nodes (−1 for the others), with
    // the block count and each element's node count, as of the last pattern built.
    std::unique_ptr<int[]> _Signature, _NextSignature;
    std::size_t _SignatureLength = 0, _SignatureCapacity = 0, _NextSignatureCapacity = 0;
    bool _PatternKnown = false;
    std::size_t _Couplings = 0;
    std::unique_ptr<std::size_t[]> _BlockRowStart;
    std::unique_ptr<int[]> _BlockColumn;
    // The blocks: their own memory, or the factoriser's.
    double* _BlockValue = nullptr;
    std::unique_ptr<double[]> _OwnBlockValue;
    std::size_t _BlockRowStartCapacity = 0, _BlockColumnCapacity = 0;
    int _Nnz = 0;
    std::unique_ptr<int[]> _RowStart;
    std::unique_ptr<int[]> _RowStartCopy;
    std::unique_ptr<int[]> _Column;
    std::unique_ptr<double[]> _Value;
    std::unique_ptr<int[]> _Diag;
    std::size_t _RowCapacity = 0, _RowCopyCapacity = 0, _ColumnCapacity = 0, _ValueCapacity = 0,
                _DiagCapacity = 0;
};

// Records the equations of every element's nodes into the next signature and compares them
// with those of the last pattern. `complete` is false when some element's work arrays could not
// be obtained.
bool NewtonSystem::SamePatternAsBefore(MOXListPtrKPLVoidP& elements, ElementScratch& scratch,
                                       bool& complete) {
    std::size_t length = 1;
    const int count = elements.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeElem* element = ElementAt(elements, i);
        if (element != nullptr)
            length += 1 + static_cast<std::size_t>(std::max(0, element->GetNbNodes()));
    }
    complete = GrowArray(_NextSignature, _NextSignatureCapacity, length);
    if (!complete)
        return false;
    std::size_t used = 0;
    _NextSignature[used++] = _Blocks;
    complete = ForEachElementWithNodes(
        elements, scratch, false, [&](MOXGeomFeElem*, MOXGeomFeNode** nodes, int n) {
            _NextSignature[used++] = n;
            for (int k = 0; k < n; ++k)
                _NextSignature[used++] = IsFree(nodes[k]) ? nodes[k]->_Equation : -1;
        });
    const bool same =
        complete && _PatternKnown && used == _SignatureLength &&
        std::equal(_NextSignature.get(), _NextSignature.get() + used, _Signature.get());
    std::swap(_Signature, _NextSignature);
    std::swap(_SignatureCapacity, _NextSignatureCapacity);
    _SignatureLength = used;
    return same;
}

bool NewtonSystem::BuildPattern(MOXListPtrKPLVoidP& elements, ElementScratch& scratch,
                                MOXZonSparseCholesky* lender) {
    bool complete = true;
    const bool same = SamePatternAsBefore(elements, scratch, complete);
    // The assembly adds every block of the elements it visits into this pattern, so an element
    // left out of it would write into the wrong blocks: the pattern is complete or fails.
    _PatternKnown = false;
    if (!complete || (!same && !BuildCouplings()))
        return false;
    // The blocks live from here to the compression only, so that they do not add to the
    // memory of the factorisation; the factor of the last assembly, which is no longer needed
    // and is refilled after the compression, holds them when it is large enough.
    const std::size_t count = 9 * _Couplings;
    _OwnBlockValue.reset();
    _BlockValue =
        lender != nullptr ? lender->LendFactorMemory(static_cast<long long>(count)) : nullptr;
    if (_BlockValue == nullptr) {
        _OwnBlockValue = NewArray<double>(count);
        _BlockValue = _OwnBlockValue.get();
    }
    if (_BlockValue == nullptr)
        return false;
    std::fill(_BlockValue, _BlockValue + count, 0.0);
    _PatternKnown = true;
    return true;
}

// The coupled block pairs, read from the signature just recorded: the pairs of each row block
// are gathered in a bucket of their own, sorted and made unique there, and followed by the
// diagonal block.
bool NewtonSystem::BuildCouplings() {
    const std::size_t blocks = static_cast<std::size_t>(_Blocks);
    auto forEachPair = [this](auto&& visit) {
        std::size_t at = 1; // after the block count
        while (at < _SignatureLength) {
            const int n = _Signature[at++];
            const int* equations = _Signature.get() + at;
            for (int j = 0; j < n; ++j) {
                if (equations[j] < 0)
                    continue;
                for (int k = 0; k < j; ++k)
                    if (equations[k] >= 0 && equations[k] != equations[j])
                        visit(std::max(equations[j], equations[k]),
                              std::min(equations[j], equations[k]));
            }
            at += static_cast<std::size_t>(n);
        }
    };
    std::unique_ptr<std::size_t[]> bucket = NewArray<std::size_t>(blocks + 1);
    if (!bucket)
        return false;
    std::fill(bucket.get(), bucket.get() + blocks + 1, 0);
    forEachPair([&](int high, int) { ++bucket[high + 1]; });
    for (std::size_t e = 0; e < blocks; ++e)
        bucket[e + 1] += bucket[e];
    std::unique_ptr<int[]> lower = NewArray<int>(bucket[blocks]);
    std::unique_ptr<std::size_t[]> cursor = NewArray<std::size_t>(blocks);
    if (!lower || !cursor)
        return false;
    std::copy(bucket.get(), bucket.get() + blocks, cursor.get());
    forEachPair([&](int high, int low) { lower[cursor[high]++] = low; });
    // cursor[e] becomes the end of row e's distinct couplings below the diagonal.
    std::size_t used = blocks;
    for (std::size_t e = 0; e < blocks; ++e) {
        int* const first = lower.get() + bucket[e];
        int* const last = lower.get() + bucket[e + 1];
        std::sort(first, last);
        cursor[e] = bucket[e] + static_cast<std::size_t>(std::unique(first, last) - first);
        used += cursor[e] - bucket[e];
    }
    if (!GrowArray(_BlockRowStart, _BlockRowStartCapacity, blocks + 1) ||
        !GrowArray(_BlockColumn, _BlockColumnCapacity, used))
        return false;
    _Couplings = used;
    std::size_t slot = 0;
    _BlockRowStart[0] = 0;
    for (std::size_t e = 0; e < blocks; ++e) {
        slot = static_cast<std::size_t>(
            std::copy(lower.get() + bucket[e], lower.get() + cursor[e], _BlockColumn.get() + slot) -
            _BlockColumn.get());
        _BlockColumn[slot++] = static_cast<int>(e);
        _BlockRowStart[e + 1] = slot;
    }
    return true;
}

void NewtonSystem::AddElementBlocks(MOXGeomFeNode** nodes, int n, const double* h, int low,
                                    int high) {
    const int size = 3 * n;
    for (int j = 0; j < n; ++j) {
        if (!IsFree(nodes[j]))
            continue;
        const int ej = nodes[j]->_Equation;
        for (int k = 0; k <= j; ++k) {
            if (!IsFree(nodes[k]))
                continue;
            const int ek = nodes[k]->_Equation;
            // The block of the larger equation number supplies the rows.
            const bool jRows = ej > ek;
            const int rowBlock = jRows ? ej : ek;
            if (rowBlock < low || rowBlock >= high)
                continue;
            const int rowNode = jRows ? j : k;
            const int columnBlock = jRows ? ek : ej;
            const int columnNode = jRows ? k : j;
            double* block = Block(rowBlock, columnBlock);
            for (int r = 0; r < 3; ++r) {
                const double* source = h + (3 * rowNode + r) * size + 3 * columnNode;
                for (int c = 0; c < 3; ++c)
                    block[3 * r + c] += source[c];
            }
        }
    }
}

void NewtonSystem::Assemble(MOXListPtrKPLVoidP& elements, ElementScratch& scratch, double* gradient,
                            double* energy) {
    ForEachElementWithNodes(elements, scratch, true,
                            [&](MOXGeomFeElem* element, MOXGeomFeNode** nodes, int n) {
                                double* g = scratch.Gradient();
                                double* h = scratch.Hessian();
                                double e = 0.0;
                                element->Evaluate(&e, g, h);
                                element->AddHessianTerm(h);
                                if (energy != nullptr)
                                    *energy += e;
                                if (gradient != nullptr) {
                                    for (int j = 0; j < n; ++j) {
                                        if (!IsFree(nodes[j]))
                                            continue;
                                        double* target = gradient + 3 * nodes[j]->_Equation;
                                        for (int c = 0; c < 3; ++c)
                                            target[c] += g[3 * j + c];
                                    }
                                }
                                AddElementBlocks(nodes, n, h, 0, _Blocks);
                            });
}

namespace {

struct AssemblyTargets {
    NewtonSystem* system;
    double* gradient;
    double* energy;
    int blocks;
};

// Thread 0 sums the energies; each thread adds the gradients and blocks of its own range of
// equation blocks, element after element in list order.
void ConsumeAssembly(const MOXGeomFeParallelEvaluator::Result* first,
                     const MOXGeomFeParallelEvaluator::Result* last, int thread, int threads,
                     void* context) {
    AssemblyTargets& targets = *static_cast<AssemblyTargets*>(context);
    if (thread == 0 && targets.energy != nullptr)
        for (const MOXGeomFeParallelEvaluator::Result* r = first; r != last; ++r)
            if (r->element != nullptr)
                *targets.energy += r->energy;
    const int low = MOXGeomFeParallelEvaluator::RangeStart(targets.blocks, thread, threads);
    const int high = MOXGeomFeParallelEvaluator::RangeStart(targets.blocks, thread + 1, threads);
    for (const MOXGeomFeParallelEvaluator::Result* r = first; r != last; ++r) {
        if (r->element == nullptr)
            continue;
        if (targets.gradient != nullptr)
            AddGradientShare(*r, targets.gradient, low, high);
        targets.system->AddElementBlocks(r->nodes, r->n, r->hessian, low, high);
    }
}

} // namespace

bool NewtonSystem::AssembleInParallel(MOXListPtrKPLVoidP& elements,
                                      MOXGeomFeParallelEvaluator& parallel, int threads,
                                      double* gradient, double* energy) {
    AssemblyTargets targets = {this, gradient, energy, _Blocks};
    return parallel.Run(elements, threads, MOXGeomFeParallelEvaluator::kHessian, ConsumeAssembly,
                        &targets);
}

void NewtonSystem::AddToBlockDiagonal(double delta) {
    for (int e = 0; e < _Blocks; ++e) {
        double* block = Block(e, e);
        for (int r = 0; r < 3; ++r)
            block[4 * r] += delta;
    }
}

bool NewtonSystem::Compress() {
    // Scalar row 3·e + r takes columns 0 … 2 of each block of block row e, and only columns
    // 0 … r of the diagonal block (the last one).
    auto forEachEntry = [this](auto&& visit) {
        for (int e = 0; e < _Blocks; ++e) {
            const std::size_t first = _BlockRowStart[e], last = _BlockRowStart[e + 1];
            for (int r = 0; r < 3; ++r) {
                for (std::size_t slot = first; slot < last; ++slot) {
                    const int b = _BlockColumn[slot];
                    const double* row = _BlockValue + 9 * slot + 3 * r;
                    const int width = b == e ? r + 1 : 3;
                    for (int c = 0; c < width; ++c) {
                        const bool diagonal = b == e && c == r;
                        if (row[c] != 0.0 || diagonal)
                            visit(3 * e + r, 3 * b + c, row[c], diagonal);
                    }
                }
            }
        }
    };
    std::size_t count = 0;
    forEachEntry([&count](int, int, double, bool) { ++count; });
    if (count > static_cast<std::size_t>(INT32_MAX))
        return false;
    const std::size_t rows = static_cast<std::size_t>(_N);
    _Nnz = static_cast<int>(count);
    if (!GrowArray(_RowStart, _RowCapacity, rows + 1) ||
        !GrowArray(_RowStartCopy, _RowCopyCapacity, rows + 1) ||
        !GrowArray(_Column, _ColumnCapacity, count) || !GrowArray(_Value, _ValueCapacity, count) ||
        !GrowArray(_Diag, _DiagCapacity, rows))
        return false;
    int k = 0;
    _RowStart[0] = 0;
    forEachEntry([this, &k](int row, int column, double value, bool diagonal) {
        _Column[k] = column + 1;
        _Value[k] = value;
        if (diagonal) {
            _Diag[row] = k;
            _RowStart[row + 1] = k + 1;
        }
        ++k;
    });
    std::copy(_RowStart.get(), _RowStart.get() + rows + 1, _RowStartCopy.get());
    _BlockValue = nullptr; // the blocks are no longer needed
    _OwnBlockValue.reset();
    return true;
}

// The inverse-iteration start vector: components sin(m·m + 1), m·m + 1 wrapping as a 32-bit
// signed integer, normalised.
void FillStartVector(double* v, int n) {
    for (int m = 0; m < n; ++m) {
        const std::uint32_t square = static_cast<std::uint32_t>(m) * static_cast<std::uint32_t>(m);
        const std::int32_t wrapped = static_cast<std::int32_t>(square + 1u);
        v[m] = std::sin(static_cast<double>(wrapped));
    }
    MOXGeomFeSolver::NormalizeVector(v, n);
}

void RoundToSinglePrecision(double* v, int n) {
    for (int m = 0; m < n; ++m)
        v[m] = static_cast<double>(static_cast<float>(v[m]));
}

const int kDegenerateInverseIteration = 4;

// Power iterations on A⁻¹ from v. Sets `length` (|A⁻¹·v| at the last iteration), `change` and
// `rate` and returns 0, or returns the failing Solve result or 4 when the iteration degenerates.
template <typename Factorizer>
int InverseIteration(Factorizer& factorizer, double* v, int n, double& length, double& change,
                     double& rate) {
    length = change = rate = 0.0;
    for (int iteration = 1; iteration <= 100; ++iteration) {
        double* x = v;
        const int solved = factorizer.Solve(n, x);
        if (solved != 0)
            return solved;
        if (x != v)
            std::copy(x, x + n, v);
        const double previous = length;
        length = MOXGeomFeSolver::NormalizeVector(v, n);
        if (length <= 0.0)
            return kDegenerateInverseIteration;
        if (iteration == 2)
            change = std::fabs(length - previous);
        if (iteration >= 3) {
            const double previousChange = change;
            change = std::fabs(length - previous);
            rate = previousChange < 1e-10 ? 0.99
                                          : std::min(0.99, std::max(0.0, change / previousChange));
            if (previous < 1e-50)
                return kDegenerateInverseIteration;
            if ((1.0 - rate) * 1e-4 > change / previous)
                break;
        }
    }
    return 0;
}

// Lowers a large convexifying shift towards `floor` above the smallest eigenvalue, estimating
// that eigenvalue by inverse iteration on the shifted matrix. Returns the factorisation result.
// What a step leaves for the next one's shift reduction when it starts warm: its final shift
// and the last vector of its inverse iteration.
struct ShiftWarmStart {
    double shift = 0.0;
    int size = 0;
    std::unique_ptr<double[]> vector;
    std::size_t capacity = 0;
};

template <typename Factorizer>
int ReduceShift(NewtonSystem& system, Factorizer& factorizer, int n, double norm, double& shift,
                ShiftWarmStart* warm) {
    std::unique_ptr<double[]> v = NewArray<double>(static_cast<std::size_t>(n));
    if (!v)
        return 0; // keep the large shift
    if (warm != nullptr && warm->size == n)
        std::copy(warm->vector.get(), warm->vector.get() + n, v.get());
    else
        FillStartVector(v.get(), n);
    double relax = 0.001;
    const double floor = std::max(200.0, 1e-12 * norm);
    int pass = 1;
    while (pass <= 6) {
        RoundToSinglePrecision(v.get(), n);
        double length = 0.0, change = 0.0, rate = 0.0;
        const int iterated = InverseIteration(factorizer, v.get(), n, length, change, rate);
        if (iterated != 0)
            return iterated;
        const double lowestEigenvalue = 1.0 / (length + 2.0 * change / (1.0 - rate));
        const double delta = floor - (1.0 - relax) * lowestEigenvalue;
        // With the warm start, a first correction within half the floor is not worth a
        // factorisation: the factorised matrix's smallest eigenvalue is already that close.
        if (warm != nullptr && pass == 1 && std::fabs(delta) <= 0.5 * floor)
            break;
        system.AddToDiagonal(delta);
        shift += delta;
        const int result = system.Factorize(factorizer);
        if (result == 0) {
            ++pass;
            if (2.0 * floor > -delta)
                break;
        } else if (result == 1) {
            // Too far: take the reduction back and retry the pass more cautiously.
            system.AddToDiagonal(-delta);
            shift -= delta;
            system.Factorize(factorizer);
            if (relax >= 0.05)
                break;
            relax *= 10.0;
        } else {
            return result;
        }
    }
    if (warm != nullptr && GrowArray(warm->vector, warm->capacity, static_cast<std::size_t>(n))) {
        std::copy(v.get(), v.get() + n, warm->vector.get());
        warm->size = n;
    }
    return 0;
}

void PrintFactorizeFailure(int result) {
    MOXKPLOutput::GetOut()
        << "MOXGeomFeSolver::LoadHessianAndGradientAndFactorize:  Erreur _SolverSkyLine->Factorize "
        << "\n";
    const char* detail = nullptr;
    switch (result) {
    case 1:
        detail = "-----------------> Negative or Null EigenValue ";
        break;
    case 2:
        detail = "-----------------> Not enough Memory ";
        break;
    case 3:
        detail = "-----------------> Invalid Input ";
        break;
    case 4:
        detail = "-----------------> Problem in  Inverse Power Method ";
        break;
    default:
        break;
    }
    if (detail != nullptr)
        MOXKPLOutput::GetOut() << detail << "\n";
}

// Tries the previous step's shift in place of the large one: 0 when H + that shift is
// positive definite (the shift stays), 1 when it is not (the diagonal is back as it was), or
// the factorisation's failure.
template <typename Factorizer>
int TryWarmShift(NewtonSystem& system, Factorizer& factorizer, double warmShift, double& shift) {
    const double delta = warmShift - shift;
    system.AddToDiagonal(delta);
    shift += delta;
    const int result = system.Factorize(factorizer);
    if (result == 1) {
        system.AddToDiagonal(-delta);
        shift -= delta;
    }
    return result;
}

// Factorises H + 1e-12·I; when it is not positive definite and a shift is permitted, shifts it
// by a bound of its largest eigenvalue and lowers that shift again by inverse iteration. With
// a warm start, the previous step's shift is tried first in place of the bound, and the
// inverse iteration starts from the previous step's last vector.
template <typename Factorizer>
int FactorizeConvexified(NewtonSystem& system, Factorizer& factorizer, int n,
                         double shiftPermission, double& shift, int& convex, ShiftWarmStart* warm) {
    shift = kFirstShift;
    system.AddToDiagonal(kFirstShift);
    int result = system.Factorize(factorizer);
    const bool convexify = result == 1 && shiftPermission >= kFirstShift;
    convex = convexify ? 0 : 1;
    if (!convexify)
        return result;
    const double norm = system.FrobeniusNorm() + 0.01;
    result = 1;
    if (warm != nullptr && warm->shift > kFirstShift && warm->shift < norm) {
        result = TryWarmShift(system, factorizer, warm->shift, shift);
        if (result != 0 && result != 1)
            return result;
    }
    if (result == 1) {
        system.AddToDiagonal(norm);
        shift += norm;
        result = system.Factorize(factorizer);
    }
    if (result == 0)
        result = ReduceShift(system, factorizer, n, norm, shift, warm);
    if (warm != nullptr)
        warm->shift = result == 0 ? shift : 0.0;
    return result;
}

std::atomic<int> gFactorizerChoice{MOXGeomFeSolver::kFactorizerBySize};
std::atomic<int> gShiftWarmStart{0};

} // namespace

// What assemblies keep from one to the next: the Newton system's arrays and block pattern, and
// the shift reduction's warm start.
struct MOXGeomFeSolver::Workspace {
    NewtonSystem system;
    ShiftWarmStart warm;
    std::unique_ptr<long long[]> keys;
    std::size_t keyCapacity = 0;
};

void MOXGeomFeSolver::SetShiftWarmStart(int on) {
    gShiftWarmStart.store(on != 0 ? 1 : 0);
}

int MOXGeomFeSolver::GetShiftWarmStart() {
    return gShiftWarmStart.load();
}

void MOXGeomFeSolver::AdoptWorkspace(MOXGeomFeSolver& previous) {
    if (&previous == this)
        return;
    previous.DiscardFactorization();
    _SerialLineage = previous._SerialLineage;
    _NextSerial = previous._NextSerial;
    previous._SerialLineage = ++gSerialLineages;
    previous._NextSerial = 1;
    if (!_Workspace)
        _Workspace = std::move(previous._Workspace);
    if (_SolverSparse == nullptr) {
        _SolverSparse = previous._SolverSparse;
        previous._SolverSparse = nullptr;
    }
}

long long MOXGeomFeSolver::GetSparseAnalysisCount() const {
    return _SolverSparse != nullptr ? _SolverSparse->GetAnalysisCount() : 0;
}

long long MOXGeomFeSolver::GetSparseOrderingCount() const {
    return _SolverSparse != nullptr ? _SolverSparse->GetOrderingCount() : 0;
}

namespace {

// First key of a node's three unknowns. A node ordered by another's coordinates (a vertex's
// normal, anchored at its position) is known by its anchor's serial, so that a normal record
// replaced between two steps keeps the keys of its vertex; any other node by its own serial.
long long KeyBase(const MOXGeomFeNode* node, long long lineage) {
    const MOXGeomFeNode* anchor = node->_Anchor;
    if (node->HasForeignAnchor() && anchor->_SerialLineage == lineage && anchor->_Serial > 0)
        return 3 * (2 * anchor->_Serial + 1);
    return 3 * (2 * node->_Serial);
}

} // namespace

// Keys of the unknowns in equation order, following the nodes through renumberings; null when
// memory is lacking (the unknowns are then known by their numbers). A node this lineage has
// not numbered yet (it was registered elsewhere since) receives a serial now.
const long long* MOXGeomFeSolver::UnknownKeys(int n) {
    Workspace& workspace = *_Workspace;
    if (!GrowArray(workspace.keys, workspace.keyCapacity, static_cast<std::size_t>(n)))
        return nullptr;
    long long* keys = workspace.keys.get();
    // Unknowns no node claims keep distinct negative keys.
    for (int i = 0; i < n; ++i)
        keys[i] = -1 - static_cast<long long>(i);
    const int count = _Nodes.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeNode* node = NodeAt(_Nodes, i);
        if (!IsFree(node) || node->_Equation < 0 || 3 * node->_Equation >= n)
            continue;
        GiveSerial(node);
        const long long base = KeyBase(node, _SerialLineage);
        for (int c = 0; c < 3; ++c)
            keys[3 * node->_Equation + c] = base + c;
    }
    return keys;
}

void MOXGeomFeSolver::SetFactorizerChoice(int choice) {
    gFactorizerChoice.store(choice);
}

int MOXGeomFeSolver::GetFactorizerChoice() {
    return gFactorizerChoice.load();
}

bool MOXGeomFeSolver::UsesSparseFactorizer(int n) {
    const int choice = gFactorizerChoice.load();
    if (choice == kFactorizerSkyline || choice == kFactorizerSparse)
        return choice == kFactorizerSparse;
    return n >= kSparseFactorizerThreshold;
}

void MOXGeomFeSolver::DiscardFactorization() {
    delete _SolverSkyLine;
    _SolverSkyLine = nullptr;
    _SparseReady = false;
}

int MOXGeomFeSolver::SolveNewtonSystem(int n, double*& x) {
    if (_SolverSkyLine != nullptr)
        return _SolverSkyLine->Solve(n, x);
    if (_SparseReady)
        return _SolverSparse->Solve(n, x);
    return 1;
}

// Small systems go to a new skyline per assembly, whose solves are the fastest there; large ones
// to the sparse factoriser, kept from one assembly to the next so that it reuses its ordering
// and symbolic analysis while the pattern stays the same.
bool MOXGeomFeSolver::PrepareFactorizer(int n) {
    DiscardFactorization();
    if (!UsesSparseFactorizer(n)) {
        delete _SolverSparse;
        _SolverSparse = nullptr;
        _SolverSkyLine = new (std::nothrow) MOXZonSkyLine();
        return _SolverSkyLine != nullptr;
    }
    if (_SolverSparse == nullptr)
        _SolverSparse = new (std::nothrow) MOXZonSparseCholesky();
    return _SolverSparse != nullptr;
}

int MOXGeomFeSolver::LoadHessianAndGradientAndFactorize(double* gradient, double* energy,
                                                        double shiftPermission, double* shiftOut) {
    if (_NbFree < 1)
        return 1;
    _Convex = 0;
    const int n = 3 * _NbFree;
    if (!PrepareFactorizer(n))
        return 2;

    if (!_Workspace)
        _Workspace.reset(new (std::nothrow) Workspace());
    if (!_Workspace) {
        DiscardFactorization();
        return 2;
    }
    ElementScratch scratch;
    NewtonSystem& system = _Workspace->system;
    system.Reset(_NbFree);
    if (!system.BuildPattern(_Elements, scratch,
                             _SolverSkyLine == nullptr ? _SolverSparse : nullptr)) {
        DiscardFactorization();
        return 2;
    }
    if (energy != nullptr)
        *energy = 0.0;
    if (gradient != nullptr)
        std::fill(gradient, gradient + n, 0.0);
    const int threads = ThreadsFor(_Elements.Size());
    if (threads > 1 && Parallel() != nullptr &&
        system.AssembleInParallel(_Elements, *_Parallel, threads, gradient, energy))
        ++gParallelEvaluations;
    else
        system.Assemble(_Elements, scratch, gradient, energy);
    system.AddToBlockDiagonal(kAssemblyDiagonal);
    if (!system.Compress()) {
        DiscardFactorization();
        return 2;
    }
    if (_InspectSystem != nullptr)
        _InspectSystem(system.View(), _InspectContext);
    system.SetUnknownKeys(_SolverSkyLine == nullptr ? UnknownKeys(n) : nullptr);

    double shift = kFirstShift;
    ShiftWarmStart* warm = gShiftWarmStart.load() != 0 ? &_Workspace->warm : nullptr;
    const int result =
        _SolverSkyLine == nullptr
            ? FactorizeConvexified(system, *_SolverSparse, n, shiftPermission, shift, _Convex, warm)
            : FactorizeConvexified(system, *_SolverSkyLine, n, shiftPermission, shift, _Convex,
                                   warm);
    _SparseReady = _SolverSkyLine == nullptr && result == 0;
    if (shiftOut != nullptr)
        *shiftOut = shift;
    if (result != 0) {
        PrintFactorizeFailure(result);
        DiscardFactorization();
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Newton step

namespace {

const int kInvalidStart = 101;
const int kNegligibleDirection = 103;
const int kRoseAllValid = 11;
const int kRoseSomeInvalid = 111;
const int kBecameUnacceptable = 102;

// Work vectors of one step, 3·N doubles each.
struct StepVectors {
    std::unique_ptr<double[]> start, trial, gradient, direction;
    explicit StepVectors(std::size_t n)
        : start(NewArray<double>(n)), trial(NewArray<double>(n)), gradient(NewArray<double>(n)),
          direction(NewArray<double>(n)) {}
    bool Valid() const { return start && trial && gradient && direction; }
};

} // namespace

int MOXGeomFeSolver::Backtrack(double objectiveLength, int levelLimit) {
    if (_StepCount == 0) {
        if (NumberEquations() == 0)
            return 1;
        _StepCount = 1;
    }
    const int result = OneStep(objectiveLength, 0, levelLimit);
    if (result != 0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeSolver::Backtrack : error code de OneStep = " << result
                               << "\n";
        return result;
    }
    ++_StepCount;
    return 0;
}

// Moves the free nodes to start − t·direction and returns the energy there.
double MOXGeomFeSolver::EnergyAlong(const double* start, const double* direction, double t,
                                    double* trial, int n) {
    for (int i = 0; i < n; ++i)
        trial[i] = start[i] - t * direction[i];
    SetFreeCoords(trial);
    return ComputeEnergy(nullptr);
}

// Golden-section refinement of an accepted trial at factor t over [0, bracket·t]. Leaves the
// coordinates at the last point evaluated and returns its energy (`acceptedEnergy` when the
// bracket is already narrow). Non-finite energies compare as +∞.
double MOXGeomFeSolver::RefineByGoldenSection(const double* start, const double* direction,
                                              double t, double bracket, double scale,
                                              double acceptedEnergy, double* trial, int n) {
    const double phi = (std::sqrt(5.0) + 1.0) / 2.0;
    double a = 0.0;
    double b = bracket * t;
    double x1 = a + (2.0 - phi) * (b - a);
    double x2 = a + (phi - 1.0) * (b - a);
    bool have1 = false, have2 = false;
    double f1 = 0.0, f2 = 0.0;
    double last = acceptedEnergy;
    auto evaluate = [&](double x) {
        last = EnergyAlong(start, direction, x, trial, n);
        return std::isfinite(last) ? last : HUGE_VAL;
    };
    // In floating point the bracket stops shrinking once it is a few ulps of its ends wide;
    // a bracket that did not shrink ends the refinement even if it is still wider than 1e-4.
    double width = HUGE_VAL;
    while ((b - a) * scale > 1e-4 && b - a < width) {
        width = b - a;
        if (!have2) {
            f2 = evaluate(x2);
            have2 = true;
        }
        if (!have1) {
            f1 = evaluate(x1);
            have1 = true;
        }
        if (f2 >= f1) {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = a + (2.0 - phi) * (b - a);
            have1 = false;
        } else {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + (phi - 1.0) * (b - a);
            have2 = false;
        }
    }
    return last;
}

// Halving line search from the start coordinates along −direction with first factor t. On
// success (0) the coordinates are at the refined point, whose energy `reached` receives;
// otherwise returns the code of the last trial.
int MOXGeomFeSolver::SearchLine(const double* start, const double* direction, double t, double tmin,
                                double energyRef, double scale, bool strict, double* trial, int n,
                                double& reached) {
    int result = 0;
    int previousTrial = 0;
    while (t > tmin) {
        const double e = EnergyAlong(start, direction, t, trial, n);
        // A non-finite energy counts as a rise.
        if (!(e - energyRef <= 0.0)) {
            result = ValidAfterEnergy() ? kRoseAllValid : kRoseSomeInvalid;
        } else if (!(strict ? PositiveAfterEnergy() : ValidAfterEnergy())) {
            result = kBecameUnacceptable;
        } else {
            const double bracket = previousTrial == kRoseAllValid ? 2.0 : 1.0;
            const double refined =
                RefineByGoldenSection(start, direction, t, bracket, scale, e, trial, n);
            // Back to the accepted trial when the refinement ended on a non-finite energy.
            reached = std::isfinite(refined) ? refined : EnergyAlong(start, direction, t, trial, n);
            return 0;
        }
        previousTrial = result;
        t /= 2.0;
    }
    return result;
}

int MOXGeomFeSolver::OneStep(double objectiveLength, int level, int levelLimit) {
    if (level >= levelLimit)
        return 0;
    const int n = 3 * _NbFree;
    if (n <= 0)
        return 1;
    StepVectors work(static_cast<std::size_t>(n));
    if (!work.Valid())
        return 1;
    double* x0 = work.start.get();
    double* trial = work.trial.get();
    double* g = work.gradient.get();
    double* d = work.direction.get();

    // The energy refreshes every element state before validity is read. A start whose energy
    // is not finite is as unusable as an invalid element.
    const double energyBefore = ComputeEnergy(nullptr);
    if (!ValidAfterEnergy() || !std::isfinite(energyBefore)) {
        MOXKPLOutput::GetOut() << "MOXGeomFeSolver::OneStep Etat invalide avant iteration !! "
                               << "\n";
        return kInvalidStart;
    }
    const bool strict = PositiveAfterEnergy() != 0;
    GetFreeCoords(x0);
    double energyStart = 0.0;
    double shift = 1.0;
    int result = LoadHessianAndGradientAndFactorize(g, &energyStart, 1e12, &shift);
    _Shift = shift;
    if (!HasFactorization() || result != 0) {
        MOXKPLOutput::GetOut()
            << "MOXGeomFeSolver::OneStep Echec LoadHessianAndGradientAndFactorize "
            << "\n";
        return result;
    }
    if (!std::isfinite(energyStart) || !AllFinite(g, n)) {
        MOXKPLOutput::GetOut() << "MOXGeomFeSolver::OneStep Etat invalide avant iteration !! "
                               << "\n";
        return kInvalidStart;
    }

    // A convexified matrix serves up to five sub-steps.
    const int attempts = shift > kFirstShift ? 5 : 1;
    double energyRef = energyStart;
    double reached = 0.0;
    for (int k = 0; k < attempts && result == 0; ++k) {
        if (k > 0) {
            std::fill(g, g + n, 0.0);
            energyRef = ComputeEnergy(g);
            GetFreeCoords(x0);
        }
        std::copy(g, g + n, d);
        double* solution = d;
        const int solved = SolveNewtonSystem(n, solution);
        if (solved != 0)
            return solved;
        if (solution != d)
            std::copy(solution, solution + n, d);
        const double largest = MaxAbsValue(d, n);
        if (largest < 1e-10)
            return kNegligibleDirection;
        // Shifted: the first trial moves a coordinate by a quarter of the objective length.
        // Convex: the first trial is twice the Newton step, the second the Newton step.
        const double t = _Convex == 0 ? 0.25 * objectiveLength / largest : 2.0;
        const double tmin = t * (k == 0 ? 1e-8 : 0.01);
        result = SearchLine(x0, d, t, tmin, energyRef, largest, strict, trial, n, reached);
    }

    if (attempts > 1) {
        if (result != 0)
            SetFreeCoords(x0); // absorbed: back to the start of the failing sub-step
    } else if (result != 0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeSolver::OneStep ----------> OneStep level " << level
                               << " failed !! "
                               << "\n";
        SetFreeCoords(x0);
        return result;
    }
    // A successful search left the coordinates and the states at the point it evaluated last.
    const double energyEnd = result == 0 ? reached : ComputeEnergy(nullptr);
    _Energy = energyEnd;
    // From a zero energy there is no relative decrease to measure.
    _EnergyVariation = energyStart != 0.0 ? (energyStart - energyEnd) / energyStart : 0.0;
    return 0;
}
