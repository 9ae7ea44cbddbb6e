#!/usr/bin/env bash
# Sets up and builds the library, then runs its main job on a built-in example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
./build/release/tools/geomfe_demo "$@"
echo
./build/release/tools/geomfe_optimize_demo
