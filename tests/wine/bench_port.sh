#!/usr/bin/env bash
# The two waiting figures of the Win32 port layer under Wine, against fiscal-sim on a pty
# mapped to COM1 (run by hand; not part of the test run):
#   1. reply latency: port_bench's round trip with a printer that answers at once, and
#      whole Enviar calls with a printer that answers after 20 ms;
#   2. processor use while the printer is silent: one Enviar that waits out its ten
#      seconds, measured from /proc for the Windows process and for the prefix's
#      wineserver over eight seconds of the wait.
#
#   tests/wine/bench_port.sh [win32|win64]
#
# Needs tools/build-windows.sh (port_bench.exe) and build/native's fiscal-sim.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
bits=${1:-win32}

use_prefix "$bits" || exit 1
require_file "$FISCAL_SIM" "$(test_program "$bits" port_bench)" || exit 1

echo "== reply latency ($bits)"
start_printer bench-now --delay 0 && attach_printer 1 || exit 1
run_test_program "$bits" port_bench --rounds 500
detach_printer 1
stop_printer
start_printer bench-20ms --delay 20 && attach_printer 1 || exit 1
run_test_program "$bits" port_bench --rounds 100 --enviar
detach_printer 1
stop_printer

echo "== processor use while the printer is silent ($bits)"
start_printer bench-silent --silent && attach_printer 1 || exit 1
run_test_program "$bits" port_bench --idle &
bench=$!
# The measure starts once the request is on the line: the program is waiting by then.
await_line "$PRINTER_LOG" '^request ' || { echo "port_bench sent no request" >&2; exit 1; }
app=$(prefix_pids 'port_bench.exe' | head -1)
server=$(prefix_pids 'wineserver(64)?' | head -1)
if [ -z "$app" ] || [ -z "$server" ]; then
  echo "cannot find the processes of the prefix (port_bench '$app', wineserver '$server')" >&2
  exit 1
fi
echo "port_bench is process $app, the prefix's wineserver $server"
a0=$(ticks "$app")
s0=$(ticks "$server")
sleep 8
a1=$(ticks "$app")
s1=$(ticks "$server")
wait $bench
hz=$(getconf CLK_TCK)
awk -v a=$((a1 - a0)) -v s=$((s1 - s0)) -v hz="$hz" 'BEGIN {
  printf "from /proc over 8 s: port_bench %.2f%% of one core, wineserver %.2f%%\n",
    100 * a / hz / 8, 100 * s / hz / 8 }'
detach_printer 1
stop_printer
