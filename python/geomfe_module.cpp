// The Python module geomfe: the convenience layer's jobs on numpy arrays.

#include "MOXGeomFeLayer.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace moxgeomfe;

namespace {

// Runs the layer's jobs on numpy arrays: the arrays are copied into plain vectors, the options are
// merged with the keyword arguments, and the job works on a view of the copies with the
// interpreter lock released. RunJob is the common path of relax, deform, optimize and check.
// Everything that touches Python objects happens before the lock is released or after it is taken
// back. A refused input becomes a ValueError, while other codes come back in the result's status.
// The names bound on the option classes are also the accepted keyword names.
std::string ShapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d > 0 ? ", " : "") + std::to_string(array.shape(d));
    // A single dimension gets Python's trailing comma: a length of 5 gives "(5,)", two dimensions
    // give "(2, 3)".
    return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string DtypeText(const py::array& array) {
    return py::str(array.dtype()).cast<std::string>();
}

// A caller's array copied into plain storage, with its row and column counts.
template <class T> struct Table {
    // Row by row: the entry in row r and column c is at r * cols + c.
    std::vector<T> values;
    long rows = 0;
    long cols = 0;
};

// Accepts whatever numpy can turn into an array, such as nested lists. Only the number of
// dimensions is checked here; the column count goes on unchecked to the layer.
py::array AsArray(const py::object& object, const char* name) {
    py::array array = py::array::ensure(object);
    // On failure ensure clears the Python error and returns an empty handle, so the exception
    // thrown here is the one the caller sees.
    if (!array)
        throw py::value_error(std::string(name) + " must be an array");
    if (array.ndim() != 2)
        throw py::value_error(std::string(name) + " must be a 2-dimensional array (rows × " +
                              (name[0] == 'F' ? "3 or 4" : "3") + "), not of shape " +
                              ShapeText(array));
    return array;
}

Table<double> Coordinates(const py::object& object, const char* name) {
    py::array array = AsArray(object, name);
    const char kind = array.dtype().kind();
    // The kind is tested before the conversion because forcecast would also convert booleans, or
    // complex numbers with loss of their imaginary part.
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::value_error(std::string(name) + " must hold real numbers, not " +
                              DtypeText(array));
    // The conversion yields contiguous row-major doubles whatever the source's type, strides or
    // memory order, so a transposed or sliced array can be copied as one block.
    auto doubles = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    Table<double> table;
    table.rows = static_cast<long>(doubles.shape(0));
    table.cols = static_cast<long>(doubles.shape(1));
    table.values.assign(doubles.data(), doubles.data() + doubles.size());
    return table;
}

// Floating-point indices are refused even when they are whole numbers: 2.0 raises an error instead
// of being rounded or cut.
Table<int> Faces(const py::object& object) {
    py::array array = AsArray(object, "F");
    const char kind = array.dtype().kind();
    if (kind != 'i' && kind != 'u')
        throw py::value_error("F must hold integers, not " + DtypeText(array));
    // The wide type keeps large indices intact until they are clamped below. A direct cast to int
    // would typically turn 4294967297 into 1, which looks like a valid vertex; clamped, it becomes
    // INT_MAX.
    auto wide = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(array);
    Table<int> table;
    table.rows = static_cast<long>(wide.shape(0));
    table.cols = static_cast<long>(wide.shape(1));
    for (py::ssize_t i = 0; i < wide.size(); ++i) {
        const long long index = wide.data()[i];
        // Out of the int range: still out of range for the layer's message.
        table.values.push_back(index > INT_MAX   ? INT_MAX
                               : index < INT_MIN ? INT_MIN
                                                 : static_cast<int>(index));
    }
    return table;
}

// The caller's mesh, owned here so that the run can go without the interpreter's lock.
struct Input {
    // Reads Python objects, so it must run with the interpreter lock held. When N is None, n stays
    // 0 × 0, which View takes as absent.
    Input(const py::object& V, const py::object& F, const py::object& N)
        : v(Coordinates(V, "V")), f(Faces(F)) {
        if (!N.is_none())
            n = Coordinates(N, "N");
    }
    // The view points into this object's vectors and owns nothing: the Input must outlive it and
    // stay unchanged while it is in use.
    MeshView View() const {
        MeshView view;
        view.V = v.values.data();
        view.vRows = v.rows;
        view.vCols = v.cols;
        view.F = f.values.data();
        view.fRows = f.rows;
        view.fCols = f.cols;
        // An N of shape (0, 3) is still passed on, with its row count of 0, because its column
        // count is not zero; it is not silently treated as None.
        if (n.rows > 0 || n.cols > 0) {
            view.N = n.values.data();
            view.nRows = n.rows;
            view.nCols = n.cols;
        }
        return view;
    }
    Table<double> v;
    Table<int> f;
    Table<double> n;
};

