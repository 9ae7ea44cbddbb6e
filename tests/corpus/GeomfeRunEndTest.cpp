// How the tool tells the end of a run: converged, at the step limit or failed, and a failed
// step that has no energy of its own, in the text and in the picture.

#include "DefaultMesh.h"
#include "Picture.h"
#include "Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using geomfe::StepRecord;

StepRecord Step(int step, int code, double energy, double decrease) {
    StepRecord record;
    record.step = step;
    record.code = code;
    record.energy = energy;
    record.decrease = decrease;
    return record;
}

const double kNone = std::numeric_limits<double>::quiet_NaN();

TEST(RunEnd, SaysHowTheRunEnded) {
    struct Case {
        std::vector<StepRecord> steps;
        int limit;
        bool converged, atLimit, failed;
        std::string text;
    };
    const Case cases[] = {
        {{Step(1, 0, 10.0, 0.5), Step(2, 103, 9.0, 1e-9)},
         26,
         true,
         false,
         false,
         "converged after 2 steps: the Newton direction is negligible"},
        {{Step(1, 0, 10.0, 0.5), Step(2, 0, 9.99, 2e-4)},
         26,
         true,
         false,
         false,
         "converged after 2 steps: the energy fell by 0.02 %"},
        {{Step(1, 0, 10.0, 0.5), Step(2, 0, 9.0, 0.05)},
         2,
         false,
         true,
         false,
         "stopped at the step limit (2 steps) while the energy still fell "
         "by 5 % in the last step"},
        {{Step(1, 0, 10.0, 0.5), Step(2, 0, 9.0, 0.05)},
         26,
         false,
         false,
         false,
         "stopped by the library's own rule after 2 steps"},
        {{Step(1, 0, 10.0, 0.5), Step(2, 104, kNone, kNone)},
         26,
         false,
         false,
         true,
         "failed at step 2 (code 104)"},
        {{}, 10, false, false, false, "no Newton step was taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const geomfe::RunEnd end = geomfe::DescribeRunEnd(c.steps, c.limit);
        EXPECT_EQ(end.converged, c.converged);
        EXPECT_EQ(end.atLimit, c.atLimit);
        EXPECT_EQ(end.failed, c.failed);
        EXPECT_NE(end.text.find(c.text), std::string::npos) << end.text;
    }
}

// The failed step is marked with its code, and the energy curve and its axis labels show the
// good steps' energies only (with 9 digits), never a 0 for the failed one.
TEST(RunEnd, PictureMarksAFailedStepWithoutAnEnergy) {
    const geomfe::SurfaceMesh mesh = geomfe::CurvedPatch(geomfe::PatchFaces::Triangles, 2);
    const std::vector<StepRecord> steps = {
        Step(1, 0, 1234.56789012, 0.5), Step(2, 0, 1000.12345678, 0.2), Step(3, 104, kNone, kNone)};
    const std::string svg =
        geomfe::PictureSvg("title", "energy\nFailed at step 3 (code 104)", steps, mesh, mesh);
    EXPECT_NE(svg.find(">code 104<"), std::string::npos);
    EXPECT_NE(svg.find(">Failed at step 3 (code 104)<"), std::string::npos);
    EXPECT_NE(svg.find(">1234.56789<"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    const size_t curve = svg.find("<polyline");
    ASSERT_NE(curve, std::string::npos);
    const std::string points = svg.substr(curve, svg.find("/>", curve) - curve);
    EXPECT_EQ(std::count(points.begin(), points.end(), ','), 2) << points; // two good steps
}

TEST(RunEnd, FailedStepsReportNoFigures) {
    EXPECT_FALSE(geomfe::StepFailed(0));
    EXPECT_FALSE(geomfe::StepFailed(103));
    EXPECT_FALSE(geomfe::StepFailed(1001)); // the step was taken, its snapshot not written
    for (int code : {1, 2, 4, 11, 101, 102, 104, 111})
        EXPECT_TRUE(geomfe::StepFailed(code)) << code;
    double energy = 0.0;
    geomfe::Progress progress(nullptr);
    geomfe::ReportLibraryStep(&progress, 1, 11, 5.0, 0.1, 0.0, 1);
    energy = progress.Steps().back().energy;
    EXPECT_TRUE(std::isnan(energy));
}

} // namespace
