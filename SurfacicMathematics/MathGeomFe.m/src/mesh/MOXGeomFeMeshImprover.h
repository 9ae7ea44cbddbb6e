#ifndef MOXGeomFeMeshImprover_H
#define MOXGeomFeMeshImprover_H

class MOXGeomFeMesh;
class MOXGeomFeMTriangle;
class MOXGeomFeMTriangleDList;

// The connectivity improvement of a MOXGeomFeMesh: passes of a short-edge collapse and a sweep
// of splits and swaps, then flat-triangle sweeps (or swap-only sweeps in the initial mode), the
// splits held within a triangle budget. An improver serves one improvement; it edits the mesh's
// triangles and vertices through their local edits and leaves the rebuild of the elements and
// the solver to the mesh.
class MOXGeomFeMeshImprover {
public:
    explicit MOXGeomFeMeshImprover(MOXGeomFeMesh& mesh);
    MOXGeomFeMeshImprover(const MOXGeomFeMeshImprover&) = delete;
    MOXGeomFeMeshImprover& operator=(const MOXGeomFeMeshImprover&) = delete;

    // The passes, every length a multiple of `objectiveLength` (nothing is edited when it is
    // not positive, nor on a mesh whose neighbour links are unsound).
    void Run(double objectiveLength, double splitLength, double splitHeight, double swapHeight,
             double collapseLength, int initialMode);
    // Changes counted, and every edit made, whether counted or not.
    int Changes() const { return _Counts.nbModif; }
    int Edits() const { return _Counts.edits; }

    // Are the mesh's neighbour links sound enough for local edits? When not, a diagnostic line
    // names `operation`.
    static bool MayEditConnectivity(const MOXGeomFeMesh& mesh, const char* operation);

private:
    struct Counts {
        int nbModif = 0;
        int anyCollapse = 0;
        int edits = 0;
        // Triangles of the mesh, and how many splits may make it reach.
        int triangles = 0;
        int budget = 0;
        int budgetReported = 0;
        void Counted() {
            ++nbModif;
            ++edits;
        }
        void Collapsed() {
            Counted();
            anyCollapse = 1;
        }
    };

    MOXGeomFeMTriangle* VisitForImprovement(MOXGeomFeMTriangleDList* cell) const;
    int TriangleBudget(double objectiveLength) const;
    bool WithinBudget();
    // The local edits, each followed by the edit check of MOXGeomFeMeshInvariants.
    int Split(MOXGeomFeMTriangle* triangle, int edge);
    int Swap(MOXGeomFeMTriangle* triangle, int edge);
    // A collapse also deletes `triangle`, which it detached from the mesh.
    int Collapse(MOXGeomFeMTriangle* triangle, int a, int b, int c, int merge);
    int CollapseShortEdge(double collapseLimit);
    int SplitAndSwapSweep(double splitLimit, double splitHeightLimit, double swapLimit,
                          int initialMode);
    int CollapseApex(MOXGeomFeMTriangle* triangle, int apex);
    int FlatTriangleSweep(double swapLimit);
    int SwapOnlySweep(double swapLimit);
    static bool AreNeighbourLinksSound(const MOXGeomFeMesh& mesh);

    MOXGeomFeMesh& _Mesh;
    Counts _Counts;
};

#endif
