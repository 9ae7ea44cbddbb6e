// The geomfe tool end to end: every subcommand on small mesh files in each format, the
// built-in patch, and each kind of bad input with its exit code and message.

#include "ToolRun.h"

#include <cstdio>

namespace {

using namespace geomfe_test;

// Pairs vertices by index, so both meshes must list the same vertices in the same order, and b
// needs at least as many points as a. Two empty meshes give 0.
double LargestMove(const SurfaceMesh& a, const SurfaceMesh& b) {
    double largest = 0.0;
    for (size_t i = 0; i < a.points.size(); ++i)
        largest = std::max(largest, (a.points[i] - b.points[i]).norm());
    return largest;
}

// deform reads and writes every format, keeps the faces in file order (quadrangles too) and
// writes normals whether or not the input had them.
TEST_F(GeomfeTool, DeformReadsAndWritesEachFormat) {
    // normalsFrom is the value the report must carry: "file" when the input brought its own
    // normals, "faces" when they had to be worked out from the faces.
    struct Case {
        const char* input;
        const char* output;
        const char* normalsFrom;
    };
    // Three runs cover three readers and three writers, since each input format is paired with a
    // different output format.
    const Case cases[] = {{"quads_normals.obj", "out.ply", "file"},
                          {"mixed.off", "out.obj", "faces"},
                          {"triangles_normals.ply", "out.off", "file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The tool runs inside the scratch folder, so the bare output and report names land there,
        // while Data() points into the test data folder. Each pass overwrites report.json, which
        // is why it is checked before the next run.
        const ToolRun run =
            Geomfe("deform " + Data(c.input) + " -o " + c.output + " --report report.json");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("step   1  energy"), std::string::npos) << run.out;
        const SurfaceMesh before = Read(Data(c.input)), after = Read(File(c.output));
        // This has to stop the test on a mismatch, because LargestMove and points[0] below index
        // both meshes without a range check.
        ASSERT_EQ(after.NbPoints(), before.NbPoints());
        EXPECT_EQ(after.faces, before.faces);
        EXPECT_TRUE(after.HasNormals());
        // A lower bound on purpose: a tool that merely copied the input would satisfy the face and
        // corner checks but not this one.
        EXPECT_GT(LargestMove(before, after), 1e-3);
        // The border is held: the first vertex is a corner of every test grid.
        EXPECT_LT((after.points[0] - before.points[0]).norm(), 1e-6);
        EXPECT_EQ(Json("report.json")["mesh"]["normals_from"], c.normalsFrom);
    }
}

// Normals on the wrong side of the faces: the deformer refuses to step, the tool says so and
// writes no mesh, but still the report.
TEST_F(GeomfeTool, LibraryFailureWritesNoMesh) {
    std::istringstream lines(Slurp(Data("quads_normals.obj")));
    std::ostringstream text;
    for (std::string line; std::getline(lines, line);) {
        double x, y, z;
        // sscanf returns 3 only for a complete "vn x y z" line. A "v 0 0 0" line already fails at
        // the "n" and is copied as it stands, so the faces keep their orientation and only the
        // normals turn round.
        if (std::sscanf(line.c_str(), "vn %lf %lf %lf", &x, &y, &z) == 3)
            text << "vn " << -x << " " << -y << " " << -z << "\n";
        else
            text << line << "\n";
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(File("against.obj")) << text.str();
    const ToolRun run = Geomfe("deform against.obj -o out.obj --report report.json");
    EXPECT_EQ(run.exitCode, geomfe::kExitComputationFailed);
    EXPECT_NE(run.err.find("the deformer stopped with code"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(File("out.obj")));
    // Also shows that the report was written: Slurp gives empty text for an absent file, and
    // parsing that throws.
    EXPECT_FALSE(Json("report.json")["success"]);
}

TEST_F(GeomfeTool, BinaryRoundTrip) {
    for (const std::string name : {"binary.ply", "binary.off"}) {
        SCOPED_TRACE(name);
        // The same input and flags serve both passes; only the extension of the output name
        // differs between PLY and OFF.
        ASSERT_EQ(Geomfe("deform " + Data("mixed.off") + " -o " + name + " --binary").exitCode, 0);
        EXPECT_EQ(Slurp(File(name)).find("0.5"), std::string::npos); // no text coordinates
        const SurfaceMesh written = Read(File(name).string());
        EXPECT_EQ(written.faces, Read(Data("mixed.off")).faces);
        EXPECT_TRUE(written.HasNormals());
        // The first reading went through the library call in this process; this one has the tool
        // itself accept its own binary output as input.
        EXPECT_EQ(Geomfe("deform " + name + " -o again.obj").exitCode, 0);
    }
}

TEST_F(GeomfeTool, ReportHoldsSettingsAndSteps) {
    const ToolRun run = Geomfe("deform " + Data("quads_normals.obj") +
                               " --bending 20 --report report.json --picture picture.svg");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json report = Json("report.json");
    EXPECT_EQ(report["command"], "deform");
    // 20 differs from the default of 10 that the help test expects, so this value can only come
    // from the command line.
    EXPECT_EQ(report["settings"]["bending_stiffness"], 20.0);
    EXPECT_EQ(report["settings"]["K_NormalizedShear"], 500.0); // the library's default
    // The mesh has 16 vertices in nine quadrangles, a 4 by 4 grid. With no --fixed list its border
    // is held: 16 less the 4 inner vertices leaves 12.
    EXPECT_EQ(report["mesh"]["fixed_vertices"], 12);
    // Must stop the test when it fails, since steps[0] on a constant empty array is undefined.
    ASSERT_FALSE(report["steps"].empty());
    // contains() is used because operator[] on a constant JSON object must not be given an absent
    // key; it cannot insert a null there as it would on a mutable one.
    for (const char* key :
         {"step", "code", "energy", "relative_decrease", "shift", "convex", "elapsed_seconds"})
        EXPECT_TRUE(report["steps"][0].contains(key)) << key;
    EXPECT_EQ(report["result"]["code"], 0);
    EXPECT_TRUE(report["success"]);

    const std::string svg = Slurp(File("picture.svg"));
    // rfind with position 0 can match only at the very start, so this is a "begins with" test.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    size_t polygons = 0;
    // Restarting one character past each hit counts every occurrence once. The "<polyline"
    // elements do not match, as the two words part at the "g".
    for (size_t at = svg.find("<polygon"); at != std::string::npos;
         at = svg.find("<polygon", at + 1))
        ++polygons;
    EXPECT_EQ(polygons, 2u * 9u);      // the nine quadrangles before and after
    // The two are report.json and picture.svg. No -o was given, Geomfe removes its captured output
    // files, and Leftovers skips the log.
    EXPECT_EQ(Leftovers().size(), 2u); // no temporary file left beside them
}

TEST_F(GeomfeTool, FixedListHoldsItsVerticesOnly) {
    ASSERT_EQ(Geomfe("deform " + Data("quads_normals.obj") + " --fixed " +
                     Data("fixed_corners.txt") + " -o out.obj")
                  .exitCode,
              0);
    const SurfaceMesh before = Read(Data("quads_normals.obj")), after = Read(File("out.obj"));
    // The corners of the 4 by 4 grid when its vertices are numbered row by row: 0 and 3 end the
    // first row, 12 and 15 the last.
    for (int corner : {0, 3, 12, 15})
        EXPECT_LT((after.points[corner] - before.points[corner]).norm(), 1e-6) << corner;
    // Vertex 1 lies between corners 0 and 3 and would be held by default, so its movement shows
    // that the list replaces the border rule instead of adding to it.
    EXPECT_GT((after.points[1] - before.points[1]).norm(), 1e-4); // a free border vertex
}

// deform brings a file to unit size by default, so the result does not depend on the file's
// length unit; a given --scale wins, and then the squared tension and the bending weigh
// differently at another unit.
TEST_F(GeomfeTool, DeformResultDoesNotDependOnTheFilesUnit) {
    const double factor = 1000.0;
    SurfaceMesh large = Read(Data("quads_normals.obj"));
    // Only the points are scaled. The normals are directions, which a uniform scale leaves
    // unchanged.
    for (geomfe::Vec3& p : large.points)
        p *= factor;
    ASSERT_TRUE(geomfe::WriteMeshFile(File("large.obj").string(), large, false).Ok());
    // Both corners of the box start from a real point, not from zero, so a mesh lying away from
    // the origin is still measured correctly. The mesh must have at least one point.
    geomfe::Vec3 low = large.points[0], high = low;
    for (const geomfe::Vec3& p : large.points) {
        low.minimize(p);
        high.maximize(p);
    }
    const double size = (high - low).norm(); // the bounding box diagonal
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "--scale 1" : "default scale");
        const std::string scale = given ? " --scale 1" : "";
        ASSERT_EQ(Geomfe("deform " + Data("quads_normals.obj") + " -o small-out.obj" + scale +
                         " --report report.json")
                      .exitCode,
                  0);
        // Taken by value, because operator[] returns a reference into the temporary that Json()
        // gives back, and that is gone after this statement. The report belongs to the small mesh;
        // the run on the large one writes none.
        const nlohmann::json settings = Json("report.json")["settings"];
        ASSERT_EQ(Geomfe("deform large.obj -o large-out.obj" + scale).exitCode, 0);
        SurfaceMesh small = Read(File("small-out.obj").string());
        // Brings the small result to the large file's unit, so that the two can be compared vertex
        // by vertex.
        for (geomfe::Vec3& p : small.points)
            p *= factor;
        const double difference = LargestMove(small, Read(File("large-out.obj").string()));
        if (given) {
            EXPECT_EQ(settings["scale"], 1.0);
            EXPECT_EQ(settings["scale_rule"], "given");
            // The counterpart of the default case: with the scale forced to 1 the results must
            // really differ, which shows that the agreement below comes from the scaling and not
            // from a deformation that ignores size.
            EXPECT_GT(difference, 1e-3 * size);
        } else {
            EXPECT_EQ(settings["scale_rule"].get<std::string>().rfind("unit size", 0), 0u);
            // size / factor is the diagonal of the small mesh, and the scale must be its inverse.
            // A diagonal of 2, for example, would need a scale of 0.5, and 0.5 * 2 = 1.
            EXPECT_NEAR(settings["scale"].get<double>() * size / factor, 1.0, 1e-9);
            EXPECT_LT(difference, 1e-6 * size);
        }
    }
}

TEST_F(GeomfeTool, BuiltInPatchWithoutInput) {
    const ToolRun run = Geomfe("deform --lambda 1 -o patch.obj");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("built-in curved patch: 289 vertices, 384 faces"), std::string::npos)
        << run.out;
    // The written file must agree with the face count the tool announced.
    EXPECT_EQ(Read(File("patch.obj").string()).NbFaces(), 384);
}

