#!/usr/bin/env bash
# The older library (TRUVOFISCAL.OCX) registered beside the newer one (DAVEZAD.OCX) in one
# prefix, 32-bit and 64-bit, as a host sees them:
#   - class_identity_check.exe: the four programmatic identifiers create four different
#     classes, each described by its own library's type library (TRUVO_FISCAL 1.0,
#     DAVEZAD 2.0);
#   - older_library.vbs: the nine methods whose commands differ between the libraries,
#     called with the same arguments on older and newer objects and the bodies compared,
#     on a simulated printer on COM1; the members the older library lacks are not found
#     by a late-bound call;
#   - the printer's log: the texts that the older KR40.ExtraItem refuses never reached it.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
here=$(cd "$(dirname "$0")" && pwd)

# The texts of older_library.vbs, as the printer's log shows them.
t40=1234567890123456789012345678901234567890

# requests_with PATTERN: how many requests of the printer's log carry PATTERN (an
# extended regular expression over the log's text, bytes shown as <hh>).
requests_with() { grep -E '^request ' "$PRINTER_LOG" | grep -cE "$1"; }

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  require_file "$FISCAL_SIM" "$(ocx $bits DAVEZAD)" "$(ocx $bits TRUVOFISCAL)" \
    "$(test_program $bits class_identity_check)" || continue
  for lib in DAVEZAD TRUVOFISCAL; do
    expect_exit 0 "$bits: regsvr32 $lib.OCX" register $bits "$(ocx $bits $lib)"
  done

  check "$bits: DAVEZAD.* and TRUVO_FISCAL.* are different classes with their own type libraries" \
    run_test_program $bits class_identity_check \
    DAVEZAD.KR40 DAVEZAD 2.0 DAVEZAD.VS90 DAVEZAD 2.0 \
    TRUVO_FISCAL.KR40 TRUVO_FISCAL 1.0 TRUVO_FISCAL.VS90 TRUVO_FISCAL 1.0

  start_printer older-$bits || { fail "$bits: simulated printer"; continue; }
  if attach_printer 1; then
    script_check "$bits: the nine differing methods and the missing members (VBScript)" $bits \
      "$here/older_library.vbs"
    # The newer KR40 sent the 41 characters once; the older one sent 40, and neither the
    # 41 characters nor the 21 with efecto 1.
    n41=$(requests_with "<1C>${t40}1<03>")
    n40=$(requests_with "<1C>${t40}<03>")
    n21=$(requests_with "<1C><F1>${t40:0:21}<03>")
    if [ "$n41" -eq 1 ] && [ "$n40" -eq 1 ] && [ "$n21" -eq 0 ]; then
      pass "$bits: the printer never received the texts the older KR40.ExtraItem refused"
    else
      fail "$bits: ExtraItem requests in the printer's log: 41 characters $n41 (want 1)," \
        "40 characters $n40 (want 1), 21 with efecto 1 $n21 (want 0)"
    fi
  else
    fail "$bits: COM1 mapped to the simulated printer"
  fi
  detach_printer 1
  stop_printer

  for lib in DAVEZAD TRUVOFISCAL; do
    expect_exit 0 "$bits: regsvr32 /u $lib.OCX" unregister $bits "$(ocx $bits $lib)"
  done
done
finish
