#!/bin/sh
# Runs a cross-built build tool under Wine, in a Wine prefix of the build's own (made on
# first use; never the user's prefix). A win64 prefix runs tools of both bitnesses.
#
#   run-under-wine.sh PREFIX win32|win64 PROGRAM_BITS PROGRAM.exe [ARGS...]
#
# PREFIX and its kind (WINEARCH), then the bitness of the program (32 or 64).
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
) 9>"$prefix.lock"

exec "$loader" "$@"
