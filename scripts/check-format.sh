#!/usr/bin/env bash
# Checks that every tracked C++ source follows the committed .clang-format (the files git
# lists, so that build trees and scratch files never count). Exits 77 (skipped) outside a git
# checkout or without clang-format. Fix a failure with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format not installed: skipped"; exit 77; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
git ls-files -z -- '*.h' '*.hpp' '*.cpp' '*.cc' | xargs -0 clang-format --dry-run -Werror
echo "format: every tracked source follows .clang-format"
