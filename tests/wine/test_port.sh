#!/usr/bin/env bash
# The Win32 port layer (port_check.cpp) of both bitnesses: COM1 mapped to a simulated
# printer that answers, COM2 left on a path where nothing is.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  require_file "$FISCAL_SIM" "$(test_program $bits port_check)" || continue
  start_printer port-$bits || { fail "$bits: simulated printer"; continue; }
  if attach_printer 1; then
    check "$bits: serial port layer (values, exchange, exclusive use, failures)" \
      run_test_program $bits port_check 1 2
  else
    fail "$bits: COM1 mapped to the simulated printer"
  fi
  detach_printer 1
  stop_printer
done
finish
