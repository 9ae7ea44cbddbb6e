#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (when run as root and something is
# missing), then configures and builds the given CMake presets.
#   scripts/setup.sh release [asan …]
set -euo pipefail
cd "$(dirname "$0")/.."

# Library: a C++17 compiler and CMake. Tests: GoogleTest. Tools: OpenMesh (mesh files),
# CLI11 (arguments), nlohmann-json (reports). The viewer's browser test: Python and Chromium;
# the format check: clang-format; the API reference and its warning check: Doxygen. Python
# module: pybind11, numpy, pytest. The layer's Eigen overloads: Eigen. Real-mesh corpus test:
# libcgal-demo's data archive (its recommended Qt packages are not needed).
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libopenmesh-dev libcli11-dev
          nlohmann-json3-dev python3 chromium clang-format doxygen libcgal-demo)
packages+=(python3-dev python3-numpy python3-pytest python3-pybind11 pybind11-dev libeigen3-dev)
[ -n "${MOXGEOMFE_EXTRA_PACKAGES:-}" ] && packages+=(${MOXGEOMFE_EXTRA_PACKAGES})

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages: ${missing[*]} (run as root, or install them first)" >&2
    exit 1
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
for preset in "$@"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
