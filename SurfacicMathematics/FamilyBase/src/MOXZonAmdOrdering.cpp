#include "MOXZonAmdOrdering.h"

#include "MOXZonNothrowArray.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

enum NodeStatus : signed char { Variable = 0, Element = 1, Gone = 2, SetAside = 3 };

// The quotient graph of the elimination. A variable's list holds first its elements (elen of
// them), then its variable neighbours; an element's list holds its variables. All lists live in
// one workspace that is compacted when a new element does not fit at its end. Weights count
// merged variables, so degrees are in original nodes.
class QuotientGraph {
public:
    int Build(int n, const long long* adjacencyStart, const int* adjacent, int* order);
    int Run();

private:
    int AllocateArrays(long long capacity);
    bool IsDense(int degree) const { return degree > _DenseThreshold; }
    void InsertIntoDegreeList(int i, int degree);
    void RemoveFromDegreeList(int i);
    int SelectPivot();
    int EliminatePivot(int p);
    long long BoundOfNewElement(int p) const;
    int EnsureSpace(long long needed);
    void Compact();
    void AddToNewElement(int i, int& degme);
    void MeasureElementsOutsideNewElement(long long start);
    void UpdateVariables(int p, long long start, int& degme);
    void MergeIndistinguishableVariables(long long start);
    void MergeBucket(int first);
    bool SameLists(int a, int b);
    void FinalizeVariables(int p, long long start, int degme);
    void Emit(int i);
    void NextMarkTag();

    int _N = 0;
    int _Active = 0;
    int _Eliminated = 0;
    int _DenseThreshold = 0;
    int _MinDegree = 0;
    int _Emitted = 0;
    int* _Order = nullptr;
    long long _Capacity = 0;
    long long _Free = 0;
    long long _Wflg = 1;
    int _MarkTag = 0;
    std::unique_ptr<int[]> _Iw;
    std::unique_ptr<long long[]> _Pe;
    std::unique_ptr<int[]> _Len;
    std::unique_ptr<int[]> _Elen;
    std::unique_ptr<int[]> _Nv; // weight; negative while in the new element, 0 once merged
    std::unique_ptr<int[]> _Degree;
    std::unique_ptr<signed char[]> _Status;
    std::unique_ptr<long long[]> _W; // |Le \ Lp| + _Wflg for the elements met in this step
    std::unique_ptr<int[]> _Head;
    std::unique_ptr<int[]> _Next;
    std::unique_ptr<int[]> _Last;
    std::unique_ptr<int[]> _MemberNext;
    std::unique_ptr<int[]> _MemberTail;
    std::unique_ptr<int[]> _HashHead;
    std::unique_ptr<int[]> _HashNext;
    std::unique_ptr<unsigned long long[]> _Hash;
    std::unique_ptr<int[]> _Mark;
};

int QuotientGraph::AllocateArrays(long long capacity) {
    const long long n = _N;
    _Iw = MOXZonNothrowArray<int>(capacity);
    _Pe = MOXZonNothrowArray<long long>(n);
    _Len = MOXZonNothrowArray<int>(n);
    _Elen = MOXZonNothrowArray<int>(n);
    _Nv = MOXZonNothrowArray<int>(n);
    _Degree = MOXZonNothrowArray<int>(n);
    _Status = MOXZonNothrowArray<signed char>(n);
    _W = MOXZonNothrowArray<long long>(n);
    _Head = MOXZonNothrowArray<int>(n + 1);
    _Next = MOXZonNothrowArray<int>(n);
    _Last = MOXZonNothrowArray<int>(n);
    _MemberNext = MOXZonNothrowArray<int>(n);
    _MemberTail = MOXZonNothrowArray<int>(n);
    _HashHead = MOXZonNothrowArray<int>(n);
    _HashNext = MOXZonNothrowArray<int>(n);
    _Hash = MOXZonNothrowArray<unsigned long long>(n);
    _Mark = MOXZonNothrowArray<int>(n);
    const bool ok = _Iw && _Pe && _Len && _Elen && _Nv && _Degree && _Status && _W && _Head &&
                    _Next && _Last && _MemberNext && _MemberTail && _HashHead && _HashNext &&
                    _Hash && _Mark;
    return ok ? 0 : 2;
}

