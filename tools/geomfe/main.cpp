// geomfe: relaxes, deforms, optimises and checks surface meshes with the geometric finite
// elements of MOXSurfacicMathGeomFeLight.
//
//   geomfe SUBCOMMAND [INPUT] [-o OUTPUT] [options]        (geomfe SUBCOMMAND --help)

#include "Commands.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

using namespace geomfe;

// CLI11 reads "nan" and "inf" as numbers: coefficients must be finite.
const CLI::Validator kFinite(
    [](std::string& text) {
        // strtod stops at the first character it cannot use and leaves end there. "1.5" leaves end
        // on the terminating zero and passes, "1.5mm" leaves it on the m, and a text without a
        // number leaves it at the start.
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The finiteness test also catches overflow: "1e999" is read to its end but yields
        // infinity, so it is refused like "inf".
        if (end == text.c_str() || *end != '\0' || !std::isfinite(value))
            return "not a finite number: " + text;
        // For a CLI11 validator an empty result means accepted; a text that is not empty becomes
        // the error message and makes parsing fail.
        return std::string();
    },
    "");

// Binds the option to value by reference: parsing writes into it later, so it must outlive
// app.parse. It must also hold its default already, because capture_default_str copies the current
// value into the help text here. Only finiteness is checked, so negative numbers and zero are
// accepted.
void AddNumber(CLI::App* command, const std::string& name, double& value,
               const std::string& description) {
    command->add_option(name, value, description)->capture_default_str()->check(kFinite);
}

// Every subcommand binds these options to the same CommonOptions object, which works because main
// lets exactly one subcommand through. With relaxation false, as for check, the options that
// concern a result mesh are not registered at all, so giving one of them is a command-line error.
void AddCommonOptions(CLI::App* command, CommonOptions& common, bool relaxation) {
    // A name without dashes makes this a positional argument, and it is not required. No file test
    // is attached, so a wrong path gets through parsing and is not reported as a bad command line
    // here.
    command
        ->add_option("INPUT", common.input,
                     "mesh file: .obj, .off or .ply (default: the built-in curved patch)")
        ->type_name("FILE");
    if (relaxation) {
        command
            ->add_option("-o,--output", common.output,
                         "result mesh: .obj, .off or .ply, with vertex normals")
            ->type_name("FILE");
        command
            ->add_option("--picture", common.picture,
                         "SVG picture: energy per step, mesh before and after")
            ->type_name("FILE.svg");
        command
            ->add_option("--fixed", common.fixedFile,
                         "file of 0-based vertex indices to hold fixed (default: the border)")
            ->type_name("FILE");
        command
            ->add_option("--view", common.view,
                         "interactive HTML page (WebGL, self-contained): the mesh before and "
                         "after, coloured by displacement, and the energy curve")
            ->type_name("FILE.html");
        command->add_flag("--binary", common.binary, "write PLY and OFF output in binary");
    }
    // From here on the options hold for check as well, which produces figures but no mesh.
    command->add_option("--report", common.report, "JSON report: settings and per-step figures")
        ->type_name("FILE.json");
    // The captured default makes the path alone ambiguous: it looks the same whether the user
    // typed it or not. main therefore counts the occurrences of this option after parsing.
    command
        ->add_option("--log", common.log,
                     "file that receives the library's diagnostics (appended; when the default "
                     "one cannot be written, they are dropped with a warning)")
        ->type_name("FILE")
        ->capture_default_str();
    command->add_flag("-v,--verbose", common.verbose,
                      "library diagnostics on the terminal instead of the log file");
    command->add_flag("-q,--quiet", common.quiet, "no progress lines");
}

// Shared by deform and relax, each passing its own structure, so the two keep separate defaults. A
// command that calls this must not register one of these names itself, since CLI11 throws when an
// option name is added twice to one command.
void AddSurfaceCoefficients(CLI::App* command, SurfaceCoefficients& surface) {
    AddNumber(command, "--tension", surface.tension,
              "tension of the surface elements (SetTension)");
    AddNumber(command, "--shear", surface.shear, "normal shear (SetK_NormalizedShear)");
    AddNumber(command, "--convex-normal", surface.convexNormal,
              "tilt of the normals against the faces (SetK_ConvexNormalizedNormal)");
    AddNumber(command, "--pressure", surface.pressure, "pressure (SetPressure)");
    AddNumber(command, "--bending", surface.bending, "bending stiffness (SetBendingStiffness)");
    AddNumber(command, "--lambda", surface.lambda,
              "bending mix: 1 keeps the bending energy non-negative (SetLambdaStiffness)");
    AddNumber(command, "--scale", surface.scale,
              "positions are scaled by this inside the solver (SetScale)");
}

