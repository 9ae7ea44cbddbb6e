#ifndef MOXZonIndexedHeap_H
#define MOXZonIndexedHeap_H

#include <memory>

// Max-heap of the indices 0 … n−1 keyed by long long values, each index at most once, ties to
// the lower index. The order is total, so the top depends only on the queued indices and their
// keys, never on the history of the heap: orderings built on it are deterministic. Keys are
// kept for indices outside the heap too, so that a key may be raised before the index is queued.
class MOXZonIndexedHeap {
public:
    // False when memory is lacking.
    bool Allocate(int n);
    void Clear();
    bool Empty() const { return _Size == 0; }
    int Size() const { return _Size; }
    int Top() const { return _Index[0]; }
    long long TopKey() const { return _Key[_Index[0]]; }
    bool Contains(int v) const { return _Position[v] != -1; }
    long long Key(int v) const { return _Key[v]; }
    // Sets v's key without queuing v; v must not be queued.
    void SetKeyOnly(int v, long long key) { _Key[v] = key; }
    // Queues v with `key`, or moves it to its new place when it is queued already.
    void Set(int v, long long key);
    // Adds `amount` to v's key, keeping the heap in order when v is queued.
    void Raise(int v, long long amount);
    // Queues v with the key it has.
    void Push(int v) { Set(v, _Key[v]); }
    void Remove(int v);
    int Pop();

private:
    bool Before(int a, int b) const { return _Key[a] > _Key[b] || (_Key[a] == _Key[b] && a < b); }
    void Place(int i, int v) {
        _Index[i] = v;
        _Position[v] = i;
    }
    int SiftUp(int i);
    void SiftDown(int i);

    std::unique_ptr<int[]> _Index;
    std::unique_ptr<long long[]> _Key;
    std::unique_ptr<int[]> _Position;
    int _Size = 0;
};

#endif
