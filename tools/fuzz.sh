#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them all at once, each for SECONDS (default 20)
# over its seed corpus tests/fuzz/corpus/<name>/. Fails when any target finds an input
# that crashes it; the input is left in build/fuzz/crashes/ (keep it in the target's
# corpus once it is fixed). New inputs found on the way go to build/fuzz/work/<name>/,
# never into the repository's corpus. Inputs are kept to 4096 bytes here; the plain
# build's replay (ctest fuzz_replay.<name>) takes every corpus file whole.
#
#   tools/fuzz.sh [SECONDS] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true

cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C build/fuzz >/dev/null

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for source in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    names+=("${name%_fuzz}")
  done
fi

mkdir -p build/fuzz/crashes build/fuzz/logs
pids=()
for name in "${names[@]}"; do
  corpus=tests/fuzz/corpus/$name
  [ -d "$corpus" ] || { echo "$name: no seed corpus $corpus" >&2; exit 1; }
  mkdir -p "build/fuzz/work/$name"
  build/fuzz/"${name}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/$name-" \
    "build/fuzz/work/$name" "$corpus" >"build/fuzz/logs/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/logs/$name.log")
    echo "$name: no crash in ${seconds} s (${runs:-?} inputs)"
  else
    echo "$name: FAILED, see build/fuzz/logs/$name.log" >&2
    grep -E "^(==[0-9]+==|SUMMARY|.*check failed|artifact_prefix|Test unit written)" \
      "build/fuzz/logs/$name.log" | head -20 >&2 || true
    failed=1
  fi
done
exit $failed
