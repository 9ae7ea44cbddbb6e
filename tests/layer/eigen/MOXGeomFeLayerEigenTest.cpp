// The Eigen overloads of the layer give the results of the plain ones.

#include "MOXGeomFeLayerEigen.h"

#include <gtest/gtest.h>

using namespace moxgeomfe;

TEST(MOXGeomFeLayerEigen, MatricesGiveTheResultsOfPlainArrays) {
    // A pyramid of four triangles over a unit square, apex raised.
    Eigen::MatrixXd V(5, 3);
    V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 0.3;
    Eigen::MatrixXi F(4, 3);
    F << 0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4;
    Mesh plain;
    // Eigen stores these matrices column by column by default, so the rows are copied one by one
    // to give the plain mesh its x, y, z triples.
    for (int i = 0; i < 5; ++i)
        plain.V.insert(plain.V.end(), {V(i, 0), V(i, 1), V(i, 2)});
    for (int f = 0; f < 4; ++f)
        plain.F.insert(plain.F.end(), {F(f, 0), F(f, 1), F(f, 2)});
    const Result fromMatrices = Deform(V, F), fromArrays = Deform(plain);
    ASSERT_TRUE(fromMatrices.Ok()) << fromMatrices.meaning;
    EXPECT_EQ(fromMatrices.V, fromArrays.V);
    EXPECT_EQ(PositionsOf(fromMatrices).rows(), 5);
    // Index 14 is 3 * 4 + 2: the z of vertex 4, the raised apex.
    EXPECT_EQ(PositionsOf(fromMatrices)(4, 2), fromArrays.V[14]);
    EXPECT_EQ(FacesOf(fromMatrices), F);
    EXPECT_EQ(NormalsOf(fromMatrices).rows(), 5);
    const Result withNormals = Deform(V, F, NormalsOf(fromArrays));
    EXPECT_TRUE(withNormals.Ok()) << withNormals.meaning;
    // The coefficients stay unset because the expected error concerns only the shape: two columns
    // where three are needed.
    Eigen::MatrixXd flat(5, 2);
    EXPECT_EQ(Relax(flat, F).error, "V must have 3 columns (n × 3), not 2");
    EXPECT_TRUE(Check(V, F).Ok());
    EXPECT_EQ(Optimize(V, F).status, kOk);
}
