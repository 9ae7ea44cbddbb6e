#ifndef TopologyFixture_H
#define TopologyFixture_H

// Vertices and triangles built one by one and attached to a mesh, which owns them.

#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMesh.h"
#include "MeshFixtures.h"
#include "MeshInvariants.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class TopologyTest : public ::testing::Test {
public:
    // The vertices and triangles of a tessellation built by Build, in its order.
    struct Built {
        std::vector<MOXGeomFeMVertex*> v;
        std::vector<MOXGeomFeMTriangle*> t;
    };

protected:
    TopologyTest() : _Quiet(new CapturedOutput), _Mesh(new MOXGeomFeMesh), _Probe(*_Mesh) {
        _Quiet.reset();
    }

    // A vertex of the mesh at (x, y, z) with normal (nx, ny, nz).
    MOXGeomFeMVertex* Vertex(double x, double y, double z, double nx = 0.0, double ny = 0.0,
                             double nz = 1.0) {
        const float p[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        const float n[3] = {static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz)};
        MOXGeomFeMVertex* v = new MOXGeomFeMVertex(p, n, nullptr);
        _Probe.Attach(v);
        return v;
    }

    // A triangle of the mesh, entered in its corners' fans.
    MOXGeomFeMTriangle* Triangle(MOXGeomFeMVertex* a, MOXGeomFeMVertex* b, MOXGeomFeMVertex* c) {
        MOXGeomFeMTriangle* t = new MOXGeomFeMTriangle(a, b, c);
        _Probe.Attach(t);
        return t;
    }

    // Builds `t` one vertex and one triangle at a time.
    Built Build(const Tessellation& t) {
        Built built;
        for (int i = 0; i < t.NbPoints(); ++i) {
            const float* p = &t.points[3 * i];
            const float* n = &t.normals[3 * i];
            built.v.push_back(Vertex(p[0], p[1], p[2], n[0], n[1], n[2]));
        }
        for (int k = 0; k < t.NbTriangles(); ++k)
            built.t.push_back(Triangle(built.v[t.corners[3 * k]], built.v[t.corners[3 * k + 1]],
                                       built.v[t.corners[3 * k + 2]]));
        return built;
    }

    MOXGeomFeMesh& Mesh() { return *_Mesh; }
    MOXGeomFeMeshProbe& Probe() { return _Probe; }

private:
    std::unique_ptr<CapturedOutput> _Quiet; // silences the mesh's constructor line
    std::unique_ptr<MOXGeomFeMesh> _Mesh;
    MOXGeomFeMeshProbe _Probe;
};

#endif
