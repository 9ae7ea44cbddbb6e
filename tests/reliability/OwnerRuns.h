#ifndef OwnerRuns_H
#define OwnerRuns_H

// One run of each owner on a fixture, with everything it returns gathered for bitwise
// comparison: the result code and every output number.

#include "BaseMeshFixtures.h"
#include "MeshFixtures.h"

#include <string>
#include <vector>

class MOXGeomFeDeformBaseMesh;
class MOXGeomFeDeformForBaseMeshOptimization;

struct Outcome {
    int code = -1;
    std::vector<double> values;

    // The code and the bit patterns of the values, in hexadecimal.
    std::string Hex() const;
    bool operator==(const Outcome& other) const { return Hex() == other.Hex(); }
};

// A deformer over the arrays of `mesh`, which must outlive it.
MOXGeomFeDeformBaseMesh MakeDeformer(BaseMesh& mesh);
// An optimiser over the arrays of `mesh` (which must outlive it) with the first `nbFixed`
// points fixed and every group's coefficient `stiffness`.
MOXGeomFeDeformForBaseMeshOptimization MakeOptimiser(BaseMesh& mesh, int nbFixed, double stiffness);

// Base-mesh deformer with its default coefficients: the new points and normals.
Outcome RunDeformer(BaseMesh mesh);
// Base-mesh optimiser with every group's coefficient 1 and the first point fixed: the new
// points, then the five energy groups of the result.
Outcome RunOptimiser(BaseMesh mesh);
// Deformable mesh in the tangential mode: SetTesselation, SplitInitialMesh when asked, up to
// `steps` calls of OneStep(1) while they succeed, then the current tessellation and a
// one-to-four subdivision (code: the first non-zero result, else 0).
Outcome RunMesh(Tessellation tessellation, bool split, int steps);

// The codes of the mesh's OneStep.
bool IsMeshStepCode(int code);

// The fixtures of the determinism and thread checks.
BaseMesh CapForDeformer();
BaseMesh GridForOptimiser();
Tessellation PatchForMesh();

// The codes that Run of the deformer or of the optimiser documents.
bool IsBaseMeshRunCode(int code);

// Every value is finite.
bool AllFinite(const Outcome& outcome);

// Ends the process (SIGALRM) unless destroyed within `seconds`: a hang becomes a failure.
class Deadline {
public:
    explicit Deadline(unsigned seconds);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
};

#endif
