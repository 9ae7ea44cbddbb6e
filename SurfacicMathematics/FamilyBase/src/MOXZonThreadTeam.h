#ifndef MOXZonThreadTeam_H
#define MOXZonThreadTeam_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Worker threads that run the tasks of one call together with the calling thread. The tasks of
// a call are numbered; which participant runs which task is left to chance, so callers make
// each task's result independent of that (every task writes its own outputs).
class MOXZonThreadTeam {
public:
    MOXZonThreadTeam() = default;
    ~MOXZonThreadTeam();
    MOXZonThreadTeam(const MOXZonThreadTeam&) = delete;
    MOXZonThreadTeam& operator=(const MOXZonThreadTeam&) = delete;

    // Makes a team of `participants` (the caller included, at least 1); threads that cannot be
    // started leave a smaller team. Returns the size obtained.
    int Resize(int participants);
    int Size() const { return _Workers + 1; }

    // Runs task(index, participant) for every index of [0, count), participant in [0, Size()),
    // and returns when all have run. The caller is participant 0.
    template <class Task> void Run(int count, Task& task) { RunErased(count, &Call<Task>, &task); }

private:
    template <class Task> static void Call(void* task, int index, int participant) {
        (*static_cast<Task*>(task))(index, participant);
    }
    void RunErased(int count, void (*call)(void*, int, int), void* context);
    void Stop();
    void Work(int participant, long long seen);
    void Drain(int participant);

    std::unique_ptr<std::thread[]> _Threads;
    int _Workers = 0;
    std::mutex _Mutex;
    std::condition_variable _Start;
    std::condition_variable _Done;
    long long _Generation = 0;
    bool _Stopping = false;
    int _Busy = 0;
    void (*_Call)(void*, int, int) = nullptr;
    void* _Context = nullptr;
    int _Count = 0;
    std::atomic<int> _Next{0};
};

#endif
