/*
 * Assembles Newton systems from test meshes and copies them out of the solver for separate study.
 * A grid becomes solver input either through DeformerBuild, which creates nodes and elements
 * itself, or through LoadGridIntoMesh, which fills a mesh object. CaptureFirstNewtonSystem then
 * installs an inspector callback, runs one assembly with factorisation, and keeps the first system
 * that the callback receives. The CapturedSystem holds its own copies of the arrays, so it
 * outlives the solver and can be factorised again, measured for its envelope or shifted to be
 * positive definite.
 */
#include "NewtonSystemCapture.h"

#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeQuad.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MOXZonSkyLine.h"
#include "MeshInvariants.h"

#include <cmath>
#include <cstddef>

int CapturedSystem::Factorize(MOXZonSkyLine& skyline) {
    return skyline.Factorize(n, NbEntries(), rowStart.data(), column.data(), value.data());
}

// The envelope depends on the structure alone, so a copy gets zeros with −1 on the diagonal: the
// first pivot is already negative and no real factorisation is needed. This relies on the skyline
// reporting its envelope size after a failed Factorize, whose result is ignored.
long long CapturedSystem::EnvelopeSize(int reordering) const {
    CapturedSystem failing = *this;
    for (double& entry : failing.value)
        entry = 0.0;
    // The diagonal is the last entry of its row: rowStart 0, 1, 3 puts the diagonals at offsets 0
    // and 2.
    for (int i = 0; i < n; ++i)
        failing.value[static_cast<std::size_t>(rowStart[i + 1] - 1)] = -1.0;
    MOXZonSkyLine skyline;
    skyline.SetReordering(reordering);
    failing.Factorize(skyline);
    return skyline.GetEnvelopeSize();
}

void CapturedSystem::MakePositiveDefinite() {
    MOXZonSkyLine skyline;
    skyline.SetReordering(1);
    // Code 1 means not positive definite. With any other answer, success or refusal, the values
    // stay as they are.
    if (Factorize(skyline) != 1)
        return;
    std::vector<int> diagonal(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        diagonal[i] = rowStart[i + 1] - 1;
    // The Frobenius norm of a symmetric matrix is no smaller than the magnitude of any eigenvalue,
    // so adding it lifts the lowest to at least 0, and 0.01 makes it positive. For rows (1, 2) and
    // (2, 1) the norm is about 3.16, and the lowest eigenvalue goes from −1 to about 2.17.
    const double shift =
        MOXGeomFeSolver::SymmetricFrobeniusNorm(value.data(), NbEntries(), diagonal.data(), n) +
        0.01;
    for (int k : diagonal)
        value[static_cast<std::size_t>(k)] += shift;
}

// Both settings are global, so the former values are saved before either is changed. Nested
// objects must end in reverse order, as scopes do, or the wrong values come back.
ScopedDefaultReordering::ScopedDefaultReordering(int enabled)
    : _Former(MOXZonSkyLine::GetDefaultReordering()),
      _FormerFactorizer(MOXGeomFeSolver::GetFactorizerChoice()) {
    MOXZonSkyLine::SetDefaultReordering(enabled);
    MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerSkyline);
}

ScopedDefaultReordering::~ScopedDefaultReordering() {
    MOXZonSkyLine::SetDefaultReordering(_Former);
    MOXGeomFeSolver::SetFactorizerChoice(_FormerFactorizer);
}

BaseMesh PerturbedCurvedGrid(int n, bool mixed) {
    BaseMesh mesh = CurvedGrid(n, 0.3, mixed);
    // The bumps shrink with the cells: for n = 8 they reach at most 0.05 against a spacing of
    // 0.25. Heights alone change, so the normals remain those of the smooth cap, and the sine of
    // the index gives the same mesh on each run.
    const double amplitude = 0.4 / n;
    for (std::size_t i = 0; i < mesh.points.size(); ++i)
        mesh.points[i].z += amplitude * std::sin(3.0 * static_cast<double>(i));
    return mesh;
}

namespace {

void KeepFirstSystem(const MOXGeomFeSolver::CompressedSystem& system, void* context) {
    CapturedSystem& copy = *static_cast<CapturedSystem*>(context);
    // A nonzero n marks the copy as filled, so systems from later attempts are dropped.
    if (copy.n != 0)
        return;
    copy.n = system.n;
    copy.rowStart.assign(system.rowStart, system.rowStart + system.n + 1);
    copy.column.assign(system.column, system.column + system.nnz);
    copy.value.assign(system.value, system.value + system.nnz);
}

} // namespace

CapturedSystem CaptureFirstNewtonSystem(MOXGeomFeSolver& solver) {
    CapturedSystem copy;
    if (solver.NumberEquations() == 0)
        return copy;
    // The solver factorises what it assembled: keep that quick whatever the default, and
    // without the convexifying shift's repeated factorisations.
    ScopedDefaultReordering reordered(1);
    std::vector<double> gradient(3 * static_cast<std::size_t>(solver.GetNbFreeNodes()));
    double energy = 0.0, shift = 0.0;
    solver.SetSystemInspector(KeepFirstSystem, &copy);
    solver.LoadHessianAndGradientAndFactorize(gradient.data(), &energy, 0.0, &shift);
    // Detached before returning, since the solver would otherwise keep the address of a local
    // variable.
    solver.SetSystemInspector(nullptr, nullptr);
    return copy;
}