int QuotientGraph::Build(int n, const long long* adjacencyStart, const int* adjacent, int* order) {
    _N = n;
    _Order = order;
    _DenseThreshold = std::max(16, static_cast<int>(10.0 * std::sqrt(static_cast<double>(n))));
    // Edges to dense nodes are left out; the workspace gets room for one more copy of the lists.
    long long kept = 0;
    for (int i = 0; i < n; ++i) {
        const int degree = static_cast<int>(adjacencyStart[i + 1] - adjacencyStart[i]);
        if (IsDense(degree))
            continue;
        for (long long k = adjacencyStart[i]; k < adjacencyStart[i + 1]; ++k) {
            const int j = adjacent[k];
            if (!IsDense(static_cast<int>(adjacencyStart[j + 1] - adjacencyStart[j])))
                ++kept;
        }
    }
    _Capacity = 2 * kept + n + 1;
    if (AllocateArrays(_Capacity) != 0)
        return 2;
    std::fill(_Head.get(), _Head.get() + n + 1, -1);
    std::fill(_HashHead.get(), _HashHead.get() + n, -1);
    std::fill(_W.get(), _W.get() + n, 0);
    std::fill(_Mark.get(), _Mark.get() + n, 0);
    _Free = 0;
    _Active = 0;
    for (int i = 0; i < n; ++i) {
        const int degree = static_cast<int>(adjacencyStart[i + 1] - adjacencyStart[i]);
        _Pe[i] = _Free;
        _Elen[i] = 0;
        _Nv[i] = 1;
        _MemberNext[i] = -1;
        _MemberTail[i] = i;
        if (IsDense(degree)) {
            _Status[i] = SetAside;
            _Len[i] = 0;
            continue;
        }
        ++_Active;
        _Status[i] = Variable;
        for (long long k = adjacencyStart[i]; k < adjacencyStart[i + 1]; ++k) {
            const int j = adjacent[k];
            if (!IsDense(static_cast<int>(adjacencyStart[j + 1] - adjacencyStart[j])))
                _Iw[_Free++] = j;
        }
        _Len[i] = static_cast<int>(_Free - _Pe[i]);
        _Degree[i] = _Len[i];
        InsertIntoDegreeList(i, _Degree[i]);
    }
    return 0;
}

int QuotientGraph::Run() {
    _Eliminated = 0;
    _Emitted = 0;
    _MinDegree = 0;
    while (_Eliminated < _Active) {
        if (EliminatePivot(SelectPivot()) != 0)
            return 2;
    }
    // Dense nodes last, in their given order.
    for (int i = 0; i < _N; ++i)
        if (_Status[i] == SetAside)
            _Order[_Emitted++] = i;
    return 0;
}

void QuotientGraph::InsertIntoDegreeList(int i, int degree) {
    _Degree[i] = degree;
    _Last[i] = -1;
    _Next[i] = _Head[degree];
    if (_Next[i] != -1)
        _Last[_Next[i]] = i;
    _Head[degree] = i;
    _MinDegree = std::min(_MinDegree, degree);
}

void QuotientGraph::RemoveFromDegreeList(int i) {
    if (_Last[i] != -1)
        _Next[_Last[i]] = _Next[i];
    else
        _Head[_Degree[i]] = _Next[i];
    if (_Next[i] != -1)
        _Last[_Next[i]] = _Last[i];
}

int QuotientGraph::SelectPivot() {
    while (_Head[_MinDegree] == -1)
        ++_MinDegree;
    const int p = _Head[_MinDegree];
    RemoveFromDegreeList(p);
    return p;
}

void QuotientGraph::Emit(int i) {
    for (int m = i; m != -1; m = _MemberNext[m])
        _Order[_Emitted++] = m;
}

// Storage the new element may need: the pivot's variables and the lists of its elements.
long long QuotientGraph::BoundOfNewElement(int p) const {
    long long bound = _Len[p] - _Elen[p];
    for (long long k = _Pe[p]; k < _Pe[p] + _Elen[p]; ++k) {
        const int e = _Iw[k];
        if (_Status[e] == Element)
            bound += _Len[e];
    }
    return bound;
}

int QuotientGraph::EnsureSpace(long long needed) {
    if (_Free + needed <= _Capacity)
        return 0;
    Compact();
    return _Free + needed <= _Capacity ? 0 : 2;
}

