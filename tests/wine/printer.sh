# Helpers of the client tests that talk to a printer: a simulated one (fiscal-sim) on a
# pty of the test's own, mapped to a COM port of the current prefix. Sourced after
# lib.sh.
#
#   FISCAL_SIM   the simulator program (default: build/native/sim/fiscal-sim)

: "${FISCAL_BUILD_NATIVE:=$FISCAL_ROOT/build/native}"
: "${FISCAL_SIM:=$FISCAL_BUILD_NATIVE/sim/fiscal-sim}"

fiscal_printer_pids=()

# await_line FILE PATTERN: waits until a line of FILE matches the grep -E PATTERN, while
# the printer started last runs; false when it ends first. On a loaded machine that can
# take long, so only the bound of every Wine call stops the wait.
await_line() {
  local file=$1 pattern=$2 deadline=$((SECONDS + FISCAL_WINE_TIMEOUT))
  while [ "$SECONDS" -le "$deadline" ]; do
    grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$PRINTER_PID" 2>/dev/null || break
    sleep 0.05
  done
  grep -Eq -- "$pattern" "$file" 2>/dev/null
}

# start_printer NAME [fiscal-sim options...]: starts a simulated printer whose pty is
# linked at $FISCAL_WINE_RUN/NAME.pty and whose log is $FISCAL_WINE_RUN/NAME.log; sets
# PRINTER_LINK, PRINTER_LOG and PRINTER_PID. Returns once the printer has said "ready"
# (its link is made by then).
start_printer() {
  local name=$1
  shift
  PRINTER_LINK=$FISCAL_WINE_RUN/$name.pty
  PRINTER_LOG=$FISCAL_WINE_RUN/$name.log
  local out=$FISCAL_WINE_RUN/$name.out
  rm -f "$PRINTER_LINK" "$PRINTER_LOG" "$out"
  "$FISCAL_SIM" --link "$PRINTER_LINK" --log "$PRINTER_LOG" "$@" >"$out" 2>&1 &
  PRINTER_PID=$!
  fiscal_printer_pids+=("$PRINTER_PID")
  await_line "$out" '^ready ' && [ -e "$PRINTER_LINK" ] && return 0
  echo "the simulated printer did not start:" >&2
  cat "$out" >&2
  return 1
}

# stop_printer [PID]: stops one simulated printer (the last one started by default).
# Stopping one twice is harmless: a stopped printer's id is forgotten, never signalled again.
stop_printer() {
  local pid=${1:-${PRINTER_PID:-}} p kept=() known=0
  [ -n "$pid" ] || return 0
  for p in "${fiscal_printer_pids[@]}"; do
    if [ "$p" = "$pid" ]; then known=1; else kept+=("$p"); fi
  done
  fiscal_printer_pids=("${kept[@]}")
  [ "$pid" = "${PRINTER_PID:-}" ] && PRINTER_PID=
  [ "$known" = 1 ] || return 0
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

# map_com_ports FIRST DEVICE...: COM<FIRST>, COM<FIRST+1>, ... of the current prefix become
# the DEVICEs, all at once (one restart of the wineserver).
map_com_ports() {
  local port=$1 reg=$FISCAL_WINE_RUN/ports-$WINEARCH-mapped.reg device
  shift
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n' >"$reg"
  for device in "$@"; do
    printf '"COM%d"="%s"\n' "$port" "$device" >>"$reg"
    port=$((port + 1))
  done
  timeout "$FISCAL_WINE_TIMEOUT" "$FISCAL_WINE32" regedit /S "$(win_path "$reg")" >/dev/null 2>&1
  wineserver -w
}

# attach_printers FIRST NAME...: maps COM<FIRST>, COM<FIRST+1>, ... to the printers started
# as NAME... (start_printer NAME), all at once, and makes sure that Wine uses each mapping;
# false, with a failure for each, when one is not.
attach_printers() {
  local first=$1 port name link mapped=0 devices=()
  shift
  for name in "$@"; do devices+=("$FISCAL_WINE_RUN/$name.pty"); done
  map_com_ports "$first" "${devices[@]}"
  timeout "$FISCAL_WINE_TIMEOUT" "$FISCAL_WINE32" cmd /c exit >/dev/null 2>&1
  port=$first
  for name in "$@"; do
    link=$(readlink "$WINEPREFIX/dosdevices/com$port")
    if [ "$link" != "$FISCAL_WINE_RUN/$name.pty" ]; then
      fail "$name: COM$port is mapped to '$link', not to its printer"
      mapped=1
    fi
    port=$((port + 1))
  done
  return $mapped
}

# detach_printers FIRST COUNT: COM<FIRST> and the COUNT - 1 ports after it back to paths
# where nothing is.
detach_printers() {
  local port devices=()
  for ((port = $1; port < $1 + $2; port++)); do devices+=("$FISCAL_WINE_RUN/no-device-com$port"); done
  map_com_ports "$1" "${devices[@]}"
}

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
