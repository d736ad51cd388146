#!/usr/bin/env bash
# The Win32 calls of the port layer an exchange, under Wine (run by hand; not part of the
# test run): throughput_bench's LeeFechaHora against fiscal-sim --baud 9600 on a pty
# mapped to COM1, with Wine's relay trace limited to the calls that reach the serial
# device or the port's lock, counted by name and divided by the exchanges made. Each of
# them is a round trip to wineserver. The trace slows the program down, so the rate it
# gives is not the one of tests/wine/bench_throughput.sh.
#
#   tests/wine/bench_calls.sh [win32|win64] [EXCHANGES]
#
# Needs tools/build-windows.sh (throughput_bench.exe) and build/native's fiscal-sim.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
bits=${1:-win32}
exchanges=${2:-100}
bench=$(test_program "$bits" throughput_bench)
calls='CreateFileW;CloseHandle;CreateMutexW;SetupComm;GetCommState;SetCommState'
calls="$calls;SetCommTimeouts;GetCommTimeouts;PurgeComm;ClearCommError;ReadFile;WriteFile"
calls="$calls;WaitCommEvent;SetCommMask;FlushFileBuffers"

use_prefix "$bits" || exit 1
require_file "$FISCAL_SIM" "$bench" || exit 1
run_program "$bits" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /d "$calls" /f \
  >/dev/null 2>&1 || exit 1
wineserver -w
start_printer bench-calls --baud 9600 --reply 'Y=0000,0000,261223,135959' &&
  attach_printer 1 || exit 1
trace=$FISCAL_WINE_RUN/relay.txt
WINEDEBUG=+relay FISCAL_WINE_TIMEOUT=$((exchanges + 120)) run_program "$bits" "$bench" \
  --port 1 --exchanges "$exchanges" --baud 9600 2>"$trace"
rc=$?
detach_printer 1
stop_printer
run_program "$bits" reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f >/dev/null 2>&1
# Calls made by the program itself ("Call KERNEL32.X" or "Call KERNELBASE.X" from the
# program's own code, not one system library calling another).
grep -E ':Call (KERNEL32|KERNELBASE)\.' "$trace" | grep -vE 'ret=7[0-9a-f]{7}\b' |
  sed -E 's/.*:Call [A-Z0-9]+\.([A-Za-z]+)\(.*/\1/' | sort | uniq -c |
  awk -v n="$exchanges" '{ printf "%-16s %8d  %6.2f an exchange\n", $2, $1, $1 / n; total += $1 }
    END { printf "%-16s %8d  %6.2f an exchange\n", "all", total, total / n }'
exit $rc
