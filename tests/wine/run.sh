#!/usr/bin/env bash
# Runs every tests/wine/test_*.sh against the cross-built libraries (dist/win32 and
# dist/win64) under Wine, in prefixes of this run's own, and prints each verdict and a
# closing line "N passed, N failed". Exits non-zero when anything failed.
#
#   tests/wine/run.sh [test_name ...]     e.g. tests/wine/run.sh test_registration
set -u
here=$(cd "$(dirname "$0")" && pwd)
FISCAL_WINE_RUN=$(mktemp -d "${TMPDIR:-/tmp}/fiscal-wine.XXXXXX")
export FISCAL_WINE_RUN
# shellcheck source=lib.sh
. "$here/lib.sh"
trap 'fiscal_wine_cleanup' EXIT

# A script that hangs is stopped and counted as failed.
: "${FISCAL_WINE_TEST_TIMEOUT:=900}"

if [ $# -gt 0 ]; then
  scripts=()
  for name in "$@"; do scripts+=("$here/${name%.sh}.sh"); done
else
  scripts=("$here"/test_*.sh)
fi

passed=0
failed=0
for script in "${scripts[@]}"; do
  name=$(basename "$script" .sh)
  echo "==== $name"
  start=$(date +%s%N)
  log=$FISCAL_WINE_RUN/$name.log
  timeout "$FISCAL_WINE_TEST_TIMEOUT" bash "$script" >"$log" 2>&1
  rc=$?
  cat "$log"
  ms=$((($(date +%s%N) - start) / 1000000))
  p=$(grep -c '^PASS: ' "$log")
  f=$(grep -c '^FAIL: ' "$log")
  # A script that fails without saying what failed still counts once, and so does one
  # that was stopped.
  if [ "$rc" -eq 124 ]; then
    echo "FAIL: $name stopped after ${FISCAL_WINE_TEST_TIMEOUT} s"
    f=$((f + 1))
  elif [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    echo "FAIL: $name ended with exit code $rc"
    f=1
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  printf '==== %s: %d passed, %d failed (%d.%d s)\n' "$name" "$p" "$f" $((ms / 1000)) $((ms % 1000 / 100))
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
