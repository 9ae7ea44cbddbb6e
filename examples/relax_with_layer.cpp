// Relaxes a small triangle mesh with the convenience layer: plain arrays in, one call, a result.
#include "MOXGeomFeLayer.h"

#include <cstdio>

int main() {
    moxgeomfe::Mesh mesh; // four triangles around a raised centre: V is n × 3, F is m × 3
    mesh.V = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 0.3};
    mesh.F = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    const moxgeomfe::Result result = moxgeomfe::Relax(mesh); // the border is held
    std::printf("%s after %d steps%s; centre at z = %.4f\n", result.meaning.c_str(), result.steps,
                result.converged ? ", converged" : "", result.V[3 * 4 + 2]);
    return result.Ok() ? 0 : 1; // result.V, result.N, result.F: the relaxed mesh
}
