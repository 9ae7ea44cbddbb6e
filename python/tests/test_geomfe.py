"""The Python module geomfe: each job on a small mesh, refused inputs, threads and the example."""
import math
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import geomfe

SIDE = 6
HELD = 2 * SIDE + 2  # an interior vertex


def cap(width=3, scale=1.0, side=SIDE):
    """A SIDE × SIDE grid over [-1, 1]² on a cap with a wavy interior, counter-clockwise from +z."""
    step = 2.0 / (side - 1)
    V = []
    for j in range(side):
        for i in range(side):
            x, y = -1.0 + step * i, -1.0 + step * j
            border = i in (0, side - 1) or j in (0, side - 1)
            z = 0.25 * (x * x + y * y) + (0.0 if border else 0.1 * math.sin(3 * x + y))
            V.append([scale * x, scale * y, scale * z])
    F = []
    for j in range(side - 1):
        for i in range(side - 1):
            a = j * side + i
            b, d = a + 1, a + side
            c = d + 1
            F += [[a, b, c, d]] if width == 4 else [[a, b, c], [a, c, d]]
    return np.array(V), np.array(F)


@pytest.mark.parametrize("job, width", [(geomfe.relax, 3), (geomfe.deform, 3),
                                        (geomfe.deform, 4), (geomfe.optimize, 4)])
def test_each_job_moves_the_interior_and_holds_what_is_fixed(job, width):
    V, F = cap(width)
    result = job(V, F, fixed=[HELD])
    assert result.ok, result.meaning
    assert result.steps == len(result.energies) > 0
    assert result.same_vertices
    assert result.V.shape[1] == 3 and result.V.shape[0] >= len(V)
    assert np.array_equal(result.V[HELD], V[HELD])
    assert np.array_equal(result.V[0], V[0])
    assert np.abs(result.V[:len(V)] - V).max() > 1e-4
    assert np.allclose(np.linalg.norm(result.N, axis=1), 1.0)
    assert result.F.shape[1] == (3 if job is geomfe.relax else width)
    if job is geomfe.relax:
        assert "MOXGeomFeMesh::SetTesselation" in result.diagnostics


def test_results_agree_after_unscaling_a_mesh_times_100():
    V, F = cap(4)
    small, large = geomfe.deform(V, F), geomfe.deform(100.0 * V, F)
    assert small.steps == large.steps
    assert np.abs(small.V - large.V / 100.0).max() < 1e-6


def test_options_objects_and_keywords_agree():
    V, F = cap(3)
    options = geomfe.RelaxOptions()
    options.steps = 2
    assert np.array_equal(geomfe.relax(V, F, options).V, geomfe.relax(V, F, steps=2).V)
    with pytest.raises(TypeError, match="unexpected option 'stepz'"):
        geomfe.relax(V, F, stepz=2)


def test_given_normals_reach_the_deformer():
    V, F = cap(4)
    up, down = np.tile([0.0, 0.0, 2.0], (len(V), 1)), np.tile([0.0, 0.0, -1.0], (len(V), 1))
    assert geomfe.deform(V, F, N=up).ok
    against = geomfe.deform(V, F, N=down)
    assert against.status == 104 and np.array_equal(against.V, V)


def test_check_passes_on_every_face():
    V, F = cap(4)
    result = geomfe.check(V, F)
    assert result.ok and result.checked == 3 * (SIDE - 1) ** 2 and not result.failures


def bad(change):
    V, F = cap(4)
    return change(V.copy(), F.copy())


def set_item(array, index, value):
    array[index] = value
    return array


REFUSED = [
    ("V of 2 columns", lambda V, F: (V[:, :2], F), "V must have 3 columns (n × 3), not 2"),
    ("V flat", lambda V, F: (V.ravel(), F), "V must be a 2-dimensional array (rows × 3), not of shape (108,)"),
    ("V of strings", lambda V, F: (V.astype(str), F), "V must hold real numbers, not <U32"),
    ("F of floats", lambda V, F: (V, F.astype(float)), "F must hold integers, not float64"),
    ("F of 5 columns", lambda V, F: (V, np.hstack([F, F[:, :1]])),
     "F must have 3 columns (triangles) or 4 (quadrangles, -1 in the fourth for a triangle), not 5"),
    ("index out of range", lambda V, F: (V, set_item(F, (1, 2), 99)),
     "face 1, corner 2: vertex index 99 is outside 0 to 35"),
    ("index beyond int", lambda V, F: (V, set_item(F, (1, 2), 2**40)),
     "face 1, corner 2: vertex index 2147483647 is outside 0 to 35"),
    ("non-finite", lambda V, F: (set_item(V, (4, 1), np.nan), F), "V[4, 1] (vertex 4, y) is not finite"),
    ("-1 too early", lambda V, F: (V, set_item(F, (1, 0), -1)),
     "face 1 has -1 in column 0: only the fourth column may be -1 (a triangle)"),
    ("repeated corner", lambda V, F: (V, set_item(F, (0, 2), F[0, 0])), "face 0 uses vertex 0 twice"),
    ("no face", lambda V, F: (V, F[:0]), "F holds no face"),
]


