#!/usr/bin/env bash
# DAVEZAD.OCX against the virtual fiscal printer (fiscal-sim --fiscal), 32-bit and
# 64-bit:
#   - virtual_receipt.vbs prints a receipt and closes the day, with refusals on the way;
#     the paper roll then holds that receipt as a customer reads it, and the closing;
#   - unanswered_receipt.vbs (32-bit): the printer closes a receipt and does not answer;
#     the script finds out from the printer that it was printed;
#   - late_answer.vbs (32-bit): the printer answers a payment 12 s late; the status
#     request after it gets its own reply, or, from a printer that does not echo the
#     sequence byte, the payment's as before.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
here=$(cd "$(dirname "$0")" && pwd)

# on_roll WHAT LINE: the paper roll holds LINE exactly.
on_roll() {
  if grep -qxF -- "$2" "$roll"; then pass "$1"; else fail "$1: no line '$2' on the roll"; fi
}

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  require_file "$FISCAL_SIM" "$(ocx $bits DAVEZAD)" || continue
  expect_exit 0 "$bits: regsvr32 DAVEZAD.OCX" register $bits "$(ocx $bits DAVEZAD)"

  roll=$FISCAL_WINE_RUN/virtual-$bits.roll
  rm -f "$roll"
  start_printer virtual-$bits --fiscal --roll "$roll" || { fail "$bits: virtual printer"; continue; }
  if attach_printer 1; then
    script_check "$bits: a day on the virtual printer (VBScript)" $bits \
      "$here/virtual_receipt.vbs" DAVEZAD.KR40
    on_roll "$bits: the centred header line" "               MI TIENDA"
    on_roll "$bits: the receipt's number" "FACTURA                      N. 00000001"
    on_roll "$bits: the customer" "RAZON SOCIAL: Maria Perez"
    on_roll "$bits: quantity and price" "2,000 x 4,75"
    on_roll "$bits: the item" "Cafe molido 500 g (A)               9,50"
    on_roll "$bits: the bold item in double width" "P a n   c a m p e s i n o (B)       2,10"
    on_roll "$bits: the tax" "IVA A 16,00%                        1,52"
    on_roll "$bits: the total" "TOTAL                              13,29"
    on_roll "$bits: the payment" "EFECTIVO                           15,00"
    on_roll "$bits: the change" "CAMBIO                              1,71"
    on_roll "$bits: the fiscal mark" "MF                            VFP0000001"
    on_roll "$bits: the daily closing" "               REPORTE Z"
    on_roll "$bits: the day's sales" "TOTAL VENTAS                       13,29"
    if [ "$(grep -c 'Suelto' "$roll")" -eq 0 ]; then
      pass "$bits: nothing of the refused item on the roll"
    else
      fail "$bits: the refused item was printed"
    fi
    if grep -q '^busy ' "$PRINTER_LOG"; then
      pass "$bits: the printer sent DC2 while it printed the closing"
    else
      fail "$bits: no DC2 while the closing was printed"
    fi
  else
    fail "$bits: COM1 mapped to the virtual printer"
  fi
  detach_printer 1
  stop_printer

  if [ $bits = win32 ]; then
    start_printer unanswered-$bits --unanswered E ||
      { fail "$bits: virtual printer that does not answer"; continue; }
    if attach_printer 1; then
      script_check "$bits: a closing carried out and not answered is found printed" $bits \
        "$here/unanswered_receipt.vbs" DAVEZAD.KR40
    else
      fail "$bits: COM1 mapped to the virtual printer"
    fi
    detach_printer 1
    stop_printer

    for echo in echo no-echo; do
      flag=()
      [ $echo = no-echo ] && flag=(--no-echo)
      start_printer late-$echo-$bits --fiscal --unanswered D --unanswered-late 12000 "${flag[@]}" ||
        { fail "$bits: virtual printer that answers late ($echo)"; continue; }
      if attach_printer 1; then
        script_check "$bits: a payment answered late, the next request gets its reply ($echo)" $bits \
          "$here/late_answer.vbs" DAVEZAD.KR40 $echo
        if [ $echo = echo ]; then
          if grep -q 'answering late' "$PRINTER_LOG"; then
            pass "$bits: the printer answered the payment late"
          else
            fail "$bits: the printer did not answer the payment late"
          fi
        fi
      else
        fail "$bits: COM1 mapped to the virtual printer"
      fi
      detach_printer 1
      stop_printer
    done
  fi
  expect_exit 0 "$bits: regsvr32 /u DAVEZAD.OCX" unregister $bits "$(ocx $bits DAVEZAD)"
done
finish
