#!/bin/sh
# Runs a cross-built build tool under Wine, in a Wine prefix of the build's own (made on
# first use; never the user's prefix). A win64 prefix runs tools of both bitnesses.
#
#   run-under-wine.sh PREFIX win32|win64 PROGRAM_BITS PROGRAM.exe [ARGS...]
#
# PREFIX and its kind (WINEARCH), then the bitness of the program (32 or 64).
#
# Like every prefix of the tests (tests/wine/lib.sh), the prefix keeps COM1 to COM255
# mapped to a path that does not exist, so that nothing run in it can reach a serial
# device of this machine (Wine otherwise links the machine's /dev/ttyS* to COM ports).
# A prefix made before this rule gets the mapping at its next use.
set -eu
prefix=$1
arch=$2
bits=$3
shift 3

export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$bits" = 64 ]; then
  loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
else
  loader=$(command -v wine)
fi

# Several build steps may start at once: one of them makes the prefix, the others wait.
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  if [ ! -f "$prefix/com-ports-guarded" ]; then
    reg=$prefix/drive_c/com-ports.reg
    {
      printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
      n=1
      while [ $n -le 255 ]; do
        printf '"COM%d"="%s/no-device-com%d"\n' $n "$prefix" $n
        n=$((n + 1))
      done
    } >"$reg"
    "$loader" regedit /S 'C:\com-ports.reg' >/dev/null 2>&1
    wineserver -w
    rm -f "$reg"
    touch "$prefix/com-ports-guarded"
  fi
) 9>"$prefix.lock"

exec "$loader" "$@"
