#!/usr/bin/env bash
# regsvr32 and regsvr32 /u of both libraries side by side: every entry written
# (registration_check.exe, which also creates each class by its programmatic identifier
# and checks its type library and toolbox bitmap), and nothing left behind (the whole
# registry exported before and after). In the 32-bit prefix the two 32-bit files; in the
# 64-bit prefix all four, the 32-bit files registered beside the 64-bit ones, each copy
# removed while the other stays registered.
. "$(dirname "$0")/lib.sh"

libs="DAVEZAD TRUVOFISCAL"

# registered BITS LIB: every entry of LIB's BITS copy is there, seen from that bitness.
registered() {
  check "$1/$2 registered" run_test_program $1 registration_check registered $2 "$(win_path "$(ocx $1 $2)")"
}
# absent BITS LIB [--other-copy-registered]
absent() {
  check "$1/$2 unregistered${3:+ (other copy still registered)}" \
    run_test_program $1 registration_check absent $2 ${3:-}
}

same_registry() {
  local before=$1 after=$2 what=$3
  if diff -u "$before" "$after" >"$FISCAL_WINE_RUN/registry.diff"; then
    pass "$what: nothing left in the registry"
  else
    sed 's/^/    /' "$FISCAL_WINE_RUN/registry.diff" | head -60
    fail "$what: the registry differs from before"
  fi
}

files=()
for bits in win32 win64; do
  for lib in $libs; do files+=("$(ocx $bits $lib)"); done
  files+=("$(test_program $bits registration_check)")
done
require_file "${files[@]}" || finish

# ---- 32-bit prefix: both 32-bit libraries ----
use_prefix win32 || { fail "win32 prefix"; finish; }
registry_export "$FISCAL_WINE_RUN/before32.txt"
for lib in $libs; do expect_exit 0 "win32 regsvr32 $lib.OCX" register win32 "$(ocx win32 $lib)"; done
for lib in $libs; do registered win32 $lib; done
# Registering again changes nothing.
expect_exit 0 "win32 regsvr32 DAVEZAD.OCX again" register win32 "$(ocx win32 DAVEZAD)"
registered win32 DAVEZAD
registered win32 TRUVOFISCAL
for lib in $libs; do expect_exit 0 "win32 regsvr32 /u $lib.OCX" unregister win32 "$(ocx win32 $lib)"; done
for lib in $libs; do absent win32 $lib; done
# Removing what is not registered succeeds.
expect_exit 0 "win32 regsvr32 /u DAVEZAD.OCX again" unregister win32 "$(ocx win32 DAVEZAD)"
registry_export "$FISCAL_WINE_RUN/after32.txt"
same_registry "$FISCAL_WINE_RUN/before32.txt" "$FISCAL_WINE_RUN/after32.txt" "win32 prefix"

# ---- 64-bit prefix: the four files side by side ----
use_prefix win64 || { fail "win64 prefix"; finish; }
registry_export "$FISCAL_WINE_RUN/before64.txt"
for bits in win64 win32; do
  for lib in $libs; do expect_exit 0 "$bits regsvr32 $lib.OCX in the 64-bit prefix" register $bits "$(ocx $bits $lib)"; done
done
for bits in win64 win32; do
  for lib in $libs; do registered $bits $lib; done
done

# Either copy goes while the other stays complete.
for lib in $libs; do expect_exit 0 "win64 regsvr32 /u $lib.OCX" unregister win64 "$(ocx win64 $lib)"; done
for lib in $libs; do
  absent win64 $lib --other-copy-registered
  registered win32 $lib
done
for lib in $libs; do expect_exit 0 "win64 regsvr32 $lib.OCX again" register win64 "$(ocx win64 $lib)"; done
for lib in $libs; do expect_exit 0 "win32 regsvr32 /u $lib.OCX" unregister win32 "$(ocx win32 $lib)"; done
for lib in $libs; do
  absent win32 $lib --other-copy-registered
  registered win64 $lib
done
for lib in $libs; do expect_exit 0 "win64 regsvr32 /u $lib.OCX" unregister win64 "$(ocx win64 $lib)"; done
for lib in $libs; do
  absent win64 $lib
  absent win32 $lib
done
registry_export "$FISCAL_WINE_RUN/after64.txt"
same_registry "$FISCAL_WINE_RUN/before64.txt" "$FISCAL_WINE_RUN/after64.txt" "win64 prefix"

finish
