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
# The prefix's wineserver kept running, so that its processor time can be read before
# and after; the bench's own from the rusage of the Wine process.
wineserver -p
run_program "$bits" cmd /c exit >/dev/null 2>&1
server=$(prefix_pids 'wineserver(64)?' | head -1)
[ -n "$server" ] || { echo "cannot find the prefix's wineserver" >&2; exit 1; }
s0=$(ticks "$server")
out=$FISCAL_WINE_RUN/throughput.out
# Long enough for the exchanges and the start of the prefix.
/usr/bin/time -f '%U %S' -o "$FISCAL_WINE_RUN/time" timeout $((exchanges / 10 + 120)) \
  "$(wine_for "$bits")" "$bench" --port 1 --exchanges "$exchanges" --baud 9600 >"$out"
rc=$?
s1=$(ticks "$server")
cat "$out"
read -r user system <"$FISCAL_WINE_RUN/time"
awk -v u="$user" -v s="$system" -v w=$((s1 - s0)) -v hz="$(getconf CLK_TCK)" -v n="$exchanges" 'BEGIN {
  printf "processor an exchange: throughput_bench %.3f ms, wineserver %.3f ms, both %.3f ms\n",
    1000 * (u + s) / n, 1000 * w / hz / n, 1000 * (u + s + w / hz) / n }'
wineserver -k
detach_printer 1
stop_printer
exit $rc
