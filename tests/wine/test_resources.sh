#!/usr/bin/env bash
# Toolbox bitmaps 30000 and 30001, the _IID_ and _SRCIID_ resources and the version
# block (VerQueryValue: versions, strings, translation, OLESelfRegister) of each file.
. "$(dirname "$0")/lib.sh"

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  for lib in DAVEZAD TRUVOFISCAL; do
    require_file "$(ocx $bits $lib)" "$(test_program $bits resources_check)" || continue
    check "$bits/$lib.OCX resources and version block" \
      run_test_program $bits resources_check "$(win_path "$(ocx $bits $lib)")" $lib
  done
done
finish