// The options: a copy of `options` (or the defaults) with the keyword arguments set on it.
template <class Options>
Options WithKeywords(const char* job, const py::object& options, const py::kwargs& keywords) {
    // The cast makes a new Python object from a temporary, so the keywords never alter the
    // caller's options object. Setting them as attributes lets the bindings convert and check the
    // value types. A keyword overrides the same field of the options given.
    py::object copy = py::cast(options.is_none() ? Options() : options.cast<Options>());
    for (const auto& item : keywords) {
        const std::string key = py::str(item.first);
        // The name must be an attribute already there, so a misspelt stepz=3 raises a TypeError
        // instead of being ignored. Names with a leading underscore are refused because hasattr
        // also finds Python's own attributes, such as __class__.
        if (!py::hasattr(copy, key.c_str()) || key.rfind("_", 0) == 0)
            throw py::type_error(std::string(job) + "() got an unexpected option '" + key + "'");
        copy.attr(key.c_str()) = item.second;
    }
    // Back to a plain C++ value, so the run needs no Python object for its settings.
    return copy.cast<Options>();
}

// Copies flat triples into a new array: 12 values give shape (4, 3). Python may change the array
// without touching the vector it came from.
py::array_t<double> Rows(const std::vector<double>& values) {
    py::array_t<double> array({static_cast<py::ssize_t>(values.size() / 3), py::ssize_t(3)});
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// The width must not be zero and should divide the number of entries: 12 entries make 4 rows of
// triangles or 3 rows of width 4. The indices are widened to long long, the type Faces reads back.
py::array_t<long long> FaceRows(const std::vector<int>& values, int width) {
    py::array_t<long long> array(
        {static_cast<py::ssize_t>(values.size() / width), static_cast<py::ssize_t>(width)});
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// The job is passed as a function pointer, and its outcome type needs a default constructor and
// the members status and error. Conversion errors leave from the first two statements, before the
// job starts.
template <class Options, class Outcome>
Outcome RunJob(const char* job, Outcome (*run)(const MeshView&, const Options&),
               const py::object& V, const py::object& F, const py::object& N,
               const py::object& options, const py::kwargs& keywords) {
    const Input input(V, F, N);
    const Options settings = WithKeywords<Options>(job, options, keywords);
    // Declared outside the block so that the outcome outlives the release of the lock.
    Outcome outcome;
    {
        // No Python object may be created, read or destroyed until this block ends. The destructor
        // takes the lock back, also when the job throws.
        py::gil_scoped_release release;
        outcome = run(input.View(), settings);
    }
    // Only a refusal that comes with a text is raised, and this is the one way the error text
    // reaches Python, as the result classes do not expose it.
    if (outcome.status == kInputRefused && !outcome.error.empty())
        throw py::value_error(outcome.error);
    return outcome;
}

// Adds the default constructor and the fields shared by relax, deform and optimize. Each name
// bound here becomes a keyword of those three functions through WithKeywords, so renaming one
// changes their calling interface.
template <class Options> void BindCommon(py::class_<Options>& options) {
    options.def(py::init<>())
        .def_readwrite("scale", &Options::scale,
                       "Scale of the positions inside the library: 0 (default) picks "
                       "1 / (mean edge length); a positive value is used as given.")
        .def_readwrite("fixed", &Options::fixed, "Vertices held in place (any indices).")
        .def_readwrite("fix_border", &Options::fixBorder, "Also hold the border (default True).")
        .def_readwrite("echo_diagnostics", &Options::echoDiagnostics,
                       "Also write the diagnostics to standard error (default False).");
}

// The energy coefficients that relax and deform share. It adds no constructor and so goes together
// with BindCommon. The defaults come from the Options types; those quoted in the texts must be
// kept in step by hand.
template <class Options> void BindSurface(py::class_<Options>& options) {
    options.def_readwrite("tension", &Options::tension, "Tension: energy per unit area.")
        .def_readwrite("shear", &Options::shear, "Normal-shear coefficient (default 500).")
        .def_readwrite("convex_normal", &Options::convexNormal,
                       "Quartic tilt coefficient (default 1000).")
        .def_readwrite("pressure", &Options::pressure, "Pressure (any sign, default 0).")
        .def_readwrite("bending_stiffness", &Options::bendingStiffness,
                       "Bending stiffness (relax 0, deform 10).")
        .def_readwrite("lambda_stiffness", &Options::lambdaStiffness,
                       "Mixing parameter of the bending term (default 0).");
}

const char* const kMeshArguments =
    "V: (n, 3) array of positions. F: (m, 3) triangles or (m, 4) quadrangles of 0-based vertex "
    "indices (-1 in the fourth column: a triangle), counter-clockwise seen from the side the "
    "normals point to. options: an options object, or keyword arguments with the names of its "
    "fields. N (relax and deform): optional (n, 3) normals. The run releases the interpreter lock. "
    "Raises "
    "ValueError for a bad shape, dtype, index or a value that is not finite.";

// Returns a temporary string; its c_str() may be handed to m.def because the temporary lives to
// the end of that call and pybind11 keeps its own copy of the text.
std::string Doc(const char* what) {
    return std::string(what) + "\n\n" + kMeshArguments;
}

} // namespace

// The name geomfe must match the name of the built extension, or Python finds no init function on
// import. The classes are registered before the functions so that the generated signatures show
// Python type names.
PYBIND11_MODULE(geomfe, m) {
    m.doc() = "Geometric finite elements for surface modelling: relax, deform, optimize and "
              "check meshes given as numpy arrays V (n × 3) and F (m × 3 or m × 4).";

    // These bindings give the field names and help texts only; the values are not checked when
    // set, apart from their conversion to the C++ type.
    py::class_<RelaxOptions> relaxOptions(m, "RelaxOptions", "Settings of relax().");
    BindCommon(relaxOptions);
    BindSurface(relaxOptions);
    relaxOptions
        .def_readwrite("mode", &RelaxOptions::mode, "0 tangential (default), 1 normal, 2 free.")
        .def_readwrite("steps", &RelaxOptions::steps, "Most Newton steps (default 10).")
        .def_readwrite("tolerance", &RelaxOptions::tolerance,
                       "Stop after a relative energy decrease below this (default 1e-4).")
        .def_readwrite("split", &RelaxOptions::split,
                       "Refine and prepare first with this objective length factor (0: no).")
        .def_readwrite("homotopy", &RelaxOptions::homotopy)
        .def_readwrite("boundary_order", &RelaxOptions::boundaryOrder)
        .def_readwrite("valid_normals", &RelaxOptions::validNormals,
                       "Normals face every fan triangle where possible (default True).")
        .def_readwrite("tangential_smoothing", &RelaxOptions::tangentialSmoothing,
                       "The split's smoothing slides along the surface (default True).")
        .def_readwrite("objective_length", &RelaxOptions::objectiveLength,
                       "Objective edge length in your unit; 0 (default): the split factor "
                       "(1.5 without a split) × the mean edge length.")
        .def_readwrite("longest_edge_rule", &RelaxOptions::longestEdgeRule,
                       "With objective_length 0, the mesh's own rule: the factor × the longest "
                       "boundary edge (default False).");

    py::class_<DeformOptions> deformOptions(m, "DeformOptions", "Settings of deform().");
    BindCommon(deformOptions);
    BindSurface(deformOptions);
    deformOptions.def_readwrite("squared_tension", &DeformOptions::squaredTension)
        .def_readwrite("bar_stiffness", &DeformOptions::barStiffness)
        .def_readwrite("viscosity", &DeformOptions::viscosity)
        .def_readwrite("viscosity_mode", &DeformOptions::viscosityMode)
        .def_readwrite("string_bar_mode", &DeformOptions::stringBarMode)
        .def_readwrite("free_normals_at_fixed", &DeformOptions::freeNormalsAtFixed);

    py::class_<OptimizeOptions> optimizeOptions(m, "OptimizeOptions", "Settings of optimize().");
    BindCommon(optimizeOptions);
    optimizeOptions.def_readwrite("bar_stiffness", &OptimizeOptions::barStiffness)
        .def_readwrite("squared_polygon_area", &OptimizeOptions::squaredPolygonArea)
        .def_readwrite("orthogonal_corner", &OptimizeOptions::orthogonalCorner)
        .def_readwrite("orthogonal_diagonal", &OptimizeOptions::orthogonalDiagonal)
        .def_readwrite("diagonal_distance", &OptimizeOptions::diagonalDistance)
        .def_readwrite("string_bar_mode", &OptimizeOptions::stringBarMode);

    // Does not go through BindCommon and so defines its own constructor and echo_diagnostics. It
    // has no scale, fixed or fix_border: passing one of them to check() raises a TypeError.
    py::class_<CheckOptions>(m, "CheckOptions", "Settings of check().")
        .def(py::init<>())
        .def_readwrite("step", &CheckOptions::step)
        .def_readwrite("tolerance", &CheckOptions::tolerance)
        .def_readwrite("max_faces", &CheckOptions::maxFaces)
        .def_readwrite("echo_diagnostics", &CheckOptions::echoDiagnostics);

    // Without a bound constructor, Python code can receive a Result but not create one. V, N and F
    // build a new array on each access, so a loop should fetch them once beforehand, and writing
    // into such an array leaves the Result as it was.
    py::class_<Result>(m, "Result", "What relax(), deform() and optimize() return.")
        .def_readonly("status", &Result::status, "0 on success, else the library's code.")
        .def_readonly("meaning", &Result::meaning, "One sentence on the status.")
        .def_property_readonly("ok", &Result::Ok, "True when the status is 0.")
        .def_readonly("converged", &Result::converged,
                      "The run ended by its stopping rule, not its step limit.")
        .def_readonly("steps", &Result::steps, "Newton steps taken.")
        .def_readonly("energies", &Result::energies, "Energy after each step (scaled units).")
        .def_property_readonly(
            "V", [](const Result& r) { return Rows(r.V); }, "New positions, (n, 3).")
        .def_property_readonly(
            "N", [](const Result& r) { return Rows(r.N); }, "Unit normals, (n, 3).")
        .def_property_readonly(
            "F", [](const Result& r) { return FaceRows(r.F, r.faceWidth); }, "Faces.")
        .def_readonly("same_vertices", &Result::sameVertices,
                      "Rows 0 … n − 1 of V are the input vertices.")
        .def_readonly("scale", &Result::scale, "The scale the library worked with.")
        .def_readonly("diagnostics", &Result::diagnostics, "The library's diagnostic text.")
        .def("__repr__", [](const Result& r) {
            // Four steps that ended by the stopping rule read "<geomfe.Result status 0 (…), 4
            // steps, converged>", with the meaning in the parentheses.
            return "<geomfe.Result status " + std::to_string(r.status) + " (" + r.meaning + "), " +
                   std::to_string(r.steps) + " steps" + (r.converged ? ", converged" : "") + ">";
        });

    py::class_<CheckFailure>(m, "CheckFailure", "One failed derivative check.")
        .def_readonly("face", &CheckFailure::face)
        .def_readonly("element", &CheckFailure::element)
        .def_readonly("part", &CheckFailure::part);

    // Carries status, meaning and ok under the same names as Result, so callers can test both
    // kinds of outcome alike.
    py::class_<CheckResult>(m, "CheckResult", "What check() returns.")
        .def_readonly("status", &CheckResult::status)
        .def_readonly("meaning", &CheckResult::meaning)
        .def_property_readonly("ok", &CheckResult::Ok)
        .def_readonly("checked", &CheckResult::checked)
        .def_readonly("failures", &CheckResult::failures)
        .def_readonly("diagnostics", &CheckResult::diagnostics);

    // Keywords other than the four named arguments are collected in keywords and treated as
    // options. The third positional argument is options, not N, so normals are best passed by
    // name.
    m.def(
        "relax",
        [](py::object V, py::object F, py::object options, py::object N, py::kwargs keywords) {
            return RunJob<RelaxOptions, Result>("relax", Relax, V, F, N, options, keywords);
        },
        py::arg("V"), py::arg("F"), py::arg("options") = py::none(), py::arg("N") = py::none(),
        Doc("Relaxes a triangle mesh (border held; splits, swaps and collapses may change it). "
            "Returns a Result.")
            .c_str());
    m.def(
        "deform",
        [](py::object V, py::object F, py::object options, py::object N, py::kwargs keywords) {
            return RunJob<DeformOptions, Result>("deform", Deform, V, F, N, options, keywords);
        },
        py::arg("V"), py::arg("F"), py::arg("options") = py::none(), py::arg("N") = py::none(),
        Doc("Deforms a base mesh of triangles and quadrangles, positions and normals together "
            "(border held by default; normals facing their faces are computed when N is None). "
            "Returns a Result.")
            .c_str());
    // Takes no normals and passes None in their place. An N= given by the caller therefore lands
    // among the option keywords and is refused as an unexpected option.
    m.def(
        "optimize",
        [](py::object V, py::object F, py::object options, py::kwargs keywords) {
            return RunJob<OptimizeOptions, Result>("optimize", Optimize, V, F, py::none(), options,
                                                   keywords);
        },
        py::arg("V"), py::arg("F"), py::arg("options") = py::none(),
        Doc("Optimises the positions of a control mesh (border held by default). Returns a "
            "Result.")
            .c_str());
    // Uses the same path as the other jobs but returns a CheckResult, hence the different second
    // template argument.
    m.def(
        "check",
        [](py::object V, py::object F, py::object options, py::kwargs keywords) {
            return RunJob<CheckOptions, CheckResult>("check", Check, V, F, py::none(), options,
                                                     keywords);
        },
        py::arg("V"), py::arg("F"), py::arg("options") = py::none(),
        Doc("Checks the quality elements' derivatives on the faces. Returns a CheckResult.")
            .c_str());
    // Needs no mesh or run, so a status stored earlier can be explained later.
    m.def("status_meaning", &StatusMeaning, py::arg("status"), "One sentence on a status code.");
}
