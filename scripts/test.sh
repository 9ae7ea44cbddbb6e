#!/usr/bin/env bash
# Sets up and builds the library, then runs the whole test suite: once in Release (with the
# Python module's pytest suite, ctest's python_geomfe) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer (without the Python module); then the installed-package consumer
# build and the reliability checks (valgrind, ThreadSanitizer, allocation failures, fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release asan
jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset release -j "$jobs"
ctest --preset asan -j "$jobs"
scripts/check-package.sh
scripts/reliability.sh
