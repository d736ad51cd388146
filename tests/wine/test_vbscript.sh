#!/usr/bin/env bash
# Late-bound clients under Wine's script hosts, 32-bit and 64-bit, against the registered
# libraries of that bitness:
#   - receipt.vbs prints a whole fiscal receipt on a simulated printer on COM1 with every
#     class of both libraries, checking the by-reference write-backs, the command bodies,
#     the reply properties and the status flags;
#   - jscript_error.js passes values and reads an automation error as e.number;
#   - noprinter.vbs sees error 200: once with a printer that never answers (the one
#     ten-second wait of the run), and with a port where nothing is, at once.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
here=$(cd "$(dirname "$0")" && pwd)

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  require_file "$FISCAL_SIM" "$(ocx $bits DAVEZAD)" "$(ocx $bits TRUVOFISCAL)" || continue
  for lib in DAVEZAD TRUVOFISCAL; do
    expect_exit 0 "$bits: regsvr32 $lib.OCX" register $bits "$(ocx $bits $lib)"
  done

  start_printer receipt-$bits --status 0080,0600 \
    --reply 'C=0080,0600,7,4,100,200,7,16,0,10,0,50,13,8' ||
    { fail "$bits: simulated printer"; continue; }
  if attach_printer 1; then
    for progid in DAVEZAD.KR40 DAVEZAD.VS90 TRUVO_FISCAL.KR40 TRUVO_FISCAL.VS90; do
      script_check "$bits: $progid prints a receipt (VBScript)" $bits "$here/receipt.vbs" $progid
    done
    if grep -Eq '^request +<02>(.|<..>)<80><03>' "$PRINTER_LOG"; then
      pass "$bits: the serial-number command left as byte 0x80"
    else
      fail "$bits: no serial-number command with byte 0x80 in what the printer received"
    fi
    script_check "$bits: JScript client" $bits "$here/jscript_error.js" DAVEZAD.KR40 1 2
  else
    fail "$bits: COM1 mapped to the simulated printer"
  fi
  detach_printer 1
  stop_printer

  if [ $bits = win32 ]; then
    start_printer silent-$bits --silent || { fail "$bits: silent printer"; continue; }
    if attach_printer 3; then
      script_check "$bits: error 200 from a printer that never answers" $bits \
        "$here/noprinter.vbs" DAVEZAD.KR40 3 1
    else
      fail "$bits: COM3 mapped to the silent printer"
    fi
    detach_printer 3
    stop_printer
  fi
  script_check "$bits: error 200 from a port where nothing is" $bits \
    "$here/noprinter.vbs" TRUVO_FISCAL.VS90 2 0

  for lib in DAVEZAD TRUVOFISCAL; do
    expect_exit 0 "$bits: regsvr32 /u $lib.OCX" unregister $bits "$(ocx $bits $lib)"
  done
done
finish
