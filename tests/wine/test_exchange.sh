#!/usr/bin/env bash
# Whole exchanges through the Win32 port layer of both bitnesses (exchange_check.cpp)
# against a simulated printer on COM1 that answers the moment a request is complete:
# 1,000 LeeFechaHora calls, half of them with the host stalling after each write, and not
# one reply may be lost.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  require_file "$FISCAL_SIM" "$(test_program $bits exchange_check)" || continue
  start_printer exchange-$bits --delay 0 --reply 'Y=0000,0000,261223,135959' ||
    { fail "$bits: simulated printer"; continue; }
  if attach_printer 1; then
    check "$bits: 1000 exchanges with a printer that answers at once" \
      run_test_program $bits exchange_check 1 1000
    # The printer logs a reply once it has sent it: the last line may still be on its way
    # when the program ends, and is surely in the log once the printer has stopped.
    stop_printer
    answered=$(grep -c '^reply ' "$PRINTER_LOG")
    if [ "$answered" -eq 1000 ]; then
      pass "$bits: the printer answered all 1000 requests"
    else
      fail "$bits: the printer answered $answered requests, not 1000"
    fi
  else
    fail "$bits: COM1 mapped to the simulated printer"
  fi
  detach_printer 1
  stop_printer
done
finish
