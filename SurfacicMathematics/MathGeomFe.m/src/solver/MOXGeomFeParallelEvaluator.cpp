#include "MOXGeomFeParallelEvaluator.h"

#include "MOXGeomFeElem.h"
#include "MOXGeomFeNode.h"
#include "MOXListPtrKPLVoidP.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Elements per batch when their gradients (and Hessians) are kept until consumed.
const int kGradientBatch = 16384;
const int kHessianBatch = 4096;

MOXGeomFeElem* ElementAt(MOXListPtrKPLVoidP& list, int i) {
    return static_cast<MOXGeomFeElem*>(list[i]);
}

template <typename T> std::unique_ptr<T[]> NewArray(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count > 0 ? count : 1]);
}

template <typename T>
bool Grow(std::unique_ptr<T[]>& array, std::size_t& capacity, std::size_t count) {
    if (count > capacity) {
        array.reset();
        array = NewArray<T>(count);
        capacity = array ? count : 0;
    }
    return capacity >= count;
}

class Barrier {
public:
    explicit Barrier(int count) : _Count(count) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(_Mutex);
        const long long generation = _Generation;
        if (++_Waiting == _Count) {
            _Waiting = 0;
            ++_Generation;
            _Released.notify_all();
            return;
        }
        _Released.wait(lock, [&] { return _Generation != generation; });
    }

private:
    std::mutex _Mutex;
    std::condition_variable _Released;
    int _Count;
    int _Waiting = 0;
    long long _Generation = 0;
};

// Starts threads 1 … threads − 1 on body(thread), runs body(0) on the caller and joins them.
// Returns false, having run nothing, when a thread cannot be started.
template <typename Body> bool RunOnThreads(int threads, Body&& body) {
    std::unique_ptr<std::thread[]> workers = NewArray<std::thread>(threads - 1);
    if (!workers)
        return false;
    std::mutex mutex;
    std::condition_variable changed;
    int state = 0; // 0 waiting, 1 go, 2 abandon
    auto worker = [&](int thread) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return state != 0; });
            if (state == 2)
                return;
        }
        body(thread);
    };
    int started = 0;
    bool ok = true;
    for (; started < threads - 1; ++started) {
        // A thread that cannot be started (no resources, no memory) makes the caller evaluate
        // on its own; nothing escapes from here.
        try {
            workers[started] = std::thread(worker, started + 1);
        } catch (...) {
            ok = false;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = ok ? 1 : 2;
    }
    changed.notify_all();
    if (ok)
        body(0);
    for (int i = 0; i < started; ++i)
        workers[i].join();
    return ok;
}

} // namespace

MOXGeomFeParallelEvaluator::~MOXGeomFeParallelEvaluator() = default;

// Grows the results for a batch and each thread's work arrays for its largest share, so that
// no batch lacks memory once the first has been evaluated.
bool MOXGeomFeParallelEvaluator::Reserve(MOXListPtrKPLVoidP& elements, int batch, int threads,
                                         Outputs outputs) {
    const int count = elements.Size();
    std::size_t nodeCount = 0, doubleCount = 0;
    for (int first = 0; first < count && outputs != kEnergy; first += batch) {
        const int size = std::min(count, first + batch) - first;
        for (int thread = 0; thread < threads; ++thread) {
            std::size_t nodes = 0, doubles = 0;
            const int last = first + RangeStart(size, thread + 1, threads);
            for (int i = first + RangeStart(size, thread, threads); i < last; ++i) {
                MOXGeomFeElem* element = ElementAt(elements, i + 1);
                const std::size_t n =
                    element != nullptr
                        ? static_cast<std::size_t>(std::max(0, element->GetNbNodes()))
                        : 0;
                nodes += n;
                doubles += 3 * n + (outputs == kHessian ? 9 * n * n : 0);
            }
            nodeCount = std::max(nodeCount, nodes);
            doubleCount = std::max(doubleCount, doubles);
        }
    }
    const bool energies = outputs == kEnergy;
    if (!(energies ? Grow(_Energies, _EnergyCapacity, static_cast<std::size_t>(count))
                   : Grow(_Results, _ResultCapacity,
                          static_cast<std::size_t>(std::min(count, batch)))) ||
        !Grow(_Threads, _ThreadCapacity, static_cast<std::size_t>(threads)) ||
        !Grow(_StatusWriter, _StatusWriterCapacity, static_cast<std::size_t>(count)))
        return false;
    for (int thread = 0; thread < threads; ++thread) {
        ThreadArrays& arrays = _Threads[thread];
        if (!Grow(arrays.nodes, arrays.nodeCapacity, nodeCount) ||
            !Grow(arrays.doubles, arrays.doubleCapacity, doubleCount))
            return false;
    }
    return true;
}

