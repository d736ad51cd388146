#!/bin/sh
# Runs a cross-built build tool under Wine, in a Wine prefix of the build's own (made on
# first use; never the user's prefix).
#
#   run-under-wine.sh PREFIX win32|win64 PROGRAM.exe [ARGS...]
set -eu
prefix=$1
arch=$2
shift 2

export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$arch" = win64 ]; then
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
