#!/usr/bin/env bash
# The COM boundary of each registered library file: the library stays loaded while an
# enumerator of its own lives and unloads when nothing does (module_lifetime_check); a
# script's by-reference variables change only where a method changed them (writeback.vbs);
# every call of a hostile client comes back with an HRESULT, and nothing stays alive
# (hostile_client).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
here=$(cd "$(dirname "$0")" && pwd)

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  for lib in DAVEZAD TRUVOFISCAL; do
    file=$(ocx $bits $lib)
    require_file "$file" "$(test_program $bits module_lifetime_check)" \
      "$(test_program $bits hostile_client)" || continue
    check "$bits/$lib.OCX survives a hostile client and is left with nothing alive" \
      run_test_program $bits hostile_client "$(win_path "$file")" $lib
    if ! register $bits "$file"; then
      fail "$bits/$lib.OCX registers"
      continue
    fi
    check "$bits/$lib.OCX stays loaded while its enumerators live, unloads after" \
      run_test_program $bits module_lifetime_check $lib
    for cls in KR40 VS90; do
      progid=$lib.$cls
      [ $lib = TRUVOFISCAL ] && progid=TRUVO_FISCAL.$cls
      # COM9 leads nowhere: every exchange fails at once.
      script_check "$bits: $progid writes back only changed arguments" $bits \
        "$here/writeback.vbs" $progid 9
    done
    unregister $bits "$file" || fail "$bits/$lib.OCX unregisters"
  done
done
finish
