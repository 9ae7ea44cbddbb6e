/*
 * Shares the indexed tasks of one call between waiting worker threads and the caller. RunErased
 * publishes the call under the mutex and raises the generation, which wakes the workers; all
 * participants then draw indices from one atomic counter. Resize and RunErased must not overlap,
 * since Resize joins and replaces the threads.
 */
#include "MOXZonThreadTeam.h"

#include <new>

MOXZonThreadTeam::~MOXZonThreadTeam() {
    Stop();
}

int MOXZonThreadTeam::Resize(int participants) {
    const int workers = participants > 1 ? participants - 1 : 0;
    if (workers == _Workers)
        return Size();
    Stop();
    if (workers == 0)
        return Size();
    _Threads.reset(new (std::nothrow) std::thread[workers]);
    if (!_Threads)
        return Size();
    for (int w = 0; w < workers; ++w) {
        try {
            _Threads[w] = std::thread(&MOXZonThreadTeam::Work, this, w + 1, _Generation);
        } catch (...) { // no thread or no memory for it: a smaller team
            break;
        }
        // Counts only threads that started, so Stop joins no empty slot.
        _Workers = w + 1;
    }
    return Size();
}

void MOXZonThreadTeam::Stop() {
    {
        std::lock_guard<std::mutex> lock(_Mutex);
        _Stopping = true;
    }
    _Start.notify_all();
    for (int w = 0; w < _Workers; ++w)
        _Threads[w].join();
    _Threads.reset();
    _Workers = 0;
    std::lock_guard<std::mutex> lock(_Mutex);
    // Cleared after the joins; otherwise workers started by a later Resize would exit at once.
    _Stopping = false;
}

void MOXZonThreadTeam::RunErased(int count, void (*call)(void*, int, int), void* context) {
    if (count <= 0)
        return;
    if (_Workers == 0 || count == 1) {
        for (int i = 0; i < count; ++i)
            call(context, i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_Mutex);
        _Call = call;
        _Context = context;
        _Count = count;
        _Next.store(0);
        // Counts every worker, even one that will find no index left, so the wait below ends only
        // once none can still read this call's fields.
        _Busy = _Workers;
        ++_Generation;
    }
    _Start.notify_all();
    Drain(0);
    std::unique_lock<std::mutex> lock(_Mutex);
    _Done.wait(lock, [this] { return _Busy == 0; });
}

// `seen` is the generation at the thread's start: a call made before the thread first takes
// the lock is still waiting for it.
void MOXZonThreadTeam::Work(int participant, long long seen) {
    std::unique_lock<std::mutex> lock(_Mutex);
    for (;;) {
        _Start.wait(lock, [&] { return _Stopping || _Generation != seen; });
        if (_Stopping)
            return;
        seen = _Generation;
        lock.unlock();
        Drain(participant);
        lock.lock();
        if (--_Busy == 0)
            _Done.notify_one();
    }
}

void MOXZonThreadTeam::Drain(int participant) {
    // Each participant overshoots once: 3 tasks and 3 participants leave _Next at 6.
    for (int i = _Next.fetch_add(1); i < _Count; i = _Next.fetch_add(1))
        _Call(_Context, i, participant);
}