TEST_F(GeomfeTool, OptimizeLowersTheEnergy) {
    const ToolRun run = Geomfe("optimize " + Data("mixed.off") +
                               " --corner 1 --diagonal 1 --diagonal-distance 1 -o out.obj "
                               "--report report.json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json report = Json("report.json");
    // Asks for a drop of more than a tenth: an energy of 10 must end below 9. A starting energy of
    // 0 would fail, so the coefficients have to give the mesh something to lower.
    EXPECT_LT(report["energy_after"]["total"].get<double>(),
              0.9 * report["energy_before"]["total"].get<double>());
    const SurfaceMesh before = Read(Data("mixed.off")), after = Read(File("out.obj"));
    EXPECT_EQ(after.faces, before.faces);
    EXPECT_LT((after.points[0] - before.points[0]).norm(), 1e-6);
    EXPECT_GT(LargestMove(before, after), 1e-3);
}

TEST_F(GeomfeTool, OptimizeWithoutCoefficientsKeepsTheMesh) {
    const ToolRun run = Geomfe("optimize " + Data("quads_normals.obj") + " -o out.obj");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("already optimal"), std::string::npos) << run.out;
    // Even with nothing to optimize the output is written, and it must match the input within the
    // tolerance.
    EXPECT_LT(LargestMove(Read(Data("quads_normals.obj")), Read(File("out.obj"))), 1e-6);
}

