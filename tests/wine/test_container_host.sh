#!/usr/bin/env bash
# The C++ container host (container_host.cpp) against both libraries of both bitnesses,
# with COM1 mapped to a simulated printer that answers every command.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  require_file "$FISCAL_SIM" "$(test_program $bits container_host)" || continue
  allow_windows
  start_printer host-$bits || { fail "$bits: simulated printer"; continue; }
  if attach_printer 1; then
    for lib in DAVEZAD TRUVOFISCAL; do
      require_file "$(ocx $bits $lib)" || continue
      check "$bits/$lib.OCX in a container (design mode, notices, persistence, size, calls)" \
        run_test_program $bits container_host "$(win_path "$(ocx $bits $lib)")" $lib
    done
    # The attribute prefix left as byte 0xF1.
    if grep -q '<F1>Pan' "$PRINTER_LOG"; then
      pass "$bits: the attribute prefix reached the printer as byte 0xF1"
    else
      fail "$bits: no byte 0xF1 in what the printer received"
    fi
  else
    fail "$bits: COM1 mapped to the simulated printer"
  fi
  detach_printer 1
  stop_printer

  # The user's number format, read when the library loads.
  intl='HKCU\Control Panel\International'
  run_program $bits reg add "$intl" /v sDecimal /d "," /f >/dev/null 2>&1
  run_program $bits reg add "$intl" /v sThousand /d "." /f >/dev/null 2>&1
  check "$bits: numbers read in the user's number format (decimal comma)" \
    run_test_program $bits container_host "$(win_path "$(ocx $bits DAVEZAD)")" DAVEZAD decimal-comma
  run_program $bits reg add "$intl" /v sDecimal /d "." /f >/dev/null 2>&1
  run_program $bits reg add "$intl" /v sThousand /d "," /f >/dev/null 2>&1
done
finish
