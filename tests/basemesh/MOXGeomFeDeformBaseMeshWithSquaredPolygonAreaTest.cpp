/*
 * Tests a gradient and Hessian self-check for polygons given as a flat x, y, z array and a vertex
 * count. Triangles and quadrangles must pass both checks and leave the array unchanged, while
 * other counts or missing coordinates are refused with 105 and a single line of text.
 */
#include "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea.h"
#include "QualityElementFixtures.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

int RunOn(std::vector<double>& xyz, int n, std::string* log) {
    CapturedOutput output;
    // An empty vector is turned into an explicit null, since data() on an empty vector need not
    // return one.
    MOXGeomFeDeformBaseMeshWithSquaredPolygonArea check(n, xyz.empty() ? nullptr : xyz.data());
    const int result = check.Run();
    *log = output.Text();
    return result;
}

} // namespace

TEST(MOXGeomFeDeformBaseMeshWithSquaredPolygonArea, TrianglesAndQuadranglesPass) {
    const std::vector<double> faces[] = {
        {0, 0, 0, 1, 0, 0, 0, 1, 0},
        {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
        {0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0},
        PerturbedPolygon(4, 5),
        PerturbedPolygon(3, 9),
    };
    for (const std::vector<double>& face : faces) {
        std::vector<double> xyz = face;
        // Three doubles per vertex: 9 values make a triangle and 12 a quadrangle.
        const int n = static_cast<int>(xyz.size() / 3);
        std::string log;
        EXPECT_EQ(RunOn(xyz, n, &log), 0) << log;
        // The expected prefix stops before the number because it varies with the face.
        EXPECT_EQ(log.rfind("checking gradient...MOXGeomFeElem::CheckGradient Nb 3Dof = ", 0), 0u);
        EXPECT_NE(log.find("\nOk!\nchecking Hessian...MOXGeomFeElem::CheckHessian Nb 3Dof = "),
                  std::string::npos);
        EXPECT_EQ(log.substr(log.size() - 4), "Ok!\n");
        EXPECT_EQ(xyz, face); // bit-for-bit: vector equality compares every double exactly
    }
}

TEST(MOXGeomFeDeformBaseMeshWithSquaredPolygonArea, UnsupportedInputIsRefused) {
    struct Case {
        int n;
        bool coordinates;
        const char* line;
    };
    // The counts 2 and 5 lie just outside the accepted range on either side. The last case has a
    // valid count of 3, so only the missing coordinates can cause its refusal.
    const Case cases[] = {
        {2, true,
         "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::Run : 2 vertices, only 3 or 4 "
         "are checked\n"},
        {5, true,
         "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::Run : 5 vertices, only 3 or 4 "
         "are checked\n"},
        {-1, true,
         "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::Run : -1 vertices, only 3 or "
         "4 are checked\n"},
        {3, false, "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::Run : no coordinates\n"},
    };
    for (const Case& test : cases) {
        std::vector<double> xyz;
        // Five vertices are supplied whatever test.n says, enough for the largest count tried, so
        // the count alone is at fault in those cases.
        if (test.coordinates)
            xyz = PerturbedPolygon(5, 1);
        std::string log;
        EXPECT_EQ(RunOn(xyz, test.n, &log), 105);
        EXPECT_EQ(log, test.line);
    }
}
