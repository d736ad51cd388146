#!/usr/bin/env bash
# The build's own Wine prefix (the one the type-library writer runs in) keeps COM1 to
# COM255 mapped to paths that do not exist, like every prefix of the tests: nothing run
# in it can reach a serial device of this machine. Read from its registry file.
. "$(dirname "$0")/lib.sh"

prefix=${FISCAL_BUILD_WINE_PREFIX:-$FISCAL_ROOT/build/wine-prefix}
if require_file "$prefix/system.reg"; then
  ports=$(sed -n '/^\[Software\\\\Wine\\\\Ports\]/,/^\[/p' "$prefix/system.reg")
  mapped=0
  for n in $(seq 1 255); do
    path=$(printf '%s\n' "$ports" | sed -n "s/^\"COM$n\"=\"\\(.*\\)\"\$/\\1/p")
    if [ -n "$path" ] && [ ! -e "$path" ]; then
      mapped=$((mapped + 1))
    else
      fail "COM$n of the build prefix is mapped to '${path:-nothing}'"
    fi
  done
  [ "$mapped" = 255 ] && pass "COM1 to COM255 of the build prefix lead to no device"
fi
finish