TEST_F(GeomfeTool, CheckPassesAndFails) {
    ToolRun run = Geomfe("check " + Data("quads_normals.obj"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("CC quality: 9 of 9 faces passed"), std::string::npos) << run.out;
    // Without -v the diagnostics go to geomfe.log in the scratch folder; the verbose test below
    // expects the same text on standard output instead.
    EXPECT_NE(Slurp(File("geomfe.log")).find("checking gradient..."), std::string::npos);
    // A step not above 1e-12 fails the diagonal distance gradient check.
    run = Geomfe("check " + Data("mixed.off") + " --step 1e-13 --report report.json");
    EXPECT_EQ(run.exitCode, geomfe::kExitComputationFailed);
    EXPECT_NE(run.out.find("diagonal distance: the gradient differs"), std::string::npos)
        << run.out;
    // "passed" is a number here, not a flag: a JSON false would not compare equal to 0.
    EXPECT_EQ(Json("report.json")["checks"]["diagonal distance"]["passed"], 0);
}

TEST_F(GeomfeTool, VerboseSendsDiagnosticsToTheTerminal) {
    const ToolRun run = Geomfe("check -v --faces 1");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("checking gradient..."), std::string::npos) << run.out;
    // Every test gets a new scratch folder, so a log found here could only come from this run.
    EXPECT_FALSE(fs::exists(File("geomfe.log")));
}

