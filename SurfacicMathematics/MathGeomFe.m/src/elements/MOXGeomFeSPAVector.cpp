/*
 * Manages work arrays for area evaluations and one reference-counted instance shared by the
 * process. A single mutex guards the shared pointer and the counts of all instances; the array
 * contents are not covered by it.
 */
#include "MOXGeomFeSPAVector.h"

#include <mutex>
#include <new>

namespace {

std::mutex& SharedLock() {
    // A function-local static is built on first use, thread-safely, so it is ready even during
    // static initialisation.
    static std::mutex lock;
    return lock;
}

MOXGeomFeSPAVector* gShared = nullptr; // guarded by SharedLock()

// The caller must hold SharedLock().
MOXGeomFeSPAVector* SharedInstanceLocked() {
    if (gShared == nullptr)
        gShared = new (std::nothrow) MOXGeomFeSPAVector(4);
    return gShared;
}

} // namespace

MOXGeomFeSPAVector::MOXGeomFeSPAVector(int nbVertices)
    : _NbVertices(nbVertices > 0 ? nbVertices : 0) {
    // At least one entry is requested even for zero vertices.
    _Relative = new (std::nothrow) MOXMathVector[_NbVertices > 0 ? _NbVertices : 1];
    _Derivative = new (std::nothrow) MOXMathVector[_NbVertices > 0 ? 3 * _NbVertices : 1];
}

MOXGeomFeSPAVector::~MOXGeomFeSPAVector() {
    delete[] _Relative;
    delete[] _Derivative;
    _Relative = nullptr;
    _Derivative = nullptr;
    _Count = 0;
}

void MOXGeomFeSPAVector::AddRef() {
    std::lock_guard<std::mutex> guard(SharedLock());
    ++_Count;
}

void MOXGeomFeSPAVector::Release() {
    {
        std::lock_guard<std::mutex> guard(SharedLock());
        --_Count;
        if (_Count > 0)
            return;
        // Cleared under the lock, so no other thread can pick up an instance about to be deleted.
        if (gShared == this)
            gShared = nullptr;
    }
    delete this;
}

int MOXGeomFeSPAVector::GetCount() const {
    std::lock_guard<std::mutex> guard(SharedLock());
    return _Count;
}

MOXGeomFeSPAVector* GetSharedSPAVector() {
    std::lock_guard<std::mutex> guard(SharedLock());
    return SharedInstanceLocked();
}

MOXGeomFeSPAVector* AcquireSharedSPAVector() {
    std::lock_guard<std::mutex> guard(SharedLock());
    MOXGeomFeSPAVector* shared = SharedInstanceLocked();
    // Incremented directly: AddRef would lock the same non-recursive mutex again.
    if (shared != nullptr)
        ++shared->_Count;
    return shared;
}
