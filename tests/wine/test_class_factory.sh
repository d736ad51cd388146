#!/usr/bin/env bash
# DllGetClassObject and DllCanUnloadNow of each file, loaded straight from the file:
# factories of both classes, CLASS_E_CLASSNOTAVAILABLE for the other library's class ids
# and a random one, DllCanUnloadNow S_FALSE while a factory, a lock or an object is held.
. "$(dirname "$0")/lib.sh"

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  for lib in DAVEZAD TRUVOFISCAL; do
    require_file "$(ocx $bits $lib)" "$(test_program $bits factory_check)" || continue
    check "$bits/$lib.OCX class factories and DllCanUnloadNow" \
      run_test_program $bits factory_check "$(win_path "$(ocx $bits $lib)")" $lib
  done
done
finish
