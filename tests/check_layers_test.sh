#!/usr/bin/env bash
# The symbol check of tools/check-layers.sh on three small libraries of its own: a clean
# order passes; a call up the order, and one sideways, are each named and fail the check;
# what no layer defines (the standard library) is not judged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

library() {  # NAME SOURCE: compiles SOURCE into libNAME.a
  printf '%s\n' "$2" >"$1.cpp"
  g++ -std=c++17 -c "$1.cpp" -o "$1.o"
  ar rcs "lib$1.a" "$1.o"
}
layers() {  # LINE...: the layer list
  printf '%s\n' "$@" | sed "s|@|$work/|" >layers.txt
}
failed=0
expect() {  # WANT(pass|fail) WHAT [TEXT]: runs the check, wants its verdict and TEXT
  local out rc=0
  out=$("$root/tools/check-layers.sh" --symbols "$work/layers.txt" 2>&1) || rc=$?
  if { [ "$1" = pass ] && [ "$rc" -ne 0 ]; } || { [ "$1" = fail ] && [ "$rc" -eq 0 ]; } ||
    { [ -n "${3:-}" ] && [[ "$out" != *"$3"* ]]; }; then
    echo "FAIL: $2 (exit $rc)"
    echo "$out"
    failed=1
  else
    echo "ok: $2"
  fi
}

library low '#include <string>
std::string Low(int n) { return std::to_string(n); }'
library high '#include <string>
std::string Low(int);
int High() { return static_cast<int>(Low(1).size()); }'
library side 'int Side() { return 7; }'
layers $'low\t@liblow.a\t' $'high\t@libhigh.a\tlow' $'side\t@libside.a\tlow'
expect pass "calls down the order, and into the standard library"

library low '#include <string>
int High();
std::string Low(int n) { return std::to_string(n + High()); }'
expect fail "a call up the order" "low/ uses High() from high/"

library side 'int High();
int Side() { return High(); }'
library low '#include <string>
std::string Low(int n) { return std::to_string(n); }'
expect fail "a call sideways" "side/ uses High() from high/"

exit "$failed"
