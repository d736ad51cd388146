#!/usr/bin/env bash
# Throughput of whole commands through the Win32 port layer under Wine (run by hand; not
# part of the test run): bench/throughput_bench.cpp's 1,000 LeeFechaHora calls against
# fiscal-sim on a pty mapped to COM1, taking its requests and sending its answers at the
# rate of a 9600 baud line.
#
#   tests/wine/bench_throughput.sh [win32|win64] [EXCHANGES]
#
# Needs tools/build-windows.sh (throughput_bench.exe) and build/native's fiscal-sim.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
bits=${1:-win32}
exchanges=${2:-1000}
bench=$(test_program "$bits" throughput_bench)

use_prefix "$bits" || exit 1
require_file "$FISCAL_SIM" "$bench" || exit 1
start_printer bench-paced --baud 9600 --reply 'Y=0000,0000,261223,135959' &&
  attach_printer 1 || exit 1
server=$(persistent_wineserver "$bits") || exit 1
# run N: one run of N exchanges; prints the processor time of the bench (user and system)
# and of its wineserver, in seconds. The bench's own report of the run is in $out.
out=$FISCAL_WINE_RUN/throughput.out
run() {
  local s0 s1 user system
  s0=$(ticks "$server")
  # Long enough for the exchanges and the start of the prefix.
  /usr/bin/time -f '%U %S' -o "$FISCAL_WINE_RUN/time" timeout $(($1 / 10 + 120)) \
    "$(wine_for "$bits")" "$bench" --port 1 --exchanges "$1" --baud 9600 >"$out" || return 1
  s1=$(ticks "$server")
  read -r user system <"$FISCAL_WINE_RUN/time"
  awk -v u="$user" -v s="$system" -v w=$((s1 - s0)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%f %f\n", u + s, w / hz }'
}
# Two runs, a few exchanges and EXCHANGES more: the difference drops the start of the
# program and its share of the wineserver's work.
few=20
rc=0
small=$(run "$few") && large=$(run $((few + exchanges))) || rc=1
cat "$out"
if [ $rc = 0 ]; then
  echo "$small $large" | awk -v n="$exchanges" '{
    printf "processor an exchange (the difference of %d exchanges): throughput_bench %.3f ms, wineserver %.3f ms, both %.3f ms\n",
      n, 1000 * ($3 - $1) / n, 1000 * ($4 - $2) / n, 1000 * ($3 - $1 + $4 - $2) / n }'
fi
wineserver -k
detach_printer 1
stop_printer
exit $rc