// Both node arrays get their full size here and must not be resized afterwards, because the solver
// and elements are given pointers into them.
DeformerBuild::DeformerBuild(const BaseMesh& mesh)
    : _Positions(mesh.points.size()), _Normals(mesh.points.size()), _Solver(new MOXGeomFeSolver()) {
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        const MOXMathPoint& p = mesh.points[i];
        const MOXMathVector& v = mesh.normals[i];
        _Positions[i]._Coord[0] = p.x;
        _Positions[i]._Coord[1] = p.y;
        _Positions[i]._Coord[2] = p.z;
        _Normals[i]._Coord[0] = v.x;
        _Normals[i]._Coord[1] = v.y;
        _Normals[i]._Coord[2] = v.z;
    }
    // A fixed vertex has both its position and its normal held.
    for (int i : mesh.fixed)
        _Positions[static_cast<std::size_t>(i)]._Free =
            _Normals[static_cast<std::size_t>(i)]._Free = 0;
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        _Solver->AddNode(&_Positions[i]);
        _Solver->AddNode(&_Normals[i]);
    }
    const int* const corner[4] = {mesh.a.data(), mesh.b.data(), mesh.c.data(), mesh.d.data()};
    for (int j = 0; j < mesh.NbFaces(); ++j) {
        const int m = mesh.corners[static_cast<std::size_t>(j)];
        MOXGeomFeNode* p[4];
        MOXGeomFeNode* n[4];
        for (int c = 0; c < m; ++c) {
            p[c] = &_Positions[static_cast<std::size_t>(corner[c][j])];
            n[c] = &_Normals[static_cast<std::size_t>(corner[c][j])];
        }
        // The quad element takes its corners in the order 0, 1, 3, 2, whereas the face lists them
        // around its border. Each position is followed by its normal.
        MOXGeomFeSurfElem* surface =
            m == 4 ? static_cast<MOXGeomFeSurfElem*>(
                         new MOXGeomFeQuad(p[0], n[0], p[1], n[1], p[3], n[3], p[2], n[2]))
                   : new MOXGeomFeTrian(p[0], n[0], p[1], n[1], p[2], n[2]);
        surface->SetK_NormalizedShear(500.0);
        surface->SetK_ConvexNormalizedNormal(1000.0);
        surface->SetTension(0.0);
        surface->SetBendingStiffness(10.0);
        surface->SetLambdaStiffness(0.0);
        surface->SetPressure(0.0);
        surface->SetSquarredTension(20.0);
        _Elements.emplace_back(surface);
        _Solver->AddElement(surface);
        // Bars and viscosities are made per face, so an edge shared by two faces gets two bars. A
        // quadrangle adds 9 elements in all and a triangle 7.
        for (int k = 0; k < m; ++k) {
            auto* bar = new MOXGeomFeStringBar(p[k], p[(k + 1) % m]);
            bar->SetStiffness(0.0);
            auto* viscosity = new MOXGeomFeDirectionalViscosity(p[k], n[k]);
            viscosity->SetViscosity(1000.0);
            viscosity->SetMode(1); // damps along the normal
            _Elements.emplace_back(bar);
            _Elements.emplace_back(viscosity);
            _Solver->AddElement(bar);
            _Solver->AddElement(viscosity);
        }
    }
}

// The solver first: it points to the nodes and elements.
DeformerBuild::~DeformerBuild() {
    _Solver.reset();
}

CapturedSystem CaptureDeformerNewtonSystem(const BaseMesh& mesh) {
    // The build can go at the end of this function, as the captured system keeps no pointer into
    // it.
    DeformerBuild build(mesh);
    return CaptureFirstNewtonSystem(build.Solver());
}

CapturedSystem CaptureMeshNewtonSystem(MOXGeomFeMesh& mesh) {
    MOXGeomFeSolver* solver = MOXGeomFeMeshProbe(mesh).Solver();
    return solver != nullptr ? CaptureFirstNewtonSystem(*solver) : CapturedSystem();
}

// Coordinates are narrowed to float, so the mesh's system can differ slightly from the one
// DeformerBuild gives for the same grid.
int LoadGridIntoMesh(const BaseMesh& grid, MOXGeomFeMesh& mesh) {
    std::vector<float> points, normals;
    for (int i = 0; i < grid.NbPoints(); ++i) {
        const MOXMathPoint& p = grid.points[static_cast<std::size_t>(i)];
        const MOXMathVector& v = grid.normals[static_cast<std::size_t>(i)];
        for (double x : {p.x, p.y, p.z})
            points.push_back(static_cast<float>(x));
        for (double x : {v.x, v.y, v.z})
            normals.push_back(static_cast<float>(x));
    }
    // A quadrangle A, B, C, D turns the other way from the mesh's triangles: A, D, C and A, C, B
    // face the normals' side.
    std::vector<int> entries;
    const auto add = [&entries](int i, int j, int k) {
        // Entries are offsets into the flat coordinate array, three floats per point: vertex 4
        // becomes 12.
        entries.insert(entries.end(), {3 * i, 3 * j, 3 * k});
    };
    for (std::size_t j = 0; j < grid.corners.size(); ++j) {
        if (grid.corners[j] == 3) {
            add(grid.a[j], grid.b[j], grid.c[j]);
        } else {
            // The two triangles share the diagonal A–C: quadrangle 0, 1, 2, 3 becomes 0, 3, 2 and
            // 0, 2, 1.
            add(grid.a[j], grid.d[j], grid.c[j]);
            add(grid.a[j], grid.c[j], grid.b[j]);
        }
    }
    return mesh.SetTesselation(points.data(), normals.data(), grid.NbPoints(), entries.data(),
                               static_cast<int>(entries.size() / 3), nullptr);
}
