# Helpers of the tests that run the Windows libraries under Wine. Sourced by run.sh and
# by every tests/wine/test_*.sh (which can also be run on their own).
#
# Where things are (override with the environment):
#   FISCAL_DIST          dist/ of the source tree: dist/win32/*.OCX, dist/win64/*.OCX
#   FISCAL_BUILD_WIN32   build/win32 (the 32-bit test programs are in tests/wine/ there)
#   FISCAL_BUILD_WIN64   build/win64
#
# Wine prefixes: every run makes its own, under a temporary directory (FISCAL_WINE_RUN),
# one 32-bit (WINEARCH=win32) and one 64-bit (WINEARCH=win64), each on first use. The
# user's own prefix is never touched. COM1 to COM255 of a prefix start mapped to a path
# that does not exist, so that nothing ever opens a real serial device; map_com_port maps
# one to a pty of the test's own.
#
# Verdicts: check/pass/fail print "PASS: ..." or "FAIL: ..." lines, which run.sh counts;
# finish ends the script with a non-zero code when anything failed.

FISCAL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${FISCAL_DIST:=$FISCAL_ROOT/dist}"
: "${FISCAL_BUILD_WIN32:=$FISCAL_ROOT/build/win32}"
: "${FISCAL_BUILD_WIN64:=$FISCAL_ROOT/build/win64}"
export FISCAL_ROOT FISCAL_DIST FISCAL_BUILD_WIN32 FISCAL_BUILD_WIN64

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPREFIX WINEARCH

# Every Wine call is bounded, so that a hung program fails its test instead of the run.
: "${FISCAL_WINE_TIMEOUT:=120}"

FISCAL_WINE32=$(command -v wine || true)
FISCAL_WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)

# The run's directory: made by run.sh, or here when a test script runs on its own.
if [ -z "${FISCAL_WINE_RUN:-}" ]; then
  FISCAL_WINE_RUN=$(mktemp -d "${TMPDIR:-/tmp}/fiscal-wine.XXXXXX")
  export FISCAL_WINE_RUN
  trap 'fiscal_wine_cleanup' EXIT
fi

fiscal_failures=0

pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  fiscal_failures=$((fiscal_failures + 1))
}

# check "what" command args...: runs the command, its output indented, and gives a verdict
# by its exit code.
#
# Output goes through a file, never through $(...): a wineserver started by the command
# inherits the pipe and keeps it open for seconds after the command has ended.
check() {
  local what=$1
  shift
  local out=$FISCAL_WINE_RUN/check.out rc
  "$@" >"$out" 2>&1
  rc=$?
  sed 's/^/    /' "$out"
  if [ $rc -eq 0 ]; then pass "$what"; else fail "$what (exit code $rc)"; fi
  return $rc
}

# expect_exit N "what" command args...: the command must end with exit code N.
expect_exit() {
  local want=$1 what=$2
  shift 2
  local out=$FISCAL_WINE_RUN/check.out rc
  "$@" >"$out" 2>&1
  rc=$?
  sed 's/^/    /' "$out"
  if [ "$rc" -eq "$want" ]; then pass "$what"; else fail "$what (exit code $rc, want $want)"; fi
}

finish() {
  [ "$fiscal_failures" -eq 0 ]
  exit $?
}

# ---- Prefixes ----

# use_prefix win32|win64 [NAME]: makes the run's prefix of that kind when it does not
# exist yet and selects it (WINEPREFIX, WINEARCH) for the commands that follow. With a
# NAME, a prefix of that name of its own, which no other test uses.
use_prefix() {
  local arch=$1
  export WINEARCH=$arch
  export WINEPREFIX=$FISCAL_WINE_RUN/prefix-$arch${2:+-$2}
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 wineboot -i >/dev/null 2>&1 || {
      echo "cannot make the $arch Wine prefix" >&2
      return 1
    }
    wineserver -w
    guard_com_ports
  fi
}

# Maps COM1 to COM255 (every number a control can be given) to a path that does not
# exist: opening one then succeeds, and every operation on it fails, as on a port with
# nothing attached. Wine then links the machine's real serial devices to the numbers
# above 255, out of the controls' reach.
guard_com_ports() {
  local reg=$FISCAL_WINE_RUN/ports-$WINEARCH.reg n
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in $(seq 1 255); do
      printf '"COM%d"="%s"\n' "$n" "$FISCAL_WINE_RUN/no-device-com$n"
    done
  } >"$reg"
  timeout "$FISCAL_WINE_TIMEOUT" "$FISCAL_WINE32" regedit /S "$(win_path "$reg")" >/dev/null 2>&1
  wineserver -w
}

# map_com_port N DEVICE: COMn of the current prefix becomes DEVICE (a pty link of the
# test's own); wineserver is restarted so that the mapping takes effect.
map_com_port() {
  local n=$1 device=$2
  timeout "$FISCAL_WINE_TIMEOUT" "$FISCAL_WINE32" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" \
    /d "$device" /f >/dev/null 2>&1 || return 1
  wineserver -w
}

