#!/usr/bin/env bash
# The exactly-once proof (tests/exactly_once_test.py, short form) against fiscald-faults.exe
# under Wine: fiscald killed at each of its journal points in turn (TerminateProcess at
# once after the journal's Nth write), then each fault of the printer, fiscal-sim --fiscal
# behind a pty to which the run's COM port is mapped. It ends as on Linux: one receipt per
# key, nothing printed twice, nothing lost.
#
#   FISCALD_EXACTLY_ONCE_JOBS   runs at a time (4)
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
. "$(dirname "$0")/fiscald.sh"

jobs=${FISCALD_EXACTLY_ONCE_JOBS:-4}
use_prefix win64 exactly-once || { fail "win64 prefix"; finish; }
require_file "$FISCAL_SIM" "$FISCALD_FAULTS_EXE" || finish

# COM1..COM(jobs+1) to links of this test's own (each run points its link at its printer's
# pty); every other number stays mapped to nothing.
links=$FISCAL_WINE_RUN/exactly-once-links
mkdir -p "$links"
reg=$FISCAL_WINE_RUN/exactly-once-ports.reg
{
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in $(seq 1 $((jobs + 1))); do printf '"COM%d"="%s"\n' "$n" "$links/com$n.pty"; done
} >"$reg"
timeout "$FISCAL_WINE_TIMEOUT" "$FISCAL_WINE32" regedit /S "$(win_path "$reg")" >/dev/null 2>&1
wineserver -w
own_wineserver
com_mapped 1 "$links/com1.pty"

out=$FISCAL_WINE_RUN/exactly-once.out
timeout 3000 /usr/bin/python3 "$FISCAL_ROOT/tests/exactly_once_test.py" "$FISCALD_FAULTS_EXE" "$FISCAL_SIM" \
  "$FISCAL_ROOT" --jobs "$jobs" --wine "$FISCAL_WINE64" --com-links "$links" >"$out" 2>&1
rc=$?
tail -20 "$out" | sed 's/^/    /'
if [ $rc -eq 0 ] && grep -q ', 0 printed twice, 0 lost$' "$out"; then
  pass "exactly once under Wine: $(grep '^exactly once' "$out")"
else
  fail "exactly once under Wine (exit code $rc)"
fi
wineserver -k
finish
