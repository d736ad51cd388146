#!/usr/bin/env bash
# The samples of samples/, 32-bit and 64-bit, against DAVEZAD.OCX registered in the run's
# prefix: the VBScript receipt (with KR40 and VS90), the JScript receipt and the early-bound
# C++ receipt each print the demo's receipt on a simulated printer on COM1, and the
# printer receives the items with their scaled amounts; on COM2, where nothing is, each
# reports error 200 and ends with exit code 1.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
samples=$FISCAL_ROOT/samples

# sample_check "what" WANT_EXIT PATTERN command...: the command's exit code and a line of
# its output.
sample_check() {
  local what=$1 want=$2 pattern=$3
  shift 3
  local out=$FISCAL_WINE_RUN/sample.out rc
  "$@" >"$out" 2>&1
  rc=$?
  sed 's/^/    /' "$out"
  if [ "$rc" -eq "$want" ] && grep -q "$pattern" "$out"; then
    pass "$what"
  else
    fail "$what (exit code $rc, want $want and a line '$pattern')"
  fi
}

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  dir=$FISCAL_BUILD_WIN32
  [ $bits = win64 ] && dir=$FISCAL_BUILD_WIN64
  cpp=$dir/samples/receipt.exe
  require_file "$FISCAL_SIM" "$(ocx $bits DAVEZAD)" "$cpp" || continue
  expect_exit 0 "$bits: regsvr32 DAVEZAD.OCX" register $bits "$(ocx $bits DAVEZAD)"

  start_printer samples-$bits --reply '<80>=0000,0000,Z1B8004711' --reply 'C=0000,0000,1160,4,100,200,7,16,0,10,0,50,13,8' ||
    { fail "$bits: simulated printer"; continue; }
  if attach_printer 1; then
    for progid in DAVEZAD.KR40 DAVEZAD.VS90; do
      sample_check "$bits: samples/vbscript/receipt.vbs with $progid" 0 '^The receipt was printed' \
        run_program $bits cscript //nologo "$(win_path "$samples/vbscript/receipt.vbs")" $progid 1
    done
    sample_check "$bits: samples/jscript/receipt.js" 0 '^The receipt was printed' \
      run_program $bits cscript //nologo "$(win_path "$samples/jscript/receipt.js")" DAVEZAD.KR40 1
    sample_check "$bits: samples/cpp/receipt.cpp, bound early" 0 '^The receipt was printed' \
      run_program $bits "$cpp" 1
    # Four receipts: each item with its amounts scaled (quantity 3, price and rate 2 decimals).
    items=$(grep -c '^request.*B<1C>Cafe molido 500 g<1C>2000<1C>475<1C>1600<1C>M<03>' "$PRINTER_LOG")
    if [ "$items" -eq 4 ]; then
      pass "$bits: the printer received the first item of each of the four receipts, scaled"
    else
      fail "$bits: the printer received the first item $items times, not 4"
      cat "$PRINTER_LOG"
    fi
  else
    fail "$bits: COM1 mapped to the simulated printer"
  fi
  detach_printer 1
  stop_printer

  sample_check "$bits: receipt.vbs reports error 200 on a port where nothing is" 1 'error 200' \
    run_program $bits cscript //nologo "$(win_path "$samples/vbscript/receipt.vbs")" DAVEZAD.KR40 2
  sample_check "$bits: receipt.js reports error 200 on a port where nothing is" 1 'error 200' \
    run_program $bits cscript //nologo "$(win_path "$samples/jscript/receipt.js")" DAVEZAD.KR40 2
  sample_check "$bits: receipt.exe reports error 200 on a port where nothing is" 1 \
    'error 200 (Time Out): Error de Comunicaion' run_program $bits "$cpp" 2

  expect_exit 0 "$bits: regsvr32 /u DAVEZAD.OCX" unregister $bits "$(ocx $bits DAVEZAD)"
done
finish
