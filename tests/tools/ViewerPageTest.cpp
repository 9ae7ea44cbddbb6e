// The viewer page's data: the colour fields, the distance to a surface and the page text.

#include "ViewerPage.h"
#include "SurfaceDistance.h"

#include <gtest/gtest.h>

#include <cmath>

namespace geomfe {
namespace {

// The unit square z = 0 as two triangles.
SurfaceMesh UnitSquare() {
    SurfaceMesh mesh;
    mesh.points = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    mesh.source = "square";
    return mesh;
}

TEST(ViewerPageTest, DistanceToSurfaceOverFacesEdgesAndCorners) {
    struct Case {
        Vec3 point;
        double distance;
    };
    const Case cases[] = {
        {Vec3(0.3, 0.6, 0.25), 0.25},                    // above a face
        {Vec3(0.5, 0.5, -2.0), 2.0},                     // below the shared diagonal
        {Vec3(1.5, 0.5, 0.0), 0.5},                      // beside an edge
        {Vec3(1.3, -0.4, 0.0), 0.5},                     // beyond a corner
        {Vec3(-3.0, 4.0, 12.0), std::sqrt(9 + 9 + 144)}, // far off, nearest corner (0, 1, 0)
    };
    std::vector<Vec3> points;
    for (const Case& c : cases)
        points.push_back(c.point);
    const std::vector<double> distances = DistancesToSurface(points, UnitSquare());
    ASSERT_EQ(distances.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(distances[i], cases[i].distance, 1e-12) << "point " << i;
}

TEST(ViewerPageTest, SameFacesGiveDisplacementAndAreaChange) {
    const SurfaceMesh before = UnitSquare();
    SurfaceMesh after = before;
    after.points[2] = Vec3(2, 2, 0); // face 0 doubles its area, face 1 too
    const std::vector<FaceField> fields = ViewerFields(before, after);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "displacement");
    EXPECT_NEAR(fields[0].values[0], std::sqrt(2.0) / 3, 1e-12);
    EXPECT_NEAR(fields[1].values[0], 100.0, 1e-9);
    EXPECT_NEAR(fields[1].values[1], 100.0, 1e-9);
}

TEST(ViewerPageTest, RemeshedSurfaceGivesDistanceToTheInput) {
    const SurfaceMesh before = UnitSquare();
    SurfaceMesh after;
    after.points = {Vec3(0, 0, 0.5), Vec3(1, 0, 0.5), Vec3(0, 1, 0.5)};
    after.faces = {{0, 1, 2}};
    const std::vector<FaceField> fields = ViewerFields(before, after);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "distance to the input");
    EXPECT_NEAR(fields[0].values[0], 0.5, 1e-12);
}

TEST(ViewerPageTest, TitleAndDataCannotBreakOutOfThePage) {
    const SurfaceMesh mesh = UnitSquare();
    const std::string page = ViewerPage("a</script><script>alert(1)</script> @DATA@",
                                        "energy </script>", {}, mesh, mesh);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("@TITLE@"), std::string::npos);
    // The data goes in once, where the template has it, not where the title says "@DATA@".
    const size_t data = page.find("{\"curve\":");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(page.find("{\"curve\":", data + 1), std::string::npos);
    EXPECT_LT(page.find("@DATA@"), data);
    EXPECT_NE(page.find("energy <\\/script>"), std::string::npos);
    EXPECT_EQ(page.find("http:"), std::string::npos); // nothing to fetch
    EXPECT_EQ(page.find("https:"), std::string::npos);
}

} // namespace
} // namespace geomfe
