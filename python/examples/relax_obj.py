#!/usr/bin/env python3
"""Relaxes a triangle mesh read from an OBJ file and writes the result as OBJ with normals.

    python3 relax_obj.py input.obj output.obj [steps]

Plain Python parsing: vertices ("v x y z") and faces ("f a b c", 1-based, "a/b/c" forms and
negative indices accepted); polygons with more than three corners are fanned into triangles.
"""
import sys

import numpy as np

import geomfe


def read_obj(path):
    vertices, faces = [], []
    with open(path) as lines:
        for line in lines:
            words = line.split()
            if not words:
                continue
            if words[0] == "v":
                vertices.append([float(x) for x in words[1:4]])
            elif words[0] == "f":
                corners = []
                for word in words[1:]:
                    index = int(word.split("/")[0])
                    corners.append(index - 1 if index > 0 else len(vertices) + index)
                for k in range(1, len(corners) - 1):
                    faces.append([corners[0], corners[k], corners[k + 1]])
    return np.array(vertices, dtype=float), np.array(faces, dtype=np.int64)


def write_obj(path, V, N, F):
    with open(path, "w") as out:
        for (x, y, z), (a, b, c) in zip(V, N):
            out.write(f"v {x:.17g} {y:.17g} {z:.17g}\nvn {a:.17g} {b:.17g} {c:.17g}\n")
        for face in F:
            out.write("f " + " ".join(f"{i + 1}//{i + 1}" for i in face if i >= 0) + "\n")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    V, F = read_obj(sys.argv[1])
    steps = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    result = geomfe.relax(V, F, steps=steps)
    print(f"{sys.argv[1]}: {len(V)} vertices, {len(F)} triangles; {result.steps} steps, "
          f"status {result.status} ({result.meaning}), converged {result.converged}")
    write_obj(sys.argv[2], result.V, result.N, result.F)
    return 0 if result.ok else 1


if __name__ == "__main__":
    sys.exit(main())
