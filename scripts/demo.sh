#!/usr/bin/env bash
# Sets up and builds the library, then runs its main job on built-in examples with the
# command-line tool: a base mesh deformed, a deformable mesh relaxed, a control mesh optimised.
# Results (meshes, pictures, reports) are written to the current folder.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
scripts/setup.sh release
tool=$PWD/build/release/tools/geomfe/geomfe
meshdemo=$PWD/build/release/tools/geomfe_mesh_demo
cd "$here"
echo "== deform: base mesh of quadrangles and triangles with normals =="
"$tool" deform --lambda 1 -o geomfe_deform.obj --picture geomfe_deform.svg "$@"
echo
echo "== relax: deformable triangle mesh, 20 steps =="
"$tool" relax -n 20 -o geomfe_relax.obj --picture geomfe_relax.svg
echo
echo "== optimize: quad control mesh, right corners and parallelograms =="
"$tool" optimize --corner 1 --diagonal-distance 1 -o geomfe_optimize.obj \
  --picture geomfe_optimize.svg
echo
echo "== the deformable mesh as a caller drives it: split, 20 steps, undo, subdivision =="
"$meshdemo" geomfe_mesh_demo_result.obj
echo
echo "Open geomfe_deform.svg, geomfe_relax.svg or geomfe_optimize.svg in a web browser."
