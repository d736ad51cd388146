#!/usr/bin/env bash
# The type library embedded in each of the four files, read back through LoadTypeLibEx
# and compared with the member tables (typelib_check.exe), the 64-bit files in a 64-bit
# prefix (system kind SYS_WIN64).
. "$(dirname "$0")/lib.sh"

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  for lib in DAVEZAD TRUVOFISCAL; do
    require_file "$(ocx $bits $lib)" "$(test_program $bits typelib_check)" || continue
    check "$bits/$lib.OCX type library matches the member tables" \
      run_test_program $bits typelib_check "$(win_path "$(ocx $bits $lib)")" $lib
  done
done
finish
