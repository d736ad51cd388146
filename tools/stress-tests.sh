#!/usr/bin/env bash
# Runs the native and the sanitizer test suites over and over under two kinds of
# pressure and counts the failures of each test, to flush out tests that hang on
# timing (ptys, processes, servers):
#   busy    every core of the CPU set busy with a CPU hog, the tests in the same set
#   pinned  the tests alone on two cores
# Not part of CI: run it by hand after touching a test that waits on another thread,
# a pty or a process.
#
#   tools/stress-tests.sh [--rounds N] [--mode busy|pinned|both] [--cpus SET]
#                         [--pinned-cpus SET] [--presets native,sanitizer] [--no-build]
#                         [--log-dir DIR]
#
#   --rounds N         rounds of each mode (default 20); a round runs every preset once
#   --mode M           busy, pinned or both (default both)
#   --cpus SET         CPU set (taskset list, e.g. 10-14) of the busy mode: one hog a CPU
#                      of the set, the tests inside the set (default: every CPU)
#   --pinned-cpus SET  the two CPUs of the pinned mode (default: the last two of --cpus)
#   --presets LIST     ctest presets to run (default native,sanitizer)
#   --no-build         do not build the presets first
#   --log-dir DIR      where the output of failed runs is kept (default build/stress)
#
# ctest runs with -j set to the number of CPUs of the set, as tools/test.sh would on a
# machine of that size. Ends with a table of failures per test and mode, the wall
# time of the rounds, and exit status 1 if any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=20
mode=both
cpus=""
pinned_cpus=""
presets="native,sanitizer"
build=1
log_dir=build/stress

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --pinned-cpus) pinned_cpus=$2; shift 2 ;;
    --presets) presets=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --log-dir) log_dir=$2; shift 2 ;;
    -h | --help) usage 0 ;;
    *) echo "unknown option: $1" >&2; usage 2 >&2 ;;
  esac
done

case "$mode" in
  busy | pinned | both) ;;
  *) echo "--mode must be busy, pinned or both" >&2; exit 2 ;;
esac
case "$rounds" in
  '' | *[!0-9]*) echo "--rounds needs a number" >&2; exit 2 ;;
esac

# Expands a taskset list ("10-12,14") into one CPU number a line.
expand_cpus() {
  local part from to
  IFS=',' read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
      from=${BASH_REMATCH[1]} to=${BASH_REMATCH[2]}
      seq "$from" "$to"
    elif [[ $part =~ ^[0-9]+$ ]]; then
      echo "$part"
    else
      echo "not a CPU list: $1" >&2
      return 1
    fi
  done
}

[ -n "$cpus" ] || cpus="0-$(($(nproc --all) - 1))"
mapfile -t busy_list < <(expand_cpus "$cpus")
if [ -z "$pinned_cpus" ]; then
  n=${#busy_list[@]}
  if [ "$n" -ge 2 ]; then
    pinned_cpus="${busy_list[n - 2]},${busy_list[n - 1]}"
  else
    pinned_cpus=${busy_list[0]}
  fi
fi
mapfile -t pinned_list < <(expand_cpus "$pinned_cpus")
IFS=',' read -ra preset_list <<<"$presets"

modes=()
[ "$mode" = pinned ] || modes+=(busy)
[ "$mode" = busy ] || modes+=(pinned)

# The hogs are ours alone: stopped by their process ids, whatever way the script ends.
hogs=()
stop_hogs() {
  local pid
  for pid in "${hogs[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${hogs[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  hogs=()
}
trap stop_hogs EXIT
trap 'exit 130' INT TERM

start_hogs() {
  local cpu
  for cpu in "${busy_list[@]}"; do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    hogs+=($!)
  done
}

if [ "$build" = 1 ]; then
  for preset in "${preset_list[@]}"; do
    echo "==== building $preset"
    cmake --preset "$preset" >/dev/null
    taskset -c "$cpus" cmake --build --preset "$preset" -j "${#busy_list[@]}" >/dev/null
  done
fi

mkdir -p "$log_dir"
declare -A failures=()  # "mode preset test" -> count
declare -A runs=()      # "mode preset" -> rounds run
declare -A seconds=()   # "mode" -> wall seconds of all its rounds
bad_runs=0

# Runs one preset once inside the CPU set; records the failed tests.
run_suite() {
  local m=$1 set=$2 jobs=$3 preset=$4 round=$5
  local out="$log_dir/$m-$preset-$round.log" status=0 name
  taskset -c "$set" ctest --preset "$preset" -j "$jobs" >"$out" 2>&1 || status=$?
  runs["$m $preset"]=$((${runs["$m $preset"]:-0} + 1))
  if [ "$status" = 0 ]; then
    rm -f "$out"
    return
  fi
  bad_runs=$((bad_runs + 1))
  local names
  names=$(sed -n '/The following tests FAILED:/,$p' "$out" |
    sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (\(.*\))$/\1 (\2)/p')
  [ -n "$names" ] || names="(ctest itself, status $status)"
  while IFS= read -r name; do
    failures["$m $preset $name"]=$((${failures["$m $preset $name"]:-0} + 1))
    printf '  FAILED %s\n' "$name"
  done <<<"$names"
  echo "  output kept in $out"
}

for m in "${modes[@]}"; do
  if [ "$m" = busy ]; then
    set=$cpus jobs=${#busy_list[@]}
    echo "==== busy: $rounds rounds on CPUs $cpus, a hog on each, ctest -j $jobs"
    start_hogs
  else
    set=$pinned_cpus jobs=${#pinned_list[@]}
    echo "==== pinned: $rounds rounds on CPUs $pinned_cpus, ctest -j $jobs"
  fi
  mode_start=$(date +%s)
  for round in $(seq 1 "$rounds"); do
    round_start=$(date +%s)
    for preset in "${preset_list[@]}"; do
      run_suite "$m" "$set" "$jobs" "$preset" "$round"
    done
    echo "  $m round $round/$rounds: $(($(date +%s) - round_start)) s"
  done
  seconds[$m]=$(($(date +%s) - mode_start))
  stop_hogs
done

echo
echo "==== summary"
for m in "${modes[@]}"; do
  printf '%s: %d rounds, %d s in all, %d s a round\n' "$m" "$rounds" "${seconds[$m]}" \
    $((seconds[$m] / (rounds > 0 ? rounds : 1)))
done
if [ "${#failures[@]}" = 0 ]; then
  echo "no test failed"
  exit 0
fi
echo "failures (mode, preset, test: failed runs / runs):"
for key in "${!failures[@]}"; do
  read -r m preset name <<<"$key"
  printf '  %-6s %-9s %s: %d/%d\n' "$m" "$preset" "$name" "${failures[$key]}" \
    "${runs["$m $preset"]}"
done | sort
exit 1
