#!/usr/bin/env bash
# A browser till on another origin than the service's (headless Chromium on a page that
# calls samples/service/till.js) prints through fiscald.exe under Wine, its printer on
# COM3 (a pty behind which fiscal-sim prints): the till's origin allowed, the receipt
# prints once and its key sent again is replayed; a page of an origin not allowed cannot
# print.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
. "$(dirname "$0")/fiscald.sh"

use_prefix win64 browser || { fail "win64 prefix"; finish; }
require_file "$FISCAL_SIM" "$FISCALD_EXE" /usr/bin/chromium /usr/bin/chromedriver || finish
roll=$FISCAL_WINE_RUN/browser.roll
start_printer browser --fiscal --roll "$roll" || { fail "virtual printer"; finish; }
attach_printer 3 || { fail "COM3 mapped to the virtual printer"; finish; }

coproc TILL { /usr/bin/python3 "$FISCAL_ROOT/tests/wine/browser_till.py" "$FISCAL_WINE_RUN" 2>&1; }
read -r -t "$FISCAL_WINE_TIMEOUT" word allowed other <&"${TILL[0]}"
[ "$word" = origins ] || { fail "the till's pages did not start: $word $allowed $other"; finish; }
config=$FISCAL_WINE_RUN/browser/fiscald.json
mkdir -p "$(dirname "$config")"
cat >"$config" <<JSON
{"listen": "127.0.0.1:0", "journal": "journal.db", "allowed_origins": ["$allowed"],
 "printers": [{"id": "till", "port": "COM3", "class": "KR40"}]}
JSON
if start_fiscald "$config"; then
  echo "$FISCALD_URL" >&"${TILL[1]}"
  answers=()
  while read -r -t 300 line <&"${TILL[0]}"; do
    echo "    $line"
    answers+=("$line")
  done
  [ "${answers[0]:-}" = "allowed 200 false printed" ] && pass "the till's page prints a receipt" ||
    fail "the till's page got: ${answers[0]:-nothing}"
  [ "${answers[1]:-}" = "allowed 200 true printed" ] && pass "its key again is replayed" ||
    fail "the till's page, the key again, got: ${answers[1]:-nothing}"
  [ "${answers[2]:-}" = "other refused" ] && pass "a page of another origin cannot print" ||
    fail "the other origin's page got: ${answers[2]:-nothing}"
  roll_holds 1 "one receipt on the roll"
  stop_fiscald
else
  fail "fiscald.exe did not start"
fi
wait "$TILL_PID" 2>/dev/null
detach_printer 3
stop_printer
finish
