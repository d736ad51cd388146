#!/usr/bin/env bash
# The four library files as files: machine type, export directory name, the four
# exports by name at ordinals 1 to 4, and imports of system DLLs only. Read with objdump
# on the host side; no Wine needed.
. "$(dirname "$0")/lib.sh"

# DLLs of the system; anything else would have to be shipped beside the library.
system_dlls='^(KERNEL32|ADVAPI32|msvcrt|ole32|OLEAUT32|USER32|GDI32)\.dll$'

for bits in win32 win64; do
  if [ "$bits" = win32 ]; then objdump=i686-w64-mingw32-objdump format=pei-i386; else
    objdump=x86_64-w64-mingw32-objdump format=pei-x86-64; fi
  for lib in DAVEZAD TRUVOFISCAL; do
    file=$(ocx $bits $lib)
    require_file "$file" || continue
    dump=$($objdump -p "$file")

    if $objdump -f "$file" | grep -q "file format $format"; then
      pass "$bits/$lib.OCX is a $format file"
    else
      fail "$bits/$lib.OCX is not a $format file"
    fi

    name=$(printf '%s\n' "$dump" | sed -n 's/^Name[[:space:]]*[0-9a-f]* \(.*\)$/\1/p' | head -1)
    [ "$name" = "$lib.OCX" ] && pass "$bits/$lib.OCX export directory name" ||
      fail "$bits/$lib.OCX export directory name is '$name'"

    base=$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p')
    # "[   n] Name" rows of the name table, ordinal = base + n, in name order.
    exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\] \(.*\)$/\1 \2/p' |
      while read -r n sym; do echo "$((n + base)) $sym"; done | tr '\n' ',')
    want='1 DllCanUnloadNow,2 DllGetClassObject,3 DllRegisterServer,4 DllUnregisterServer,'
    [ "$exports" = "$want" ] && pass "$bits/$lib.OCX exports at ordinals 1 to 4" ||
      fail "$bits/$lib.OCX exports: $exports (want $want)"

    others=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | grep -Ev "$system_dlls" | tr '\n' ' ')
    [ -z "$others" ] && pass "$bits/$lib.OCX imports system DLLs only" ||
      fail "$bits/$lib.OCX imports $others"
  done
done
finish
