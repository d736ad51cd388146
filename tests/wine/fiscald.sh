# Helpers of the tests that run the receipt service, dist/win64/fiscald.exe, under Wine
# against a simulated printer (printer.sh). Sourced after lib.sh and printer.sh.
#
#   fiscald_config FILE COM [ID]     a configuration: one KR40 printer ID (till) on COMn,
#                                    the journal journal.db beside FILE, any free port
#   start_fiscald CONFIG [PROGRAM]   starts fiscald.exe (or PROGRAM) in the console on
#                                    CONFIG, its log in $FISCALD_LOG; sets FISCALD_PID and
#                                    FISCALD_URL once it has said "ready" (read from a
#                                    pipe: no guessed wait); false when it ended first
#   stop_fiscald                     Ctrl+C (Wine turns SIGINT into the console's
#                                    CTRL_C_EVENT); sets FISCALD_EXIT to its exit code
#   submit KEY [FILE]                posts a receipt (default samples/service/receipt.json)
#                                    to printer "till" with that key; the answer's
#                                    headers and body in $FISCAL_WINE_RUN/answer

: "${FISCALD_EXE:=$FISCAL_DIST/win64/fiscald.exe}"
: "${FISCALD_FAULTS_EXE:=$FISCAL_BUILD_WIN64/fiscald/fiscald-faults.exe}"
FISCALD_PID=
FISCALD_URL=

fiscald_config() {
  local file=$1 com=$2 id=${3:-till}
  cat >"$file" <<JSON
{"listen": "127.0.0.1:0", "journal": "journal.db",
 "printers": [{"id": "$id", "port": "COM$com", "class": "KR40"}]}
JSON
}

start_fiscald() {
  local config=$1 program=${2:-$FISCALD_EXE} line="" fifo=$FISCAL_WINE_RUN/fiscald.out
  FISCALD_LOG=$FISCAL_WINE_RUN/fiscald-$(date +%s%N).log
  rm -f "$fifo"
  mkfifo "$fifo"
  "$FISCAL_WINE64" "$program" --config "$(win_path "$config")" >"$fifo" 2>"$FISCALD_LOG" &
  FISCALD_PID=$!
  read -r -t "$FISCAL_WINE_TIMEOUT" line <"$fifo"
  rm -f "$fifo"
  line=${line%$'\r'}
  if [[ "$line" != "ready http://127.0.0.1:"* ]]; then
    echo "fiscald did not start (it said '$line'):" >&2
    cat "$FISCALD_LOG" >&2
    wait "$FISCALD_PID" 2>/dev/null
    FISCALD_PID=
    return 1
  fi
  FISCALD_URL=${line#ready }
}

stop_fiscald() {
  [ -n "$FISCALD_PID" ] || return 0
  kill -INT "$FISCALD_PID" 2>/dev/null
  wait "$FISCALD_PID"
  FISCALD_EXIT=$?
  FISCALD_PID=
}

submit() {
  curl -sS -i -m "$FISCAL_WINE_TIMEOUT" -X POST "$FISCALD_URL/v1/printers/till/receipts" \
    -H 'Content-Type: application/json' -H "Idempotency-Key: $1" \
    --data-binary @"${2:-$FISCAL_ROOT/samples/service/receipt.json}" \
    >"$FISCAL_WINE_RUN/answer" 2>&1
}

# receipts: the receipts on $roll (the test's paper roll); roll_holds N: a verdict on it.
receipts() { grep -c '^FACTURA N\. ' "$roll"; }
roll_holds() {
  local n
  n=$(receipts)
  if [ "$n" = "$1" ]; then pass "${2:-$1 receipts on the roll}"; else fail "$n receipts on the roll, not $1"; fi
}

# own_wineserver: one wineserver for the rest of the test, started with nothing of the
# test's open (one that a fiscald started would hold that fiscald's output open after it
# ended); and com_mapped N LINK: a verdict on COMn's mapping to LINK.
own_wineserver() {
  wineserver -p </dev/null >/dev/null 2>&1
  timeout "$FISCAL_WINE_TIMEOUT" "$FISCAL_WINE64" cmd /c exit </dev/null >/dev/null 2>&1
}
com_mapped() {
  local link
  link=$(readlink "$WINEPREFIX/dosdevices/com$1")
  if [ "$link" = "$2" ]; then pass "COM$1 is mapped to $2"; else fail "COM$1 is mapped to '$link'"; fi
}

# serve_com1 NAME: the win64 prefix NAME, with fiscald.exe and fiscal-sim there, COM1
# mapped to $link ($FISCAL_WINE_RUN/NAME.pty, where the test's printer links its pty) and
# the test's own wineserver; false (with its verdict) when any of it is missing.
serve_com1() {
  use_prefix win64 "$1" || { fail "win64 prefix"; return 1; }
  require_file "$FISCAL_SIM" "$FISCALD_EXE" || return 1
  link=$FISCAL_WINE_RUN/$1.pty
  map_com_port 1 "$link" || { fail "COM1 mapped to $link"; return 1; }
  own_wineserver
  com_mapped 1 "$link"
}

# answer_has WHAT PATTERN: the last answer matches the grep -E PATTERN.
answer_has() {
  if tr -d '\r' <"$FISCAL_WINE_RUN/answer" | grep -Eq -- "$2"; then
    pass "$1"
  else
    fail "$1: the answer was"
    sed 's/^/    /' "$FISCAL_WINE_RUN/answer"
  fi
}

# A fiscald still running stops with the script, before the printers.
fiscald_previous_exit_trap=$(trap -p EXIT)
fiscald_previous_exit_trap=${fiscald_previous_exit_trap#trap -- \'}
fiscald_previous_exit_trap=${fiscald_previous_exit_trap%\' EXIT}
trap 'stop_fiscald; eval "$fiscald_previous_exit_trap"' EXIT

# await_log FILE PATTERN [COUNT]: waits until COUNT (1) lines of FILE match the grep -E
# PATTERN, while the prefix's wineserver runs (a service's log is the only word it
# gives); bounded by the Wine calls' bound.
await_log() {
  local file=$1 pattern=$2 count=${3:-1} deadline=$((SECONDS + FISCAL_WINE_TIMEOUT)) n
  while [ "$SECONDS" -le "$deadline" ]; do
    n=$(grep -Ec -- "$pattern" "$file" 2>/dev/null)
    [ "${n:-0}" -ge "$count" ] && return 0
    sleep 0.05
  done
  return 1
}

# service_url LOG: the address of the service's last start line in LOG.
service_url() {
  grep -Eo 'listening on http://127\.0\.0\.1:[0-9]+' "$1" | tail -1 | sed 's/^listening on //'
}

# await_service STATE: waits until `sc query fiscald` says STATE (RUNNING, STOPPED, ...).
await_service() {
  local deadline=$((SECONDS + FISCAL_WINE_TIMEOUT)) out=$FISCAL_WINE_RUN/sc.out
  while [ "$SECONDS" -le "$deadline" ]; do
    run_program win64 sc query fiscald >"$out" 2>&1
    grep -Eq "STATE +: +[0-9]+ +$1" "$out" && return 0
  done
  return 1
}
