#!/usr/bin/env bash
# Throughput of whole commands through the Win32 port layer under Wine (run by hand; not
# part of the test run): bench/throughput_bench.cpp's 1,000 LeeFechaHora calls against
# fiscal-sim on a pty mapped to COM1, sending its answers at the rate of a 9600 baud line.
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
# Long enough for the exchanges and the start of the prefix.
FISCAL_WINE_TIMEOUT=$((exchanges / 10 + 120)) run_program "$bits" "$bench" --port 1 \
  --exchanges "$exchanges" --baud 9600
rc=$?
detach_printer 1
stop_printer
exit $rc
