#!/usr/bin/env bash
# The table of command bodies (tests/conformance/command_bodies.h) through each of the
# four library files, 32-bit and 64-bit: command_bodies_check.exe calls every row through
# IDispatch::Invoke (script variables and typed references) and through the dual
# interface's function table, on a simulated printer on COM1 that answers every request;
# the printer's log must then hold exactly the requests the calls were to send, so that
# a call refused by the control never reached the line.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  for lib in DAVEZAD TRUVOFISCAL; do
    file=$(ocx $bits $lib)
    require_file "$FISCAL_SIM" "$file" "$(test_program $bits command_bodies_check)" || continue
    start_printer bodies-$bits-$lib || { fail "$bits/$lib: simulated printer"; continue; }
    if attach_printer 1; then
      check "$bits/$lib.OCX sends the table's bodies and writes its values back" \
        run_test_program $bits command_bodies_check "$(win_path "$file")" $lib 1
      want=$(sed -n 's/^requests sent: \([0-9]*\).*/\1/p' "$FISCAL_WINE_RUN/check.out")
      got=$(grep -c '^request ' "$PRINTER_LOG")
      if [ -n "$want" ] && [ "$got" -eq "$want" ]; then
        pass "$bits/$lib.OCX: the printer received the $want requests sent and no other"
      else
        fail "$bits/$lib.OCX: the printer received $got requests, the calls sent ${want:-?}"
      fi
    else
      fail "$bits/$lib: COM1 mapped to the simulated printer"
    fi
    detach_printer 1
    stop_printer
  done
done
finish
