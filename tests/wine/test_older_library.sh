#!/usr/bin/env bash
# The older library (TRUVOFISCAL.OCX) registered beside the newer one (DAVEZAD.OCX) in one
# prefix, 32-bit and 64-bit, as a host sees them:
#   - class_identity_check.exe: the four programmatic identifiers create four different
#     classes, each described by its own library's type library (TRUVO_FISCAL 1.0,
#     DAVEZAD 2.0);
#   - older_library.vbs: the members that one library has and the other lacks are not
#     found by a late-bound call, with a simulated printer on COM1;
#   - the printer's log: none of those calls reached it.
# (The bodies of the members that differ: tests/wine/test_command_bodies.sh.)
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
here=$(cd "$(dirname "$0")" && pwd)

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
    script_check "$bits: the members one library lacks are not found (VBScript)" $bits \
      "$here/older_library.vbs"
    n=0
    [ -e "$PRINTER_LOG" ] && n=$(grep -c '^request ' "$PRINTER_LOG")
    if [ "$n" -eq 0 ]; then
      pass "$bits: the printer received nothing"
    else
      fail "$bits: the printer received $n requests (want none)"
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
