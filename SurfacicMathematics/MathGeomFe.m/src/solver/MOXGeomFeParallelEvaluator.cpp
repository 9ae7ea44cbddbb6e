#include "MOXGeomFeParallelEvaluator.h"

#include "MOXGeomFeElem.h"
#include "MOXGeomFeNode.h"
#include "MOXListPtrKPLVoidP.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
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
        try {
            workers[started] = std::thread(worker, started + 1);
        } catch (const std::system_error&) {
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

// Grows the work arrays for the largest batch, so that no batch lacks memory once the first
// has been evaluated.
bool MOXGeomFeParallelEvaluator::Reserve(MOXListPtrKPLVoidP& elements, int batch, Outputs outputs) {
    const int count = elements.Size();
    std::size_t nodeCount = 0, doubleCount = 0;
    for (int first = 0; first < count; first += batch) {
        std::size_t nodes = 0, doubles = 0;
        const int last = std::min(count, first + batch);
        for (int i = first; i < last && outputs != kEnergy; ++i) {
            MOXGeomFeElem* element = ElementAt(elements, i + 1);
            const std::size_t n = element != nullptr
                                      ? static_cast<std::size_t>(std::max(0, element->GetNbNodes()))
                                      : 0;
            nodes += n;
            doubles += 3 * n + (outputs == kHessian ? 9 * n * n : 0);
        }
        nodeCount = std::max(nodeCount, nodes);
        doubleCount = std::max(doubleCount, doubles);
    }
    const std::size_t size = static_cast<std::size_t>(std::min(count, batch));
    return Grow(_Results, _ResultCapacity, size) && Grow(_NodeArrays, _NodeCapacity, nodeCount) &&
           Grow(_Doubles, _DoubleCapacity, doubleCount);
}

void MOXGeomFeParallelEvaluator::PrepareBatch(MOXListPtrKPLVoidP& elements, int first, int last,
                                              Outputs outputs) {
    MOXGeomFeNode** nodes = _NodeArrays.get();
    double* values = _Doubles.get();
    for (int i = first; i < last; ++i) {
        Result& r = _Results[i - first];
        MOXGeomFeElem* element = ElementAt(elements, i + 1);
        const int n = element != nullptr ? element->GetNbNodes() : 0;
        const bool evaluated = element != nullptr && (outputs == kEnergy || n > 0);
        r = {evaluated ? element : nullptr, 0, nullptr, 0.0, nullptr, nullptr};
        if (!evaluated || outputs == kEnergy)
            continue;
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
    }
    _BatchSize = last - first;
}

void MOXGeomFeParallelEvaluator::EvaluateShare(int thread, int threads, Outputs outputs) {
    const int last = RangeStart(_BatchSize, thread + 1, threads);
    for (int s = RangeStart(_BatchSize, thread, threads); s < last; ++s) {
        Result& r = _Results[s];
        if (r.element == nullptr)
            continue;
        if (outputs == kEnergy) {
            r.element->Evaluate(&r.energy, nullptr, nullptr);
            continue;
        }
        std::fill(r.nodes, r.nodes + r.n, nullptr);
        r.element->GetNodes(r.nodes);
        r.element->Evaluate(&r.energy, r.gradient, r.hessian);
        if (r.hessian != nullptr)
            r.element->AddHessianTerm(r.hessian);
    }
}

// Statuses are set only by elements that end in a state other than 1; evaluating those again
// in list order, with their statuses released, leaves each status as a single-threaded pass
// leaves it: as the last of them in the list set it.
void MOXGeomFeParallelEvaluator::ReplayStatusWriters(MOXListPtrKPLVoidP& elements) const {
    const int count = elements.Size();
    for (int i = 1; i <= count; ++i) {
        MOXGeomFeElem* element = ElementAt(elements, i);
        if (element != nullptr && element->GetState() != 1) {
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
    if (!Reserve(elements, batch, outputs))
        return false;
    Barrier barrier(threads);
    const bool ran = RunOnThreads(threads, [&](int thread) {
        for (int first = 0; first < count; first += batch) {
            if (thread == 0)
                PrepareBatch(elements, first, std::min(count, first + batch), outputs);
            barrier.Wait();
            MOXGeomFeNode::HoldStatusWrites(true);
            EvaluateShare(thread, threads, outputs);
            MOXGeomFeNode::HoldStatusWrites(false);
            barrier.Wait();
            consume(_Results.get(), _Results.get() + _BatchSize, thread, threads, context);
            barrier.Wait();
        }
    });
    if (!ran)
        return false;
    ReplayStatusWriters(elements);
    return true;
}