// The app keeps references into common and o, so both must live until parsing is over. The same
// holds for the three sibling functions below.
void AddDeform(CLI::App& app, CommonOptions& common, DeformOptions& o) {
    CLI::App* deform = app.add_subcommand(
        "deform", "relax a base mesh of triangles and quadrangles with vertex normals "
                  "(MOXGeomFeDeformBaseMesh)");
    AddCommonOptions(deform, common, true);
    AddSurfaceCoefficients(deform, o.surface);
    AddNumber(deform, "--viscosity", o.viscosity, "viscosity at each corner (SetViscosity)");
    deform
        ->add_option("--viscosity-mode", o.viscosityMode,
                     "SetViscosity, mode: 0 damps motion along the normal, 1 across it")
        ->capture_default_str();
    AddNumber(deform, "--squared-tension", o.squaredTension,
              "squared tension (SetSquarredTension)");
    AddNumber(deform, "--bar-stiffness", o.barStiffness,
              "stiffness of the edge bars (SetBarStringStiffness)");
    deform->add_flag("--string-bar-mode", o.stringBarMode,
                     "SetStringBarMode(1): bars of stiffness 20 only");
    deform->add_flag("--free-normals", o.freeNormals,
                     "fixed vertices keep free normals (SetFixedVerticesButFreeNormals)");
    AddDeformDefaults(deform, o);
    deform->footer("Example:\n  geomfe deform patch.obj -o relaxed.obj --picture relaxed.svg "
                   "--bending 20 --report relaxed.json");
}

void AddRelax(CLI::App& app, CommonOptions& common, RelaxOptions& o) {
    CLI::App* relax = app.add_subcommand(
        "relax", "relax a triangle mesh step by step, its border held (MOXGeomFeMesh)");
    AddCommonOptions(relax, common, true);
    // Zero steps are accepted, while -1 is refused as a bad command line.
    relax->add_option("-n,--steps", o.steps, "number of OneStep calls")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // No default is captured, so the help relies on the description to give the 1.5. Both checks
    // must pass: one refuses zero and negative factors, the other NaN, which compares false with
    // any bound. With a factor of 1.5 and a mean edge length of 0.2, the objective edge length is
    // 0.3.
    relax
        ->add_option("--split", o.split,
                     "refine and smooth first (SplitInitialMesh); this factor (1.5 without "
                     "--split) times the mean edge length is the objective edge length")
        ->check(CLI::PositiveNumber)
        ->check(kFinite);
    relax->add_flag("--subdivide", o.subdivide,
                    "write the one-to-four subdivision of the result (ComputeNewVertex)");
    // The comparison is exact, so "Normal" is refused. Whatever the user gives is therefore one of
    // these three words by the time RunRelax reads it.
    relax->add_option("--mode", o.mode, "free, normal or tangential (SetFreeMode …)")
        ->capture_default_str()
        ->check(CLI::IsMember({"free", "normal", "tangential"}));
    AddSurfaceCoefficients(relax, o.surface);
    AddNumber(relax, "--homotopy", o.homotopy,
              "border normals from initial (0) to target (1) (setCoefHomotopySoftG1)");
    relax
        ->add_option("--boundary-order", o.boundaryOrder,
                     "SetBoundaryConstraintOrder: 0 border positions, 1 also its normals")
        ->capture_default_str();
    relax
        ->add_option("--code-level", o.codeLevel,
                     "1 adds boundary guards and a strict normal check (SetCodeLevel)")
        ->capture_default_str();
    AddRelaxDefaults(relax, o);
    relax->footer("Example:\n  geomfe relax scan.obj -n 20 --split 1.5 -o smooth.obj "
                  "--picture smooth.svg");
}

// The surface coefficients are not added here, which is why --scale is registered separately
// below. Names such as --bar-stiffness may repeat those of deform, because CLI11 keeps option
// names apart per subcommand.
void AddOptimize(CLI::App& app, CommonOptions& common, OptimizeOptions& o) {
    CLI::App* optimize = app.add_subcommand(
        "optimize", "improve the shape of a control mesh of quadrangles and triangles "
                    "(MOXGeomFeDeformForBaseMeshOptimization)");
    AddCommonOptions(optimize, common, true);
    AddNumber(optimize, "--bar-stiffness", o.barStiffness,
              "stiffness of the edge bars (SetBarStringStiffness)");
    AddNumber(optimize, "--area", o.area, "squared face areas (SetSquaredPolygonArea)");
    AddNumber(optimize, "--corner", o.corner, "right corners (SetOrthogonalCornerStiffness)");
    AddNumber(optimize, "--diagonal", o.diagonal,
              "orthogonal diagonals (SetOrthogonalDiagonalStiffness)");
    AddNumber(optimize, "--diagonal-distance", o.diagonalDistance,
              "parallelograms: diagonal midpoints together (SetDiagonalDistanceStiffness)");
    AddNumber(optimize, "--scale", o.scale,
              "positions are scaled by this inside the solver (SetScale)");
    optimize->add_flag("--string-bar-mode", o.stringBarMode,
                       "SetStringBarMode(1): string bars only, one Newton step");
    AddOptimizeDefaults(optimize, o);
    optimize->footer("Example:\n  geomfe optimize cage.obj --corner 1 --diagonal 1 "
                     "--diagonal-distance 1 --bar-stiffness 0.01 -o cage-optimised.obj");
}

