#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them all at once through ctest (the tests fuzz.<name>
# of build/fuzz, label fuzz), each for SECONDS (default 20) over its seed corpus
# tests/fuzz/corpus/<name>/. Fails when any target finds an input that crashes it; the
# input is left in build/fuzz/crashes/ (keep it in the target's corpus once it is fixed).
# New inputs found on the way go to build/fuzz/work/<name>/, never into the repository's
# corpus. Inputs are kept to 4096 bytes here; the plain build's replay (ctest
# fuzz_replay.<name>) takes every corpus file whole.
#
#   tools/fuzz.sh [SECONDS] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true

cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DFISCAL_FUZZ_SECONDS="$seconds" >/dev/null
ninja -C build/fuzz >/dev/null

select=()
if [ $# -gt 0 ]; then
  select=(-R "^fuzz\\.($(IFS='|'; echo "$*"))\$")
fi
targets=$(ls tests/fuzz/*_fuzz.cpp | wc -l)
ctest --test-dir build/fuzz -L fuzz "${select[@]}" -j "$targets" --output-on-failure
