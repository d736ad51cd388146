# Helpers of the client tests that talk to a printer: a simulated one (fiscal-sim) on a
# pty of the test's own, mapped to a COM port of the current prefix. Sourced after
# lib.sh.
#
#   FISCAL_SIM   the simulator program (default: build/native/sim/fiscal-sim)

: "${FISCAL_BUILD_NATIVE:=$FISCAL_ROOT/build/native}"
: "${FISCAL_SIM:=$FISCAL_BUILD_NATIVE/sim/fiscal-sim}"

fiscal_printer_pids=()

# start_printer NAME [fiscal-sim options...]: starts a simulated printer whose pty is
# linked at $FISCAL_WINE_RUN/NAME.pty and whose log is $FISCAL_WINE_RUN/NAME.log; sets
# PRINTER_LINK, PRINTER_LOG and PRINTER_PID.
start_printer() {
  local name=$1
  shift
  PRINTER_LINK=$FISCAL_WINE_RUN/$name.pty
  PRINTER_LOG=$FISCAL_WINE_RUN/$name.log
  local out=$FISCAL_WINE_RUN/$name.out i
  rm -f "$PRINTER_LINK" "$PRINTER_LOG" "$out"
  "$FISCAL_SIM" --link "$PRINTER_LINK" --log "$PRINTER_LOG" "$@" >"$out" 2>&1 &
  PRINTER_PID=$!
  fiscal_printer_pids+=("$PRINTER_PID")
  for i in $(seq 100); do
    grep -q '^ready ' "$out" 2>/dev/null && [ -e "$PRINTER_LINK" ] && return 0
    kill -0 "$PRINTER_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the simulated printer did not start:" >&2
  cat "$out" >&2
  return 1
}

# stop_printer [PID]: stops one simulated printer (the last one started by default).
stop_printer() {
  local pid=${1:-${PRINTER_PID:-}}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

stop_printers() {
  local pid
  for pid in "${fiscal_printer_pids[@]}"; do stop_printer "$pid"; done
  fiscal_printer_pids=()
}

# attach_printer N: maps COMn of the current prefix to the printer started last and
# makes sure that Wine really uses that mapping, so that nothing else is ever opened.
attach_printer() {
  local n=$1 link
  map_com_port "$n" "$PRINTER_LINK" || return 1
  timeout "$FISCAL_WINE_TIMEOUT" "$FISCAL_WINE32" cmd /c exit >/dev/null 2>&1
  link=$(readlink "$WINEPREFIX/dosdevices/com$n")
  if [ "$link" != "$PRINTER_LINK" ]; then
    echo "COM$n is mapped to '$link', not to the simulated printer" >&2
    return 1
  fi
}

# detach_printer N: COMn back to a path where nothing is.
detach_printer() { unmap_com_port "$1"; }

# allow_windows: programs of the current prefix may create windows without a display.
allow_windows() {
  timeout "$FISCAL_WINE_TIMEOUT" "$FISCAL_WINE32" reg add 'HKCU\Software\Wine\Drivers' \
    /v Graphics /d null /f >/dev/null 2>&1
  wineserver -w
}

# The printers stop with the script, before lib.sh's own clean-up (if any) runs.
fiscal_previous_exit_trap=$(trap -p EXIT)
fiscal_previous_exit_trap=${fiscal_previous_exit_trap#trap -- \'}
fiscal_previous_exit_trap=${fiscal_previous_exit_trap%\' EXIT}
trap 'stop_printers; eval "$fiscal_previous_exit_trap"' EXIT

# script_check "what" win32|win64 SCRIPT ARGS...: runs a client script with the script
# host of that bitness. Wine's script host swallows a script's own errors, so the script
# must say "OK: ..." and end with exit code 0 to pass.
script_check() {
  local what=$1 bits=$2
  shift 2
  local out rc
  out=$(run_cscript "$bits" "$@" 2>&1)
  rc=$?
  [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/    /'
  if [ $rc -eq 0 ] && printf '%s\n' "$out" | grep -q '^OK: '; then
    pass "$what"
  else
    fail "$what (exit code $rc)"
  fi
}
