#!/usr/bin/env bash
# Whole commands through the control's COM interface under Wine (run by hand; not part of
# the test run): a VBScript client (bench_ocx.vbs, run by Wine's cscript) calling
# LeeFechaHora through IDispatch against fiscal-sim on a pty mapped to COM1, taking its
# requests and sending its answers at the rate of a 9600 baud line. It reports exchanges
# a second, the share of the exchanges' wire time (8 characters out, 32 back) and the
# processor time an exchange of the script host and of its wineserver.
#
# The client runs twice, with a few exchanges and with EXCHANGES more; every figure is the
# difference of the two runs over EXCHANGES, so the start of the script host, the
# control's loading and the prefix's own work drop out.
#
#   tests/wine/bench_ocx.sh [win32|win64] [EXCHANGES] [PROGID]
#
# Needs tools/build-windows.sh (dist/) and build/native's fiscal-sim.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
bits=${1:-win32}
exchanges=${2:-1000}
progid=${3:-DAVEZAD.KR40}
few=20
library=$(ocx "$bits" "${progid%%.*}")
[ "${progid%%.*}" = TRUVO_FISCAL ] && library=$(ocx "$bits" TRUVOFISCAL)

use_prefix "$bits" || exit 1
require_file "$FISCAL_SIM" "$library" || exit 1
register "$bits" "$library" || { echo "regsvr32 failed" >&2; exit 1; }
start_printer bench-ocx --baud 9600 --reply 'Y=0000,0000,261223,135959' &&
  attach_printer 1 || exit 1
server=$(persistent_wineserver "$bits") || exit 1

# The processor time of the ended children of process $1, in clock ticks.
children_ticks() { awk '{print $16 + $17}' "/proc/$1/stat"; }

# run N: one client run of N exchanges; prints its start and end (seconds), its
# processor time and its wineserver's (clock ticks). The script host is started by its
# whole path, so that it is this shell's child and its time is counted when it ends.
run() {
  local s0 c0 t0 t1 c1 s1 me=$BASHPID
  s0=$(ticks "$server")
  c0=$(children_ticks "$me")
  t0=$(date +%s.%N)
  FISCAL_CSCRIPT='C:\windows\system32\cscript.exe' \
    run_cscript "$bits" "$FISCAL_ROOT/tests/wine/bench_ocx.vbs" "$progid" "$1" \
    >"$FISCAL_WINE_RUN/ocx.out" 2>&1
  local rc=$?
  t1=$(date +%s.%N)
  c1=$(children_ticks "$me")
  s1=$(ticks "$server")
  grep -q '^OK' "$FISCAL_WINE_RUN/ocx.out" && [ $rc = 0 ] || {
    cat "$FISCAL_WINE_RUN/ocx.out" >&2
    return 1
  }
  echo "$t0 $t1 $((c1 - c0)) $((s1 - s0))"
}
rc=0
small=$(run "$few") && large=$(run $((few + exchanges))) || rc=1
if [ $rc = 0 ]; then
  echo "$small $large" | awk -v n="$exchanges" -v hz="$(getconf CLK_TCK)" '{
    wall = ($6 - $5) - ($2 - $1); cpu = ($7 - $3) / hz; server = ($8 - $4) / hz
    wire = n * (8 + 32) * 10 / 9600
    printf "%d exchanges through %s at 9600 baud: %.2f exchanges/s; wire time %.3f s = %.2f%% of the time taken (%.3f ms an exchange besides the line)\n",
      n, "IDispatch", n / wall, wire, 100 * wire / wall, 1000 * (wall - wire) / n
    printf "processor an exchange: script host %.3f ms, wineserver %.3f ms, both %.3f ms\n",
      1000 * cpu / n, 1000 * server / n, 1000 * (cpu + server) / n }'
fi
wineserver -k
detach_printer 1
stop_printer
exit $rc