// Passes false to AddCommonOptions, so this subcommand has no output mesh, picture, page or list
// of fixed vertices.
void AddCheck(CLI::App& app, CommonOptions& common, CheckOptions& o) {
    CLI::App* check = app.add_subcommand(
        "check", "check the derivatives of the quality elements on every face against finite "
                 "differences");
    AddCommonOptions(check, common, false);
    AddNumber(check, "--step", o.step, "finite-difference step of the diagonal distance check");
    AddNumber(check, "--tolerance", o.tolerance, "tolerance of the diagonal distance check");
    check->add_option("--faces", o.maxFaces, "check the first N faces only (0: all)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // The size matters because a step of 0.001 is half of an edge of length 0.002, but only a
    // thousandth of the longest edge once the face has been scaled to 1.
    check->add_flag("--as-is", o.asIs,
                    "check each face at its own coordinates (by default it is moved to the "
                    "origin and scaled to a longest edge of 1, since the steps and tolerances "
                    "are absolute)");
    check->footer("Example:\n  geomfe check cage.obj --report checks.json");
}

// Hands over to the one subcommand that was parsed; the option structures of the others still hold
// their defaults and are ignored. The names tested must match those given to add_subcommand.
int Run(const CLI::App& app, const CommonOptions& common, const DeformOptions& deform,
        const RelaxOptions& relax, const OptimizeOptions& optimize, const CheckOptions& check) {
    if (app.got_subcommand("deform"))
        return RunDeform(common, deform);
    if (app.got_subcommand("relax"))
        return RunRelax(common, relax);
    if (app.got_subcommand("optimize"))
        return RunOptimize(common, optimize);
    // Reached without a test, since exactly one subcommand is required and the other three are
    // ruled out above. A new subcommand needs its own branch before this line, or it would run as
    // check.
    return RunCheck(common, check);
}

} // namespace

// Registers all options, parses, then runs the chosen subcommand, turning each outcome into one of
// the exit codes listed in the footer.
int main(int argc, char** argv) {
    CLI::App app("geomfe: relax, deform, optimise and check surface meshes with the geometric "
                 "finite elements of MOXSurfacicMathGeomFeLight.\nWithout INPUT a built-in "
                 "curved patch is used.",
                 "geomfe");
    // Exactly one subcommand: none or two make parsing fail. Run and the loop after parsing both
    // depend on this.
    app.require_subcommand(1);
    // GEOMFE_VERSION has to be a string literal, because it is joined to the preceding text at
    // compile time.
    app.set_version_flag("--version", "geomfe " GEOMFE_VERSION);
    // The exit codes are written out by hand here, so this text must be changed together with the
    // kExit constants.
    app.footer(
        "Examples:\n"
        "  geomfe deform --lambda 1 -o demo.obj --picture demo.svg   (the built-in patch)\n"
        "  geomfe relax my.obj -n 20 -o my-relaxed.obj --picture my-relaxed.svg\n"
        "  geomfe SUBCOMMAND --help      (the options, defaults and an example of a subcommand)\n"
        "Exit codes: 0 success, 1 the computation failed (or no memory left), 2 bad command line "
        "(also outputs that name the input or each other), "
        "3 unreadable file, 4 malformed file, 5 mesh unfit for the subcommand, "
        "6 output not writable.");
    // Declared before the registration calls, which read the defaults from these objects and keep
    // references to them until parsing ends.
    CommonOptions common;
    DeformOptions deform;
    RelaxOptions relax;
    OptimizeOptions optimize;
    CheckOptions check;
    AddDeform(app, common, deform);
    AddRelax(app, common, relax);
    AddOptimize(app, common, optimize);
    AddCheck(app, common, check);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version also arrive here as exceptions. exit prints the text or the error
        // and returns 0 for those two; CLI11's own failure codes, such as 105 for a failed
        // validator, are all folded into kExitUsage.
        const int code = app.exit(error);
        return code == 0 ? kExitSuccess : kExitUsage;
    }
    // get_subcommands returns the parsed subcommands, here a single one, so the assignment is not
    // overwritten by a later pass. It must come before Run, which receives common as const.
    for (const CLI::App* command : app.get_subcommands())
        common.logAsked = command->count("--log") > 0;
    // Past a file-size limit a write fails with EFBIG (exit 6) instead of killing the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    // bad_alloc derives from std::exception, so its handler has to come first to be reached.
    try {
        return Run(app, common, deform, relax, optimize, check);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "geomfe: not enough memory\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "geomfe: unexpected error: %s\n", error.what());
    }
    // Both handlers end here, so running out of memory and an unexpected exception give the same
    // exit code and differ only in the message.
    return kExitComputationFailed;
}
