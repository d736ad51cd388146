#!/usr/bin/env bash
# How one receipt's handling walks through the source files of service/:
#
#   tools/service-walk.sh [--functions] [REV]
#
# What is measured:
#   - the sources of service/, and nothing else, are built with -finstrument-functions
#     (GCC) and -g, in a build of their own under build/walk/ (tools/walk/CMakeLists.txt),
#     into tools/walk/service_walk.cpp, whose __cyg_profile_func_enter records the address
#     and thread of every function entry, in time order;
#   - the receipt of samples/service/receipt.json is posted once to a ReceiptService on
#     127.0.0.1 in front of a virtual printer on a pty, after the service has started and
#     answered one GET (the start-up is not counted);
#   - the walk is the entries of every thread from the moment the POST is sent until its
#     answer has arrived and the printer's worker sleeps again (the worker goes back to
#     wait for its next job while the answer is on its way);
#   - each address is mapped to its source file (addr2line -f -C); only functions defined
#     in a service/*.cpp file are kept (not headers, not the standard library, not the
#     other layers), and consecutive entries of one file are merged into one position.
# Printed: the file sequence, "files entered: N" (the distinct files) and "returns to
# files already left: M" (the positions whose file appeared earlier in the sequence);
# then the same for the printer's worker thread alone, the one that runs the job (the
# thread that opened the printer's port during the POST). --functions prints the sequence
# a position a line, with the functions entered there.
#
# The walk starts once every thread of the service sleeps and ends when they all sleep
# again, so the figures repeat from run to run; on a machine loaded far past its cores the
# every-thread count can come out one higher (the worker's return to its wait between two
# of the HTTP thread's last functions); the worker's count cannot.
#
# Without REV it measures the working tree; with REV (a commit, a tag, HEAD) the sources
# of that commit, taken with git archive into build/walk/HASH/src (the tool is always this
# tree's), so that the walk before a change can be set beside the walk after it.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd -P)

functions=()
if [ "${1:-}" = "--functions" ]; then
  functions=(--functions)
  shift
fi
if [ $# -gt 1 ] || [[ "${1:-}" == -* ]]; then
  echo "usage: tools/service-walk.sh [--functions] [REV]" >&2
  exit 2
fi

if [ $# -eq 1 ]; then
  hash=$(git rev-parse --verify --short=12 "$1^{commit}")
  what="commit $hash"
  work=$here/build/walk/$hash
  root=$work/src
  if [ ! -f "$root/CMakeLists.txt" ]; then
    rm -rf "$root"
    mkdir -p "$root"
    git archive "$hash" | tar -x -C "$root"
  fi
else
  what="the working tree (on $(git rev-parse --short=12 HEAD))"
  work=$here/build/walk/work
  root=$here
fi

mkdir -p "$work"
cmake -S "$here/tools/walk" -B "$work/build" -G Ninja -DWALK_ROOT="$root" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
if ! cmake --build "$work/build" --target service_walk >>"$work/build.log" 2>&1; then
  grep -v -e '^\[' -e '^-- ' "$work/build.log" | head -40 >&2
  echo "service-walk: the build failed ($work/build.log);" \
    "tools/service-walk.sh HEAD measures the last commit" >&2
  exit 1
fi
echo "service walk of $what"
cd "$root"
"$work/build/service_walk" samples/service/receipt.json "${functions[@]}"
