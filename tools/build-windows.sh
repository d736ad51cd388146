#!/usr/bin/env bash
# Cross-builds the two control libraries for 32-bit and 64-bit Windows (Release, warnings
# are errors) with the test programs that run them under Wine, and leaves
#   dist/win32/DAVEZAD.OCX  dist/win32/TRUVOFISCAL.OCX   for 32-bit hosts
#   dist/win64/DAVEZAD.OCX  dist/win64/TRUVOFISCAL.OCX   for 64-bit hosts
# the command-line program dist/win32/fiscal.exe, dist/win64/fiscal.exe, and the receipt
# service dist/win64/fiscald.exe, 64-bit only (its libmicrohttpd and SQLite
# built first from Debian's source packages by tools/windows-deps.sh, once) with its
# installer dist/win64/fiscald-VERSION-x64.msi (tools/build-msi.sh).
# Build directories: build/win32 and build/win64. The type libraries are written under
# Wine during the build, in a Wine prefix of the build's own (build/wine-prefix).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/windows-deps.sh

# The two builds are the CMake presets win32 and win64 (CMakePresets.json).
for bits in win32 win64; do
  echo "== $bits"
  cmake --preset "$bits" >/dev/null
  cmake --build --preset "$bits"
done

for bits in win32 win64; do
  for lib in DAVEZAD TRUVOFISCAL; do
    test -f "dist/$bits/$lib.OCX" || { echo "dist/$bits/$lib.OCX was not built" >&2; exit 1; }
  done
  test -f "dist/$bits/fiscal.exe" || { echo "dist/$bits/fiscal.exe was not built" >&2; exit 1; }
done
test -f dist/win64/fiscald.exe || { echo "dist/win64/fiscald.exe was not built" >&2; exit 1; }
# Beside them, the side-by-side manifests (registration-free use, see README.md).
for bits in win32 win64; do
  for manifest in DAVEZAD.manifest TRUVOFISCAL.manifest SampleApp.exe.manifest; do
    test -f "dist/$bits/$manifest" || { echo "dist/$bits/$manifest was not written" >&2; exit 1; }
  done
done
# The installer of the receipt service for a Windows till.
tools/build-msi.sh
ls -l dist/win32 dist/win64
