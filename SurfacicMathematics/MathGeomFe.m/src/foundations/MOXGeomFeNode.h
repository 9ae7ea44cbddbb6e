#ifndef MOXGeomFeNode_H
#define MOXGeomFeNode_H

// One 3-vector degree of freedom: a vertex position (in the owner's scaled units) or the normal
// attached to a vertex. Elements and the solver point into arrays of these records and never
// delete them.
class MOXGeomFeNode {
public:
    double _Coord[3] = {0.0, 0.0, 0.0};
    // Ordering key of equation numbering; meaningless outside it.
    double _SortKey = 0.0;
    // Equation block of a free node: its unknowns are 3·e, 3·e+1, 3·e+2. Unused when fixed.
    int _Equation = -1;
    // 1: degree of freedom; 0: fixed.
    int _Free = 1;
    // Node whose coordinates order this one in numbering (null or itself: its own).
    MOXGeomFeNode* _Anchor = nullptr;
    // 1 when healthy; surface elements set 0 (or 2) on normals they find bad.
    int _Status = 1;
    // Identity given by the solver that registered the node (0: none yet): a serial number,
    // unique among the nodes of the solvers that hand their work memory to one another, and
    // the token of that lineage. It follows the node through renumberings and rebuilt solvers
    // and names its unknowns for the factoriser; unlike the record's address it is the same in
    // every process.
    long long _Serial = 0;
    long long _SerialLineage = 0;

    // Is this node ordered by another node's coordinates?
    bool HasForeignAnchor() const { return _Anchor != nullptr && _Anchor != this; }

    // How elements set the status: not at all on a thread that evaluates elements for the
    // solver alongside others (the solver sets the statuses afterwards, in element order).
    void SetStatus(int status) {
        if (!StatusWritesHeld())
            _Status = status;
    }
    // Holds (or releases) the statuses that elements set on the calling thread.
    static void HoldStatusWrites(bool hold);
    static bool StatusWritesHeld();
};

#endif