// Moves the live lists to the front of the workspace in their current order. The first entry
// of each list is replaced by the list's owner, encoded negative, to find the lists in one scan.
void QuotientGraph::Compact() {
    for (int k = 0; k < _N; ++k) {
        const bool live = (_Status[k] == Variable && _Nv[k] != 0) || _Status[k] == Element;
        if (!live || _Len[k] == 0)
            continue;
        const long long start = _Pe[k];
        _Pe[k] = _Iw[start];
        _Iw[start] = -(k + 1);
    }
    long long destination = 0;
    for (long long source = 0; source < _Free;) {
        if (_Iw[source] >= 0) {
            ++source;
            continue;
        }
        const int k = -_Iw[source] - 1;
        _Iw[destination] = static_cast<int>(_Pe[k]);
        _Pe[k] = destination;
        for (int t = 1; t < _Len[k]; ++t)
            _Iw[destination + t] = _Iw[source + t];
        destination += _Len[k];
        source += _Len[k];
    }
    _Free = destination;
}

void QuotientGraph::AddToNewElement(int i, int& degme) {
    if (_Status[i] != Variable || _Nv[i] <= 0)
        return;
    degme += _Nv[i];
    _Nv[i] = -_Nv[i];
    _Iw[_Free++] = i;
    RemoveFromDegreeList(i);
}

int QuotientGraph::EliminatePivot(int p) {
    const int pivotWeight = _Nv[p];
    _Eliminated += pivotWeight;
    Emit(p);
    _Nv[p] = -pivotWeight;
    if (EnsureSpace(BoundOfNewElement(p)) != 0)
        return 2;
    // The new element: the pivot's variables and those of the elements it absorbs.
    const long long start = _Free;
    int degme = 0;
    const long long pivotList = _Pe[p];
    for (long long k = pivotList; k < pivotList + _Elen[p]; ++k) {
        const int e = _Iw[k];
        if (_Status[e] != Element)
            continue;
        for (long long q = _Pe[e]; q < _Pe[e] + _Len[e]; ++q)
            AddToNewElement(_Iw[q], degme);
        _Status[e] = Gone;
    }
    for (long long k = pivotList + _Elen[p]; k < pivotList + _Len[p]; ++k)
        AddToNewElement(_Iw[k], degme);
    _Status[p] = Element;
    _Pe[p] = start;
    _Len[p] = static_cast<int>(_Free - start);
    _Elen[p] = 0;

    MeasureElementsOutsideNewElement(start);
    UpdateVariables(p, start, degme);
    MergeIndistinguishableVariables(start);
    FinalizeVariables(p, start, degme);
    _Nv[p] = pivotWeight;
    _Wflg += _Active + 1;
    return 0;
}

// _W[e] − _Wflg becomes |Le \ Lp| for every element e next to a variable of the new element.
void QuotientGraph::MeasureElementsOutsideNewElement(long long start) {
    for (long long q = start; q < _Free; ++q) {
        const int i = _Iw[q];
        const int weight = -_Nv[i];
        for (long long k = _Pe[i]; k < _Pe[i] + _Elen[i]; ++k) {
            const int e = _Iw[k];
            if (_Status[e] != Element)
                continue;
            if (_W[e] >= _Wflg)
                _W[e] -= weight;
            else
                _W[e] = _Degree[e] + _Wflg - weight;
        }
    }
}

