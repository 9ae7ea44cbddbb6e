#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) in the byte encoding of
FuzzInput.h: small well-formed inputs of each target from which the fuzzer starts."""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def grid(v):
    """Coordinate byte of a multiple of 1/8 in [-15, 14.875]."""
    b = round(v * 8) + 120
    assert 0 <= b < 240 and (b - 120) / 8 == v, v
    return b


def coefficient(v):
    """Coefficient byte of 8·k for k < 128."""
    assert v % 8 == 0 and 0 <= v < 1024, v
    return v // 8


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def faces_bytes(faces):
    out = [len(faces)]
    for f in faces:
        out.append(0 if len(f) == 3 else 1)
        out += list(f) + [0] * (4 - len(f))
    return out


def cap(n, curvature):
    """(n+1)² points of z = c(x² + y²) over [-1, 1]², unnormalised normals, border indices."""
    points, normals, border = [], [], []
    for j in range(n + 1):
        for i in range(n + 1):
            x, y = -1 + 2 * i / n, -1 + 2 * j / n
            points.append((x, y, curvature * (x * x + y * y)))
            normals.append((-2 * curvature * x, -2 * curvature * y, 1.0))
            if i in (0, n) or j in (0, n):
                border.append(j * (n + 1) + i)
    return points, normals, border


def cap_faces(n, mixed):
    faces = []
    for j in range(n):
        for i in range(n):
            p00 = j * (n + 1) + i
            p10, p01 = p00 + 1, p00 + n + 1
            p11 = p01 + 1
            if mixed and (i + j) % 2 == 1:
                faces += [(p00, p10, p11), (p00, p11, p01)]
            else:
                faces.append((p00, p01, p11, p10))
    return faces


def deformer_seed(points, normals, faces, fixed, fixed_positions=(), settings=0, payload=()):
    data = [len(points)]
    for triple in points + normals:
        data += [grid(c) for c in triple]
    data.append(0)  # no null array
    data += faces_bytes(faces)
    data += [len(fixed)] + list(fixed)
    data += [len(fixed_positions)] + list(fixed_positions)
    data += [settings] + list(payload)
    return data


def deformer_seeds():
    points, normals, border = cap(2, 0.25)
    write("DeformBaseMeshFuzz", "cap-quads",
          deformer_seed(points, normals, cap_faces(2, False), border))
    write("DeformBaseMeshFuzz", "cap-mixed-copy",
          deformer_seed(points, normals, cap_faces(2, True), border, settings=32))
    write("DeformBaseMeshFuzz", "cap-sparse-factorizer",
          deformer_seed(points, normals, cap_faces(2, True), border, settings=64 | 32))
    write("DeformBaseMeshFuzz", "cap-string-bars",
          deformer_seed(points, normals, cap_faces(2, False), border, settings=2, payload=[1]))
    triangle = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    write("DeformBaseMeshFuzz", "triangle-free",
          deformer_seed(triangle, [(0, 0, 1)] * 3, [(0, 1, 2)], [], settings=32))
    square = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    write("DeformBaseMeshFuzz", "quad-normals-against",
          deformer_seed(square, [(0, 0, 1)] * 4, [(0, 1, 2, 3)], [], fixed_positions=[0]))
    write("DeformBaseMeshFuzz", "quad-coincident",
          deformer_seed([(0, 0, 0), (1, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 0, -1)] * 4,
                        [(0, 1, 2, 3)], [0]))


def optimiser_seed(points, nb_fixed, faces, first_face, coefficients, settings_extra=0):
    data = [len(points)]
    for p in points:
        data += [grid(c) for c in p]
    data.append(nb_fixed + 1)
    data.append(0)  # no null array
    data += faces_bytes(faces)
    data.append(first_face + 1)
    settings = settings_extra
    payload = []
    for bit, value in enumerate(coefficients):
        if value is not None:
            settings |= 1 << bit
            payload.append(coefficient(value))
    # Then the factoriser flag (skyline by size) and the flag of the copy check.
    data += [settings] + payload + [0, 1]
    return data


def optimiser_seeds():
    points, _, _ = cap(2, 0.0)
    points = [(x + (0.125 if k % 3 == 1 else 0), y, z) for k, (x, y, z) in enumerate(points)]
    faces = cap_faces(2, False)
    write("BaseMeshOptimizationFuzz", "grid-all-groups",
          optimiser_seed(points, 0, faces, 0, [8, 8, 8, 8, 8]))
    write("BaseMeshOptimizationFuzz", "grid-mixed-bars",
          optimiser_seed(points, 1, cap_faces(2, True), 1, [8, None, None, None, None]))
    write("BaseMeshOptimizationFuzz", "grid-energies-first",
          optimiser_seed(points, 2, faces, 0, [None, 8, 16, 8, 8], settings_extra=128))
    write("BaseMeshOptimizationFuzz", "quad-collinear",
          optimiser_seed([(0, 0, 0), (1, 0, 0), (2, 0, 0), (3, 0, 0)], 0, [(0, 1, 2, 3)], 0,
                         [None, None, 8, 8, None]))


def skyline_seed(rows, flags, rhs, shift):
    """rows: (width, mask, value bytes, diagonal byte) per row."""
    data = [len(rows), flags]
    for width, mask, values, diagonal in rows:
        data += [width, mask] + list(values) + [diagonal]
    return data + list(rhs) + [shift]


def skyline_seeds():
    banded = [(min(i, 2), 0xFF, [100, 140][:min(i, 2)], 16) for i in range(6)]
    write("SkyLineFuzz", "banded-dominant", skyline_seed(banded, 2, range(120, 126), 70))
    blocks = [(min(i, 5), 0xFF, [128 + k for k in range(min(i, 5))], 8) for i in range(9)]
    write("SkyLineFuzz", "blocks-dominant-natural", skyline_seed(blocks, 3, range(100, 109), 64))
    arrow = [(i, 0x01, [140] if i else [], 40) for i in range(12)]
    write("SkyLineFuzz", "arrow-dominant", skyline_seed(arrow, 2, range(110, 122), 66))
    indefinite = [(1 if i else 0, 0xFF, [grid(2.0)] if i else [], grid(1.0)) for i in range(5)]
    write("SkyLineFuzz", "indefinite", skyline_seed(indefinite, 0, range(120, 125), 64))
    write("SkyLineFuzz", "corrupted", skyline_seed(banded, 6, [1, 3], 64))


def mesh_seed(points, normals, targets, triangles, settings=0, operations=()):
    arrays = (1 if normals else 0) | (2 if targets else 0)
    data = [len(points), arrays]
    for triple_list in (points, normals, targets):
        for triple in triple_list or []:
            data += [grid(c) for c in triple]
    data.append(len(triangles))
    for t in triangles:
        data += list(t)
    data += [grid(0.0)] * (3 * max(len(points), 1))  # middle points
    data += [settings, len(operations)] + list(operations)
    return data


def mesh_seeds():
    square = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0)]
    write("MeshFuzz", "two-triangles",
          mesh_seed(square, [(0, 0, 1)] * 4, None, [(0, 1, 2), (2, 1, 3)], operations=[1, 0, 3]))
    hexagon = [(round(math.cos(k * math.pi / 3) * 8) / 8, round(math.sin(k * math.pi / 3) * 8) / 8,
                0) for k in range(6)] + [(0, 0, 0)]
    write("MeshFuzz", "hexagon-targets",
          mesh_seed(hexagon, None, [(0, 0, 1)] * 7, [(6, k, (k + 1) % 6) for k in range(6)],
                    operations=[2, 1, 5]))
    grid_points = [(i, j, 0) for j in range(3) for i in range(3)]
    grid_triangles = []
    for j in range(2):
        for i in range(2):
            a = j * 3 + i
            grid_triangles += [(a, a + 1, a + 4), (a, a + 4, a + 3)]
    write("MeshFuzz", "grid-tangential",
          mesh_seed(grid_points, [(0, 0, 1)] * 9, [(0, 0, 1)] * 9, grid_triangles, settings=6,
                    operations=[4, 1, 0, 3]))
    octahedron = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    faces = [(0, 2, 4), (2, 1, 4), (1, 3, 4), (3, 0, 4), (2, 0, 5), (1, 2, 5), (3, 1, 5),
             (0, 3, 5)]
    write("MeshFuzz", "octahedron-closed", mesh_seed(octahedron, octahedron, None, faces,
                                                     operations=[1, 4, 3]))
    # Operation bytes: 0 Undo, 1 subdivision, 2 middle points, 3 queries, 4 boundary (+ byte),
    # 5 one step (+ byte), 6 three steps, 7 initial split (+ factor byte), 8 connectivity
    # improvement (+ byte), 9 Repair, 10 RepairAll, 11 initial normals.
    write("MeshFuzz", "grid-split-steps",
          mesh_seed(grid_points, None, [(0, 0, 1)] * 9, grid_triangles, settings=6,
                    operations=[7, 191, 6, 0, 3]))
    write("MeshFuzz", "grid-sparse-factorizer",
          mesh_seed(grid_points, [(0, 0, 1)] * 9, [(0, 0, 1)] * 9, grid_triangles, settings=128,
                    operations=[6, 0, 3]))
    write("MeshFuzz", "hexagon-steps",
          mesh_seed(hexagon, [(0, 0, 1)] * 7, [(0, 0, 1)] * 7,
                    [(6, k, (k + 1) % 6) for k in range(6)], operations=[6, 5, 1, 0, 1, 3]))
    write("MeshFuzz", "octahedron-steps",
          mesh_seed(octahedron, octahedron, None, faces, operations=[6, 8, 0, 9, 10, 3, 11]))


def geomfe_read_seeds():
    """Mesh files for GeomfeReadFuzz: a selector byte (0 .obj, 1 .off, 2 .ply; + 4 for binary
    output), then the file: a square of two triangles in every format, text and binary."""
    import struct
    points = [(0, 0, 0), (1, 0, 0), (0, 1, 0.5), (1, 1, 0)]
    faces = [(0, 1, 2), (1, 3, 2)]
    quad = [(0, 1, 3, 2)]
    def seed(name, selector, text):
        write("GeomfeReadFuzz", name, [selector] + list(text))
    obj = "".join("v %g %g %g\n" % p for p in points)
    seed("square.obj", 0, (obj + "vn 0 0 1\nf 1//1 2//1 3//1\nf 2//1 4//1 3//1\n").encode())
    seed("quad.obj", 4, (obj + "f 1 2 4 3\n").encode())
    off = "4 %d 0\n" + "".join("%g %g %g\n" % p for p in points)
    seed("square.off", 1, (("OFF\n" + off % 2) + "".join("3 %d %d %d\n" % f for f in faces)).encode())
    seed("quad-normals.off", 5, ("NOFF\n4 1 0\n" + "".join("%g %g %g 0 0 1\n" % p for p in points) +
                                 "4 0 1 3 2\n").encode())
    binary = b"OFF BINARY\n" + struct.pack("<3I", 4, 2, 0)
    binary += b"".join(struct.pack("<3f", *p) for p in points)
    binary += b"".join(struct.pack("<4I", 3, *f) for f in faces)
    seed("square-binary.off", 5, binary)
    header = ("ply\nformat %s 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
              "property float z\nelement face %d\nproperty list uchar int vertex_indices\n"
              "end_header\n")
    seed("square.ply", 2, ((header % ("ascii", 2)) + "".join("%g %g %g\n" % p for p in points) +
                           "".join("3 %d %d %d\n" % f for f in faces)).encode())
    for order, mark in (("little", "<"), ("big", ">")):
        data = (header % ("binary_%s_endian" % order, 1)).encode()
        data += b"".join(struct.pack(mark + "3f", *p) for p in points)
        data += b"".join(struct.pack(mark + "B4i", 4, *f) for f in quad)
        seed("quad-binary-%s.ply" % order, 6, data)


if __name__ == "__main__":
    deformer_seeds()
    optimiser_seeds()
    skyline_seeds()
    mesh_seeds()
    geomfe_read_seeds()
