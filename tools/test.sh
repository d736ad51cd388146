#!/usr/bin/env bash
# Builds everything and runs every test: the native core tests (plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer), a formatting check, the cross-built
# Windows libraries (32-bit and 64-bit) and the tests that run them under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

step "dependencies"
tools/install-deps.sh

step "formatting"
files=$(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror $files; then
  echo "some files are not formatted: run clang-format -i on them" >&2
  exit 1
fi

step "layers"
tools/check-layers.sh

step "native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native -j "$jobs"

step "native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitizer >/dev/null
cmake --build --preset sanitizer
ctest --preset sanitizer -j "$jobs"

step "fuzz targets (libFuzzer, ASan + UBSan), 20 s each, all at once"
tools/fuzz.sh 20

step "Windows libraries (32-bit and 64-bit)"
tools/build-windows.sh

# The same scripts are registered in ctest (ctest --preset wine); run.sh runs them in one
# go and closes with the line "N passed, N failed".
step "tests under Wine"
tests/wine/run.sh
