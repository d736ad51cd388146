#!/usr/bin/env bash
# The HTTP front's cases (tests/http_front_test.py: what an attacker on the shop's network
# or a page in a till's browser sends, byte for byte, and what must come back and what
# must print) against fiscald.exe under Wine, its printer on COM1, mapped to the link
# behind which each configuration's fiscal-sim prints. The rows of TLS are not run:
# fiscald.exe has no TLS (the test's last lines say how many).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
. "$(dirname "$0")/fiscald.sh"

serve_com1 http-front || finish

out=$FISCAL_WINE_RUN/http-front.out
timeout 1500 /usr/bin/python3 "$FISCAL_ROOT/tests/http_front_test.py" "$FISCALD_EXE" \
  "$FISCAL_SIM" --wine "$FISCAL_WINE64" --com-link "$link" >"$out" 2>&1
rc=$?
grep -v '^ok  ' "$out" | sed 's/^/    /'
if [ $rc -eq 0 ] && grep -q '^http front: every case held' "$out"; then
  pass "$(grep -c '^ok  ' "$out") cases of the HTTP front held by fiscald.exe"
else
  fail "the HTTP front under Wine (exit code $rc)"
fi
wineserver -k
finish
