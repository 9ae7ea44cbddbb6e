#!/usr/bin/env bash
# Installs the Release build into a scratch prefix and builds a consumer project against it,
# once through the CMake package and once through pkg-config; runs the installed tool.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$PWD/build/package-prefix
rm -rf "$prefix" build/package-consumer
cmake --install build/release --prefix "$prefix" >/dev/null
cmake -S tests/package/consumer -B build/package-consumer -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/package-consumer >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libMOXSurfacicMathGeomFeLight.so' | head -n 1)")
LD_LIBRARY_PATH="$libdir" build/package-consumer/consumer
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  # shellcheck disable=SC2046
  g++ -std=c++17 tests/package/consumer/consumer.cpp $(pkg-config --cflags --libs MOXSurfacicMathGeomFeLight) \
    -o build/package-consumer/consumer-pkgconfig
  LD_LIBRARY_PATH="$libdir" build/package-consumer/consumer-pkgconfig
fi
# The tool comes with the package and finds the installed library by itself.
"$prefix/bin/geomfe" --version
echo "package: install, CMake package and pkg-config consumers OK"
