/*
 * Keeps a binary heap in which an index can be found, re-keyed or removed without a search. _Index
 * lists the queued indices in heap order, _Position is its inverse with -1 for those outside, and
 * _Key is addressed by index, not by slot. Place writes the first two together, which keeps them
 * consistent while SiftUp and SiftDown repair the order. Allocate must succeed before any other
 * method is called.
 */
#include "MOXZonIndexedHeap.h"

#include "MOXZonNothrowArray.h"

#include <algorithm>

bool MOXZonIndexedHeap::Allocate(int n) {
    _Index = MOXZonNothrowArray<int>(n);
    _Key = MOXZonNothrowArray<long long>(n);
    _Position = MOXZonNothrowArray<int>(n);
    if (!_Index || !_Key || !_Position)
        return false;
    std::fill(_Position.get(), _Position.get() + n, -1);
    std::fill(_Key.get(), _Key.get() + n, 0LL);
    _Size = 0;
    return true;
}

void MOXZonIndexedHeap::Clear() {
    for (int i = 0; i < _Size; ++i)
        _Position[_Index[i]] = -1;
    _Size = 0;
}

void MOXZonIndexedHeap::Set(int v, long long key) {
    if (_Position[v] == -1) {
        _Position[v] = _Size;
        _Index[_Size++] = v;
    }
    _Key[v] = key;
    // The new key can break the order above v or below it, not both, so at most one sift moves
    // anything.
    SiftDown(SiftUp(_Position[v]));
}

void MOXZonIndexedHeap::Raise(int v, long long amount) {
    _Key[v] += amount;
    if (_Position[v] != -1)
        SiftDown(SiftUp(_Position[v]));
}

void MOXZonIndexedHeap::Remove(int v) {
    const int i = _Position[v];
    if (i == -1)
        return;
    _Position[v] = -1;
    const int last = _Index[--_Size];
    if (i == _Size)
        return;
    // The last entry fills the hole; it may come from another branch and so belong either higher
    // or lower than slot i.
    _Index[i] = last;
    _Position[last] = i;
    SiftDown(SiftUp(i));
}

int MOXZonIndexedHeap::Pop() {
    const int top = _Index[0];
    Remove(top);
    return top;
}

int MOXZonIndexedHeap::SiftUp(int i) {
    const int v = _Index[i];
    while (i > 0 && Before(v, _Index[(i - 1) / 2])) {
        Place(i, _Index[(i - 1) / 2]);
        i = (i - 1) / 2;
    }
    Place(i, v);
    return i;
}

void MOXZonIndexedHeap::SiftDown(int i) {
    const int v = _Index[i];
    for (;;) {
        int child = 2 * i + 1;
        if (child >= _Size)
            break;
        if (child + 1 < _Size && Before(_Index[child + 1], _Index[child]))
            ++child;
        if (!Before(_Index[child], v))
            break;
        Place(i, _Index[child]);
        i = child;
    }
    Place(i, v);
}
