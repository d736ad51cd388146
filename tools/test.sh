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

step "native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C build/native
ctest --test-dir build/native --output-on-failure -j "$jobs"

step "native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFISCAL_SANITIZE=ON >/dev/null
ninja -C build/asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "fuzz targets (libFuzzer, ASan + UBSan), 20 s each, all at once"
tools/fuzz.sh 20

step "Windows libraries (32-bit and 64-bit)"
tools/build-windows.sh

step "tests under Wine"
tests/wine/run.sh
