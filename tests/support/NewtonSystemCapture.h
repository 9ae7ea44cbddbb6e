#ifndef NewtonSystemCapture_H
#define NewtonSystemCapture_H

#include "BaseMeshFixtures.h"

#include <memory>
#include <vector>

class MOXGeomFeElem;
class MOXGeomFeMesh;
class MOXGeomFeNode;
class MOXGeomFeSolver;
class MOXZonSkyLine;

// A copy of a compressed Newton system as the solver hands it to the factoriser (lower
// triangle, 1-based columns, diagonal last in each row).
struct CapturedSystem {
    int n = 0;
    std::vector<int> rowStart;
    std::vector<int> column;
    std::vector<double> value;

    int NbEntries() const { return static_cast<int>(column.size()); }
    int Factorize(MOXZonSkyLine& skyline);
    // Envelope of the factor with the renumbering on or off, from the pattern analysis alone:
    // a negative diagonal stops the factorisation on its first pivot.
    long long EnvelopeSize(int reordering) const;
    // Shifts the diagonal as the solver convexifies an indefinite matrix (by the Frobenius
    // norm plus 0.01), so that every later Factorize succeeds.
    void MakePositiveDefinite();
};

// Sets the skyline's default renumbering while it lives, and keeps every assembly on the skyline
// (whatever its size), then restores both.
class ScopedDefaultReordering {
public:
    explicit ScopedDefaultReordering(int enabled);
    ~ScopedDefaultReordering();
    ScopedDefaultReordering(const ScopedDefaultReordering&) = delete;
    ScopedDefaultReordering& operator=(const ScopedDefaultReordering&) = delete;

private:
    int _Former;
    int _FormerFactorizer;
};

// CurvedGrid(n, 0.3, mixed) with every point raised by a fifth of a cell times sin(3·index),
// so that a run of the deformer has something to relax for several steps.
BaseMesh PerturbedCurvedGrid(int n, bool mixed);

// Numbers the solver's equations and keeps the first Newton system it assembles (empty when
// it has no free node).
CapturedSystem CaptureFirstNewtonSystem(MOXGeomFeSolver& solver);

// The nodes, elements and solver MOXGeomFeDeformBaseMesh::Run builds for a mesh with its
// default coefficients and scale 1: a position and an unanchored normal node per point (both
// fixed for the fixed vertices), a triangle or quadrangle element per face (quadrangle corners
// in the order A, B, D, C), a string bar per edge and a directional viscosity per corner.
class DeformerBuild {
public:
    explicit DeformerBuild(const BaseMesh& mesh);
    ~DeformerBuild();
    DeformerBuild(const DeformerBuild&) = delete;
    DeformerBuild& operator=(const DeformerBuild&) = delete;

    MOXGeomFeSolver& Solver() { return *_Solver; }

private:
    std::vector<MOXGeomFeNode> _Positions;
    std::vector<MOXGeomFeNode> _Normals;
    std::vector<std::unique_ptr<MOXGeomFeElem>> _Elements;
    std::unique_ptr<MOXGeomFeSolver> _Solver;
};

// The first Newton system of the deformer on `mesh`.
CapturedSystem CaptureDeformerNewtonSystem(const BaseMesh& mesh);
// The first Newton system of a loaded deformable mesh.
CapturedSystem CaptureMeshNewtonSystem(MOXGeomFeMesh& mesh);

// Loads the faces of `grid` into `mesh` as triangles (quadrangles cut along their diagonal
// A–C), with the grid's normals. Returns SetTesselation's code.
int LoadGridIntoMesh(const BaseMesh& grid, MOXGeomFeMesh& mesh);

#endif