@pytest.mark.parametrize("what, change, message", REFUSED, ids=[case[0] for case in REFUSED])
@pytest.mark.parametrize("job", [geomfe.deform, geomfe.optimize, geomfe.check])
def test_bad_input_raises_value_error_with_the_layers_message(job, what, change, message):
    V, F = bad(change)
    with pytest.raises(ValueError) as refused:
        job(V, F)
    assert str(refused.value) == message


def test_quadrangles_and_bad_options_are_refused():
    V, F = cap(4)
    with pytest.raises(ValueError, match="^face 0 has 4 corners: relax takes triangles only$"):
        geomfe.relax(V, F)
    with pytest.raises(ValueError, match="^fixed vertex 36 is outside 0 to 35$"):
        geomfe.deform(V, F, fixed=[36])
    with pytest.raises(ValueError, match="^options.bending_stiffness|^options.bendingStiffness"):
        geomfe.deform(V, F, bending_stiffness=math.inf)
    with pytest.raises(ValueError, match=r"^N must have as many rows as V \(36\), not 2$"):
        geomfe.deform(V, F, N=np.ones((2, 3)))


def test_runs_release_the_interpreter_lock():
    V, F = cap(4, side=20)
    ticks, running = [0], [True]

    def count():
        while running[0]:
            ticks[0] += 1

    # A short switch interval: holding the lock, the run would let the counter go on for one
    # interval at most.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    counter = threading.Thread(target=count)
    try:
        counter.start()
        time.sleep(0.02)
        start, before = time.perf_counter(), ticks[0]
        rate = before / 0.02
        result = geomfe.deform(V, F)
        elapsed, during = time.perf_counter() - start, ticks[0] - before
    finally:
        running[0] = False
        counter.join()
        sys.setswitchinterval(interval)
    assert result.ok
    assert during > 0.1 * rate * elapsed, f"{during} counts in {elapsed:.3f} s at {rate:.0f}/s"


def test_threads_get_the_same_results_as_one_call():
    V, F = cap(4)
    alone = geomfe.deform(V, F)
    results = [None] * 4

    def run(k):
        results[k] = geomfe.deform(V, F)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for result in results:
        assert np.array_equal(result.V, alone.V) and result.diagnostics == alone.diagnostics


def test_functions_have_docstrings():
    for function in (geomfe.relax, geomfe.deform, geomfe.optimize, geomfe.check):
        assert "ValueError" in function.__doc__


def test_example_relaxes_an_obj_file(tmp_path):
    V, F = cap(3)
    source, target = tmp_path / "cap.obj", tmp_path / "relaxed.obj"
    with open(source, "w") as out:
        out.write("# a cap\n")
        out.writelines(f"v {x} {y} {z}\n" for x, y, z in V)
        out.writelines(f"f {a + 1}/{a + 1} {b + 1} {c + 1}\n" for a, b, c in F)
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "relax_obj.py")
    run = subprocess.run([sys.executable, example, str(source), str(target), "5"],
                         capture_output=True, text=True, env=os.environ)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stderr == ""
    written = [line for line in open(target) if line.startswith("v ")]
    assert len(written) >= len(V)


CGAL_DATA = "/usr/share/doc/libcgal-demo/data.tar.gz"


def read_off(text):
    lines = [line for line in text.splitlines() if line.strip() and not line.startswith("#")]
    n, m = map(int, lines[1].split()[:2])
    V = np.array([[float(x) for x in lines[2 + i].split()[:3]] for i in range(n)])
    F = np.array([[int(x) for x in lines[2 + n + j].split()[1:4]] for j in range(m)])
    return V, F


@pytest.mark.skipif(not os.path.exists(CGAL_DATA), reason="libcgal-demo's data is not installed")
def test_a_scanned_patch_relaxes_and_deforms_with_its_border_held():
    import tarfile

    with tarfile.open(CGAL_DATA) as archive:
        V, F = read_off(archive.extractfile("data/meshes/patch-13.off").read().decode())
    edges = np.sort(np.vstack([F[:, [0, 1]], F[:, [1, 2]], F[:, [2, 0]]]), axis=1)
    unique, counts = np.unique(edges, axis=0, return_counts=True)
    border = np.unique(unique[counts == 1])
    for job in (geomfe.relax, geomfe.deform):
        result = job(V, F)
        assert result.ok and result.same_vertices, result.meaning
        assert np.array_equal(result.V[border], V[border])
        assert np.abs(result.V[:len(V)] - V).max() > 0.0
    small, large = geomfe.deform(V, F), geomfe.deform(100.0 * V, F)
    assert np.abs(small.V - large.V / 100.0).max() < 1e-6 * np.abs(V).max()