// Lays out and evaluates the thread's share of the batch [first, last).
void MOXGeomFeParallelEvaluator::EvaluateShare(MOXListPtrKPLVoidP& elements, int first, int last,
                                               int thread, int threads, Outputs outputs) {
    const int size = last - first;
    MOXGeomFeNode** nodes = _Threads[thread].nodes.get();
    double* values = _Threads[thread].doubles.get();
    bool allValid = true, allPositive = true;
    const int shareEnd = first + RangeStart(size, thread + 1, threads);
    for (int i = first + RangeStart(size, thread, threads); i < shareEnd; ++i) {
        MOXGeomFeElem* element = ElementAt(elements, i + 1);
        if (outputs == kEnergy) {
            // Energies alone are kept in a compact array, summed in list order afterwards.
            _Energies[i] = 0.0;
            if (element != nullptr)
                element->Evaluate(&_Energies[i], nullptr, nullptr);
        } else {
            Result& r = _Results[i - first];
            const int n = element != nullptr ? element->GetNbNodes() : 0;
            r = {n > 0 ? element : nullptr, 0, nullptr, 0.0, nullptr, nullptr};
            if (n > 0)
                EvaluateWithDerivatives(element, n, outputs, r, nodes, values);
        }
        NoteState(element, i, allValid, allPositive);
    }
    ThreadArrays& arrays = _Threads[thread];
    arrays.allValid = arrays.allValid && allValid;
    arrays.allPositive = arrays.allPositive && allPositive;
}

// Lays out the element's node pointers, gradient (and Hessian) in the thread's arrays, from
// `nodes` and `values` on, and evaluates it.
void MOXGeomFeParallelEvaluator::EvaluateWithDerivatives(MOXGeomFeElem* element, int n,
                                                         Outputs outputs, Result& r,
                                                         MOXGeomFeNode**& nodes, double*& values) {
    const std::size_t size3 = 3 * static_cast<std::size_t>(n);
    r.n = n;
    r.nodes = nodes;
    r.gradient = values;
    nodes += n;
    values += size3;
    if (outputs == kHessian) {
        r.hessian = values;
        values += size3 * size3;
    }
    std::fill(r.nodes, r.nodes + n, nullptr);
    element->GetNodes(r.nodes);
    element->Evaluate(&r.energy, r.gradient, r.hessian);
    if (r.hessian != nullptr)
        element->AddHessianTerm(r.hessian);
}

// What the scans after a single-threaded pass would read of the element's state, noted while
// the element is at hand: whether it may have set a status, whether it is valid and positive.
void MOXGeomFeParallelEvaluator::NoteState(MOXGeomFeElem* element, int i, bool& allValid,
                                           bool& allPositive) {
    const int state = element != nullptr ? element->GetState() : 1;
    _StatusWriter[i] = state != 1 ? 1 : 0;
    if (element == nullptr)
        return;
    allPositive = allPositive && state > 0;
    allValid = allValid && element->IsValid() != 0;
}

void MOXGeomFeParallelEvaluator::SumEnergies(MOXListPtrKPLVoidP& elements) {
    const int count = elements.Size();
    _EnergyTotal = 0.0;
    for (int i = 0; i < count; ++i)
        if (ElementAt(elements, i + 1) != nullptr)
            _EnergyTotal += _Energies[i];
}

// Statuses are set only by elements that end in a state other than 1; evaluating those again
// in list order, with their statuses released, leaves each status as a single-threaded pass
// leaves it: as the last of them in the list set it.
void MOXGeomFeParallelEvaluator::ReplayStatusWriters(MOXListPtrKPLVoidP& elements) const {
    const int count = elements.Size();
    for (int i = 0; i < count; ++i) {
        MOXGeomFeElem* element = _StatusWriter[i] != 0 ? ElementAt(elements, i + 1) : nullptr;
        if (element != nullptr) {
            double energy = 0.0;
            element->Evaluate(&energy, nullptr, nullptr);
        }
    }
}

bool MOXGeomFeParallelEvaluator::Run(MOXListPtrKPLVoidP& elements, int threads, Outputs outputs,
                                     Consumer consume, void* context) {
    const int count = elements.Size();
    if (threads < 2 || count < 1)
        return false;
    const int batch =
        outputs == kEnergy ? count : (outputs == kHessian ? kHessianBatch : kGradientBatch);
    if (!Reserve(elements, batch, threads, outputs))
        return false;
    for (int thread = 0; thread < threads; ++thread)
        _Threads[thread].allValid = _Threads[thread].allPositive = true;
    Barrier barrier(threads);
    const bool ran = RunOnThreads(threads, [&](int thread) {
        for (int first = 0; first < count; first += batch) {
            const int last = std::min(count, first + batch);
            MOXGeomFeNode::HoldStatusWrites(true);
            EvaluateShare(elements, first, last, thread, threads, outputs);
            MOXGeomFeNode::HoldStatusWrites(false);
            if (outputs == kEnergy)
                continue;
            barrier.Wait();
            consume(_Results.get(), _Results.get() + (last - first), thread, threads, context);
            barrier.Wait();
        }
    });
    if (!ran)
        return false;
    if (outputs == kEnergy)
        SumEnergies(elements);
    ReplayStatusWriters(elements);
    _AllValid = _AllPositive = true;
    for (int thread = 0; thread < threads; ++thread) {
        _AllValid = _AllValid && _Threads[thread].allValid;
        _AllPositive = _AllPositive && _Threads[thread].allPositive;
    }
    return true;
}
