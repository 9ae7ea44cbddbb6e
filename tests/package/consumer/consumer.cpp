// Uses the installed library as an outside program would: the marker, the diagnostic stream,
// one deformer run on a single quadrangle with fixed positions, and the convenience layer.
#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeLayer.h"
#include "MOXKPLOutput.h"
#include "MOXSurfacicMathGeomFeLight.h"

#include <cstdio>
#include <sstream>

// Four triangles around a raised centre, relaxed in one call; the layer writes no line to the
// diagnostic stream of the caller.
int RelaxWithTheLayer() {
    moxgeomfe::Mesh mesh;
    mesh.V = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 0.3};
    mesh.F = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    std::ostringstream callers;
    MOXKPLOutput::SetStream(&callers);
    const moxgeomfe::Result relaxed = moxgeomfe::Relax(mesh);
    MOXKPLOutput::ResetStream();
    std::printf("consumer: layer Relax %s after %d steps, centre at z = %g\n",
                relaxed.meaning.c_str(), relaxed.steps, relaxed.V[14]);
    return relaxed.Ok() && callers.str().empty() && !relaxed.diagnostics.empty() ? 0 : 1;
}

int main() {
    if (KORVEL_WERKE_XQB2_INTERNAL_MOXSurfacicMathGeomFeLight() != 1)
        return 1;
    std::ostringstream log;
    MOXKPLOutput::SetStream(&log);
    MOXMathPoint points[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    MOXMathVector normals[4] = {{0.1, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0.1, -1}};
    int corners[1] = {4}, a[1] = {0}, b[1] = {1}, c[1] = {2}, d[1] = {3};
    int* faces[5] = {corners, a, b, c, d};
    int fixedPositions[4] = {0, 1, 2, 3};
    MOXGeomFeDeformBaseMesh deformer(4, points, normals, 0, nullptr, 1, faces);
    deformer.SetFixedVerticesButFreeNormals(4, fixedPositions);
    const int result = deformer.Run();
    MOXMathPoint* newPoints = nullptr;
    MOXMathVector* newNormals = nullptr;
    deformer.GetNewVertices(newPoints, newNormals);
    if (result != 0 || newPoints == nullptr)
        return 1;
    std::printf("consumer: Run %d, point 2 at (%g, %g, %g), distance A-C %g\n", result,
                newPoints[2].x, newPoints[2].y, newPoints[2].z,
                newPoints[0].DistanceTo(newPoints[2]));
    return RelaxWithTheLayer();
}