TEST_F(GeomfeTool, HelpShowsDefaultsAndAnExample) {
    const ToolRun run = Geomfe("deform --help");
    EXPECT_EQ(run.exitCode, 0);
    // Kept apart from the next check so that a failure tells whether the option is missing
    // altogether or only its default is not shown.
    EXPECT_NE(run.out.find("--bending"), std::string::npos);
    EXPECT_NE(run.out.find("--bending FLOAT=10"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Example:"), std::string::npos);
}

TEST_F(GeomfeTool, RelaxStepsAndSubdivides) {
    ToolRun run = Geomfe("relax " + Data("triangles.obj") + " -n 3 -o out.obj --report r.json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json report = Json("r.json");
    EXPECT_FALSE(report["steps"].empty());
    const SurfaceMesh relaxed = Read(File("out.obj").string());
    EXPECT_TRUE(relaxed.HasNormals());
    run = Geomfe("relax " + Data("triangles_normals.ply") + " -n 1 --subdivide -o sub.ply");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const SurfaceMesh subdivided = Read(File("sub.ply").string());
    // Splitting every triangle into four gives a multiple of four whatever the count was, as 18
    // would become 72. The next check is needed too, because an unsplit mesh could happen to have
    // such a count.
    EXPECT_EQ(subdivided.NbFaces() % 4, 0);
    EXPECT_GT(subdivided.NbFaces(), Read(Data("triangles_normals.ply")).NbFaces());
}

TEST_F(GeomfeTool, RelaxSplitsAndHoldsListedVertices) {
    const ToolRun run = Geomfe("relax " + Data("triangles.obj") + " --split 1.5 -n 2 --fixed " +
                               Data("fixed_corners.txt") + " -o out.off --picture p.svg");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Split:"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(File("p.svg")));
    EXPECT_TRUE(Read(File("out.off").string()).HasNormals());
}

TEST_F(GeomfeTool, RelaxBuiltInPatch) {
    const ToolRun run = Geomfe("relax -n 2 -o patch.ply");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The step number is padded to a fixed width, so the spaces in the searched text matter.
    // Finding step 2 shows that -n 2 was carried through to its last step.
    EXPECT_NE(run.out.find("step   2"), std::string::npos) << run.out;
    EXPECT_NE(Slurp(File("geomfe.log")).find("MOXGeomFeMesh::OneStep"), std::string::npos);
}
// Each kind of bad input: its exit code, and a message naming the file and line or face.
TEST_F(GeomfeTool, BadInputIsRefusedWithItsCodeAndPlace) {
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // The spaces at both ends let a subcommand be put in front and a list file behind, giving
    // "deform <mesh> --fixed <list>".
    const std::string fixed = " " + Data("quads_normals.obj") + " --fixed ";
    // Messages are matched as substrings, so a row may leave out the folder before the file name
    // or the end of the text. Some files depend on the subcommand: quads_normals.obj is fine for
    // deform but refused by relax, and flipped.obj fails in relax on its edge direction but in
    // deform because no vertex is left free.
    const Case cases[] = {
        {"deform missing.obj", geomfe::kExitUnreadable,
         "cannot open missing.obj: No such file or directory"},
        {"deform mesh.stl", geomfe::kExitUnreadable, "unknown mesh format"},
        {"deform " + Data("bad_number.obj"), geomfe::kExitMalformed,
         "bad_number.obj:4: 'abc' is not a number"},
        {"deform " + Data("not_finite.off"), geomfe::kExitMalformed,
         "not_finite.off:4: 'nan' is not a finite number"},
        {"deform " + Data("truncated.off"), geomfe::kExitMalformed,
         "truncated.off: the file ends after 3 of 4 vertices"},
        {"deform " + Data("index_out_of_range.obj"), geomfe::kExitMalformed,
         "index_out_of_range.obj:5: vertex index 9 is out of range (the file has 3 vertices)"},
        {"optimize " + Data("index_out_of_range.ply"), geomfe::kExitMalformed,
         "index_out_of_range.ply:13: vertex index 7 is out of range"},
        {"deform " + Data("pentagon.obj"), geomfe::kExitMeshRefused,
         "pentagon.obj:7: face 0 has 5 corners; deform takes triangles and quadrangles"},
        {"optimize " + Data("repeated_corner.obj"), geomfe::kExitMeshRefused,
         "repeated_corner.obj:6: the face lists vertex 2 more than once"},
        {"relax " + Data("quads_normals.obj"), geomfe::kExitMeshRefused,
         "quads_normals.obj:34: face 0 has 4 corners; relax takes triangles only"},
        {"relax " + Data("non_manifold_edge.obj"), geomfe::kExitMeshRefused,
         "edge 0-1 lies on 3 faces (a non-manifold edge)"},
        {"relax " + Data("flipped.obj"), geomfe::kExitMeshRefused,
         "flipped.obj:7: face 1 runs along edge 0-1 in the same direction as face 0"},
        {"relax " + Data("bowtie.obj"), geomfe::kExitMeshRefused,
         "bowtie.obj:8: face 1: vertex 0 joins faces that do not form one fan"},
        {"deform" + fixed + Data("fixed_bad_token.txt"), geomfe::kExitMalformed,
         "fixed_bad_token.txt:3: 'x' is not a vertex index"},
        {"optimize" + fixed + Data("fixed_out_of_range.txt"), geomfe::kExitMalformed,
         "fixed_out_of_range.txt:2: vertex 99 is out of range (the mesh has 16 vertices)"},
        {"deform " + Data("flipped.obj"), geomfe::kExitMeshRefused, "every vertex is fixed"},
        {"deform --bending nan", geomfe::kExitUsage, "not a finite number: nan"},
        {"relax --mode sideways", geomfe::kExitUsage, "sideways"},
        {"deform --frobnicate", geomfe::kExitUsage, "--frobnicate"},
        {"", geomfe::kExitUsage, "A subcommand is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Every row gets an output name, so the row with empty arguments runs the tool with an
        // option but no subcommand.
        const ToolRun run = Geomfe(c.arguments + " -o out.obj");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // All rows share one scratch folder, so an out.obj written by one row also makes the later
        // rows fail; the first failure is the one to look at.
        EXPECT_FALSE(fs::exists(File("out.obj")));
    }
}

// An output that cannot be written leaves nothing behind, not even a temporary file.
TEST_F(GeomfeTool, UnwritableOutputLeavesNoFile) {
    ToolRun run = Geomfe("deform " + Data("mixed.off") + " -o missing/out.obj");
    EXPECT_EQ(run.exitCode, geomfe::kExitUnwritable);
    EXPECT_NE(run.err.find("cannot write missing/out.obj"), std::string::npos) << run.err;
    // A folder in the way is refused before anything is written.
    fs::create_directory(File("taken.obj"));
    // One folder stands in the way of the mesh output and the other in the way of the report, as
    // each is refused in its own run.
    fs::create_directory(File("taken.json"));
    run = Geomfe("deform " + Data("mixed.off") + " -o taken.obj");
    EXPECT_EQ(run.exitCode, geomfe::kExitUnwritable) << run.err;
    // No -o is given, so the refusal can only come from the report path.
    run = Geomfe("deform " + Data("mixed.off") + " --report taken.json");
    EXPECT_EQ(run.exitCode, geomfe::kExitUnwritable) << run.err;
    const std::vector<std::string> left = Leftovers();
    // Leftovers lists folders as well as files: the two entries are taken.obj and taken.json
    // themselves, and anything more was left by one of the three runs.
    EXPECT_EQ(left.size(), 2u) << left.front();
}

} // namespace
