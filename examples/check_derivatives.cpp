// Checks the derivatives of the quality elements against finite differences with the three
// checking classes. Each check prints its report ("checking gradient...", "Ok!" …) on the
// diagnostic stream, sent here to standard output; the return codes are printed after.

#include "MOXGeomFeDeformBaseMeshWithCCQuality.h"
#include "MOXGeomFeDeformBaseMeshWithDiagonalDistance.h"
#include "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea.h"
#include "MOXKPLOutput.h"

#include <cstdio>
#include <iostream>

int main() {
    MOXKPLOutput::SetStream(&std::cout);

    // A parallelogram and a skew quadrangle, corners P0 … P3 in cyclic order.
    double parallelogram[4][3] = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 1, 0}};
    double skew[4][3] = {{0, 0, 0}, {1.2, 0.1, 0.3}, {1.0, 1.1, -0.2}, {-0.1, 0.9, 0.1}};
    double triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};

    std::printf("CC quality on the parallelogram:\n");
    MOXGeomFeDeformBaseMeshWithCCQuality quality(parallelogram[0], parallelogram[1],
                                                 parallelogram[2], parallelogram[3]);
    const int qualityCode = quality.Run();

    std::printf("Diagonal distance on the skew quadrangle, step 1e-8, tolerance 1e-5:\n");
    MOXGeomFeDeformBaseMeshWithDiagonalDistance distance(skew[0], skew[1], skew[2], skew[3], 1e-8,
                                                         1e-5);
    const int distanceCode = distance.Run();

    std::printf("Squared polygon area on the triangle, then on the skew quadrangle:\n");
    MOXGeomFeDeformBaseMeshWithSquaredPolygonArea triangleArea(3, triangle);
    MOXGeomFeDeformBaseMeshWithSquaredPolygonArea quadrangleArea(4, skew[0]);
    const int triangleCode = triangleArea.Run();
    const int quadrangleCode = quadrangleArea.Run();

    // A step too small to difference with: the gradient check refuses it and fails.
    std::printf("Diagonal distance with step 1e-13 (expected to fail):\n");
    MOXGeomFeDeformBaseMeshWithDiagonalDistance tiny(skew[0], skew[1], skew[2], skew[3], 1e-13,
                                                     1e-5);
    const int tinyCode = tiny.Run();

    std::printf("Codes (0: gradient and Hessian match, 1: gradient differs, 2: Hessian "
                "differs): CC quality %d, diagonal distance %d, triangle area %d, quadrangle "
                "area %d, tiny step %d (expected 0 0 0 0 1)\n",
                qualityCode, distanceCode, triangleCode, quadrangleCode, tinyCode);
    MOXKPLOutput::ResetStream();
    const bool expected = qualityCode == 0 && distanceCode == 0 && triangleCode == 0 &&
                          quadrangleCode == 0 && tinyCode == 1;
    return expected ? 0 : 1;
}
