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

# The installed Python module finds the installed library.
module=$(find "$prefix" -name 'geomfe*.so' -path '*dist-packages*' | head -n 1)
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' build/release/CMakeCache.txt)
if [ -n "$module" ] && [ -n "$python" ]; then
  PYTHONPATH=$(dirname "$module") "$python" -c \
    'import geomfe, numpy; r = geomfe.relax(numpy.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0.5]]), numpy.array([[0, 1, 2], [1, 3, 2]])); print("consumer: Python relax", r)'
fi

# The shared library exports the exported classes, the family services they use, the layer and
# the marker; anything else (besides the standard library's template instances) is a leak.
library=$(find "$prefix" -name 'libMOXSurfacicMathGeomFeLight.so' | head -n 1)
exported=$(nm -DC --defined-only "$library" | cut -d' ' -f3-)
allowed='^(MOXGeomFe|MOXMath|MOXKPLOutput|MOXRawCollint|MOXListPtrKPLVoidP|moxgeomfe::(Relax|Deform|Optimize|Check|StatusMeaning|ViewOf)(\[abi:cxx11\])?\(|KORVEL_WERKE_XQB2_INTERNAL_MOXSurfacicMathGeomFeLight|(typeinfo|typeinfo name|vtable) for (MOXGeomFe|MOXMath|std::|__gnu_cxx::)|([A-Za-z_][A-Za-z0-9_]*\** |std::pair<.*> )?(std|__gnu_cxx)::|_init$|_fini$)'
leaked=$(grep -Ev "$allowed" <<<"$exported" || true)
if [ -n "$leaked" ]; then
  echo "package: symbols exported by mistake:" >&2
  echo "$leaked" >&2
  exit 1
fi
for symbol in 'moxgeomfe::Relax(moxgeomfe::Mesh const&' 'moxgeomfe::Check(moxgeomfe::MeshView const&'; do
  grep -qF "$symbol" <<<"$exported" || { echo "package: $symbol is not exported" >&2; exit 1; }
done
echo "package: install, CMake package and pkg-config consumers OK"
