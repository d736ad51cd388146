#!/usr/bin/env bash
# fiscald.exe's /metrics under Wine, read as a scraper reads it (tests/metrics_test.py):
# a receipt printed, a condition set and cleared, a receipt left in doubt by an item the
# printer carried out and never answered. Its printer on COM1, mapped to the link behind
# which fiscal-sim prints.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
. "$(dirname "$0")/fiscald.sh"

serve_com1 metrics || finish

out=$FISCAL_WINE_RUN/metrics.out
timeout 600 /usr/bin/python3 "$FISCAL_ROOT/tests/metrics_test.py" "$FISCALD_EXE" "$FISCAL_SIM" \
  "$FISCAL_ROOT" --wine "$FISCAL_WINE64" --com-link "$link" >"$out" 2>&1
rc=$?
sed 's/^/    /' "$out"
if [ $rc -eq 0 ] && grep -q '^metrics: parsed, counted, timed and documented' "$out"; then
  pass "fiscald.exe's /metrics: parsed, counted, timed and documented"
else
  fail "fiscald.exe's /metrics under Wine (exit code $rc)"
fi
wineserver -k
finish
