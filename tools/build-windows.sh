#!/usr/bin/env bash
# Cross-builds the two control libraries for 32-bit and 64-bit Windows (Release, warnings
# are errors) with the test programs that run them under Wine, and leaves
#   dist/win32/DAVEZAD.OCX  dist/win32/TRUVOFISCAL.OCX   for 32-bit hosts
#   dist/win64/DAVEZAD.OCX  dist/win64/TRUVOFISCAL.OCX   for 64-bit hosts
# and the command-line program dist/win32/fiscal.exe, dist/win64/fiscal.exe.
# Build directories: build/win32 and build/win64. The type libraries are written under
# Wine during the build, in a Wine prefix of the build's own (build/wine-prefix).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

for bits in win32 win64; do
  case $bits in
    win32) toolchain=$root/cmake/mingw-i686.cmake ;;
    win64) toolchain=$root/cmake/mingw-x86_64.cmake ;;
  esac
  echo "== $bits"
  cmake -S "$root" -B "$root/build/$bits" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DFISCAL_WERROR=ON \
    -DFISCAL_DIST_DIR="$root/dist/$bits" \
    -DFISCAL_BUILD_WINE_PREFIX="$root/build/wine-prefix" \
    -DFISCAL_BUILD_WINE_ARCH=win64 >/dev/null
  ninja -C "$root/build/$bits"
done

for bits in win32 win64; do
  for lib in DAVEZAD TRUVOFISCAL; do
    test -f "dist/$bits/$lib.OCX" || { echo "dist/$bits/$lib.OCX was not built" >&2; exit 1; }
  done
  test -f "dist/$bits/fiscal.exe" || { echo "dist/$bits/fiscal.exe was not built" >&2; exit 1; }
done
ls -l dist/win32 dist/win64
