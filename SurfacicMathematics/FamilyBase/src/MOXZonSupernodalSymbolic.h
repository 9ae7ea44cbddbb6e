#ifndef MOXZonSupernodalSymbolic_H
#define MOXZonSupernodalSymbolic_H

#include <memory>

// Supernodal structure of the Cholesky factor L of a symmetric matrix, computed from the graph
// of its nodes (a node is a group of `nodeSize` consecutive unknowns that stay together) and a
// fill-reducing elimination order of the nodes.
//
// The unknowns are renumbered (postorder of the elimination tree, supernode after supernode);
// all indices below are in that numbering. Supernode s owns the consecutive columns
// _FirstColumn[s] … _FirstColumn[s + 1] − 1 of L and stores them as one dense column-major
// panel of nrows(s) × ncols(s) doubles at _PanelOffset[s] in the factor; its row list
// _RowIndex[_RowPointer[s] …] starts with its own columns, then the rows below them, increasing.
// Supernodes are in postorder: children come before their parent.
class MOXZonSupernodalSymbolic {
public:
    // Returns 0, or 2 when memory is lacking.
    int Analyse(int nodeCount, int nodeSize, const long long* adjacencyStart, const int* adjacent,
                const int* order);

    // Operation count of the factorisation for the given order (the sum of the squared column
    // heights), without building anything: the order with the lower count is the better one.
    // Returns −1 when memory is lacking.
    static double CountFlops(int nodeCount, int nodeSize, const long long* adjacencyStart,
                             const int* adjacent, const int* order);

    int Columns(int s) const { return _FirstColumn[s + 1] - _FirstColumn[s]; }
    int Rows(int s) const { return static_cast<int>(_RowPointer[s + 1] - _RowPointer[s]); }

    int _N = 0;        // unknowns
    int _NodeSize = 1; // unknowns per node
    int _Supernodes = 0;
    std::unique_ptr<int[]> _NewToOld; // unknown of the caller at each new position
    std::unique_ptr<int[]> _OldToNew;
    std::unique_ptr<int[]> _FirstColumn;      // _Supernodes + 1
    std::unique_ptr<long long[]> _RowPointer; // _Supernodes + 1
    std::unique_ptr<int[]> _RowIndex;         // _RowPointer[_Supernodes]
    // For each row below a supernode's columns (same layout as _RowIndex), its position in the
    // parent's row list.
    std::unique_ptr<int[]> _ParentPosition;
    // For the same rows, how many rows from this one on land on consecutive positions.
    std::unique_ptr<int[]> _ParentRun;
    std::unique_ptr<long long[]> _PanelOffset; // _Supernodes + 1; the last is the factor size
    std::unique_ptr<int[]> _Parent;            // -1 for a root
    std::unique_ptr<int[]> _ChildPointer;      // _Supernodes + 1
    std::unique_ptr<int[]> _Children;          // increasing within each supernode
    std::unique_ptr<int[]> _NodeSupernode;     // supernode of each node (new numbering)
    std::unique_ptr<int[]> _ColumnSupernode;   // supernode of each column
    long long _StackSize = 0; // doubles needed by the update matrices at the deepest point
    double _Flops = 0.0;      // operations of the numeric factorisation (see CountFlops)

    // Partition of the tree into tasks (disjoint subtrees, each a range of supernodes that
    // ends with its root) and the supernodes above them, for shared factorisations and solves.
    // It depends on the structure alone, never on the number of threads.
    int _Tasks = 0;
    std::unique_ptr<int[]> _TaskFirst;     // first supernode of each task
    std::unique_ptr<int[]> _TaskRoot;      // last supernode of each task, its root
    std::unique_ptr<int[]> _TaskOf;        // task of each supernode, −1 above the tasks
    std::unique_ptr<int[]> _TaskSchedule;  // the tasks, largest first
    std::unique_ptr<int[]> _TopSupernodes; // the supernodes above the tasks, in order
    int _TopCount = 0;
    long long _TaskStackSize = 0;                   // stack of the deepest task
    std::unique_ptr<long long[]> _RootUpdateOffset; // _Tasks + 1: update matrices of the roots
    std::unique_ptr<long long[]> _RootRowOffset;    // _Tasks + 1: rows below the roots

    bool IsTaskRoot(int s) const { return _TaskOf[s] >= 0 && _TaskRoot[_TaskOf[s]] == s; }

private:
    static void ComputeEliminationTree(int nodeCount, const long long* adjacencyStart,
                                       const int* adjacent, const int* order, const int* position,
                                       int* parent, int* ancestor);
    int Postorder(const int* parent, int* post) const;
    static void ComputeColumnCounts(int nodeCount, const long long* adjacencyStart,
                                    const int* adjacent, const int* order, const int* position,
                                    const int* parent, int* count, int* mark);
    int FindSupernodes(const int* parent, const int* count, std::unique_ptr<int[]>& first);
    int BuildPermutation(const int* order);
    int BuildTree(const int* first, const int* parent);
    int BuildRowStructure(const long long* adjacencyStart, const int* adjacent, const int* order,
                          const int* position, const int* first, const int* count);
    int BuildParentPositions();
    int ComputeLayout();
    int PartitionTree();
    void SizeTasks(const double* work);

    int _NodeCount = 0;
};

#endif