// Prunes the lists of the new element's variables (absorbed elements, neighbours now covered by
// the pivot's element), puts the pivot's element in them, bounds their degrees and hashes them.
// A variable left with the pivot's element only is eliminated together with the pivot.
void QuotientGraph::UpdateVariables(int p, long long start, int& degme) {
    for (long long q = start; q < _Free; ++q) {
        const int i = _Iw[q];
        const int weight = -_Nv[i];
        const long long list = _Pe[i];
        long long kept = list;
        long long degree = 0;
        unsigned long long hash = 0;
        for (long long k = list; k < list + _Elen[i]; ++k) {
            const int e = _Iw[k];
            if (_Status[e] != Element)
                continue;
            const long long outside = _W[e] - _Wflg;
            if (outside > 0) {
                degree += outside;
                hash += static_cast<unsigned long long>(e);
                _Iw[kept++] = e;
            } else {
                _Status[e] = Gone; // covered by the new element
            }
        }
        const long long elements = kept - list;
        for (long long k = list + _Elen[i]; k < list + _Len[i]; ++k) {
            const int j = _Iw[k];
            if (_Status[j] != Variable || _Nv[j] <= 0)
                continue;
            degree += _Nv[j];
            hash += static_cast<unsigned long long>(j);
            _Iw[kept++] = j;
        }
        // The list lost at least one entry (the pivot, or an element it absorbed): room for p.
        _Iw[kept] = _Iw[list + elements];
        _Iw[list + elements] = p;
        ++kept;
        _Elen[i] = static_cast<int>(elements) + 1;
        _Len[i] = static_cast<int>(kept - list);
        if (_Len[i] == 1) {
            _Nv[i] = 0;
            _Status[i] = Gone;
            _Eliminated += weight;
            degme -= weight;
            Emit(i);
            continue;
        }
        _Degree[i] = static_cast<int>(std::min<long long>(_Degree[i], degree));
        _Hash[i] = hash;
        const int bucket = static_cast<int>(hash % static_cast<unsigned long long>(_N));
        _HashNext[i] = _HashHead[bucket];
        _HashHead[bucket] = i;
    }
}

void QuotientGraph::NextMarkTag() {
    if (_MarkTag == std::numeric_limits<int>::max()) {
        std::fill(_Mark.get(), _Mark.get() + _N, 0);
        _MarkTag = 0;
    }
    ++_MarkTag;
}

bool QuotientGraph::SameLists(int a, int b) {
    if (_Hash[a] != _Hash[b] || _Len[a] != _Len[b] || _Elen[a] != _Elen[b])
        return false;
    for (long long k = _Pe[b]; k < _Pe[b] + _Len[b]; ++k)
        if (_Mark[_Iw[k]] != _MarkTag)
            return false;
    return true;
}

// Merges the variables of one hash bucket whose lists are equal.
void QuotientGraph::MergeBucket(int first) {
    for (int a = first; a != -1; a = _HashNext[a]) {
        NextMarkTag();
        for (long long k = _Pe[a]; k < _Pe[a] + _Len[a]; ++k)
            _Mark[_Iw[k]] = _MarkTag;
        int previous = a;
        for (int b = _HashNext[a]; b != -1; b = _HashNext[b]) {
            if (!SameLists(a, b)) {
                previous = b;
                continue;
            }
            _Nv[a] += _Nv[b]; // both negative while in the new element
            _Nv[b] = 0;
            _Status[b] = Gone;
            _MemberNext[_MemberTail[a]] = b;
            _MemberTail[a] = _MemberTail[b];
            _HashNext[previous] = _HashNext[b];
        }
    }
}

void QuotientGraph::MergeIndistinguishableVariables(long long start) {
    for (long long q = start; q < _Free; ++q) {
        const int i = _Iw[q];
        if (_Nv[i] >= 0)
            continue;
        const int bucket = static_cast<int>(_Hash[i] % static_cast<unsigned long long>(_N));
        const int first = _HashHead[bucket];
        if (first == -1)
            continue;
        _HashHead[bucket] = -1;
        MergeBucket(first);
    }
}

// Final approximate degrees, back into the degree lists; the new element keeps its principal
// variables only.
void QuotientGraph::FinalizeVariables(int p, long long start, int degme) {
    long long kept = start;
    for (long long q = start; q < _Free; ++q) {
        const int i = _Iw[q];
        if (_Nv[i] >= 0)
            continue;
        const int weight = -_Nv[i];
        _Nv[i] = weight;
        const int degree = std::min(_Degree[i] + degme - weight, _Active - _Eliminated - weight);
        InsertIntoDegreeList(i, std::max(degree, 0));
        _Iw[kept++] = i;
    }
    _Len[p] = static_cast<int>(kept - start);
    _Degree[p] = degme;
    _Free = kept;
}

} // namespace

namespace MOXZonAmdOrdering {

int ComputeOrder(int n, const long long* adjacencyStart, const int* adjacent, int* order) {
    if (n <= 0)
        return 0;
    QuotientGraph graph;
    if (graph.Build(n, adjacencyStart, adjacent, order) != 0)
        return 2;
    return graph.Run();
}

} // namespace MOXZonAmdOrdering