# unmap_com_port N: back to the path that does not exist.
unmap_com_port() {
  map_com_port "$1" "$FISCAL_WINE_RUN/no-device-com$1"
}

fiscal_wine_cleanup() {
  local p
  for p in "$FISCAL_WINE_RUN"/prefix-*; do
    [ -d "$p" ] && WINEPREFIX=$p wineserver -k >/dev/null 2>&1
  done
  for p in "$FISCAL_WINE_RUN"/prefix-*; do
    [ -d "$p" ] && WINEPREFIX=$p wineserver -w >/dev/null 2>&1
  done
  rm -rf "$FISCAL_WINE_RUN"
}

# ---- Processes of a prefix (for the benchmarks) ----

# The Linux processes of the current prefix whose name (comm) matches the pattern $1.
prefix_pids() {
  local pid
  for pid in $(pgrep -x "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}
# persistent_wineserver win32|win64: keeps the current prefix's wineserver running between
# programs (wineserver -p) and prints its process id, so that a bench can read its
# processor time before and after a run; false when it cannot be found.
persistent_wineserver() {
  wineserver -p </dev/null >/dev/null 2>&1
  run_program "$1" cmd /c exit >/dev/null 2>&1
  local server
  server=$(prefix_pids 'wineserver(64)?' | head -1)
  [ -n "$server" ] || { echo "cannot find the prefix's wineserver" >&2; return 1; }
  echo "$server"
}
# Processor time of a process so far (user and system), in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# ---- Files and programs ----

# win_path PATH: the Windows name of a Unix path (Wine's Z: drive).
win_path() {
  local p
  p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  printf 'Z:%s' "${p//\//\\}"
}

# ocx win32|win64 NAME: the library file, e.g. ocx win64 DAVEZAD.
ocx() { printf '%s/%s/%s.OCX' "$FISCAL_DIST" "$1" "$2"; }

# test_program win32|win64 NAME: a cross-built test program of tests/wine/.
test_program() {
  local dir=$FISCAL_BUILD_WIN32
  [ "$1" = win64 ] && dir=$FISCAL_BUILD_WIN64
  printf '%s/tests/wine/%s.exe' "$dir" "$2"
}

# wine_for win32|win64: the loader for programs of that bitness.
wine_for() {
  if [ "$1" = win64 ]; then echo "$FISCAL_WINE64"; else echo "$FISCAL_WINE32"; fi
}

# run_program win32|win64 PROGRAM ARGS...: a Windows program of that bitness in the current
# prefix; its exit code is the function's.
run_program() {
  local bits=$1
  shift
  timeout "$FISCAL_WINE_TIMEOUT" "$(wine_for "$bits")" "$@"
}

# run_test_program win32|win64 NAME ARGS...: a test program of tests/wine/.
run_test_program() {
  local bits=$1 name=$2
  shift 2
  run_program "$bits" "$(test_program "$bits" "$name")" "$@"
}

# run_cscript win32|win64 SCRIPT ARGS...: the script host of that bitness. Wine's cscript
# swallows script errors: a script must print its own verdict and end with WScript.Quit.
# A VBScript runs with tests/wine/checks.vbs in front of it (its shared checks), from a
# file of its own: runs at once of one script must not read each other's half-written copy.
# FISCAL_CSCRIPT names the host otherwise: by its whole path it runs as this shell's own
# child (by its name alone, start.exe hands it to the prefix, which parents it).
run_cscript() {
  local bits=$1 script=$2 whole="" code
  shift 2
  case $script in
    *.vbs)
      whole=$(mktemp "$FISCAL_WINE_RUN/$(basename "$script" .vbs).XXXXXX.vbs") || return 1
      cat "$FISCAL_ROOT/tests/wine/checks.vbs" "$script" >"$whole" || return 1
      script=$whole
      ;;
  esac
  run_program "$bits" "${FISCAL_CSCRIPT:-cscript}" //nologo "$(win_path "$script")" "$@"
  code=$?
  [ -z "$whole" ] || rm -f "$whole"
  return $code
}

# register / unregister win32|win64 FILE: regsvr32 of that bitness, silent; its exit code
# (0 done, 3 cannot load, 4 no entry point, 5 the entry point failed).
register() { run_program "$1" regsvr32 /s "$(win_path "$2")"; }
unregister() { run_program "$1" regsvr32 /s /u "$(win_path "$2")"; }

# registry_export FILE: the whole registry of the current prefix as UTF-8 text.
registry_export() {
  local raw=$FISCAL_WINE_RUN/export.reg
  rm -f "$raw"
  timeout "$FISCAL_WINE_TIMEOUT" "$(wine_for "$WINEARCH")" regedit /E "$(win_path "$raw")" \
    >/dev/null 2>&1 &&
    iconv -f UTF-16 -t UTF-8 "$raw" | tr -d '\r' >"$1"
}

# require_file FILE...: fails the test (and says why) when a file is missing.
require_file() {
  local f missing=0
  for f in "$@"; do
    if [ ! -f "$f" ]; then
      fail "missing $f (not built yet?)"
      missing=1
    fi
  done
  return $missing
}
