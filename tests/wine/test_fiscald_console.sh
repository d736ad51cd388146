#!/usr/bin/env bash
# fiscald.exe (64-bit) in the console under Wine, its printer on COM3, which is a pty
# behind which fiscal-sim --fiscal prints:
#   - a receipt is printed, and its key sent again is answered from the journal with
#     nothing printed again, before and after a restart;
#   - a second fiscald on the same journal and port is refused while the first runs;
#   - Ctrl+C stops it as SIGTERM does on Linux, exit code 0.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
. "$(dirname "$0")/fiscald.sh"

receipts() { grep -c '^FACTURA N\. ' "$roll"; }

use_prefix win64 fiscald || { fail "win64 prefix"; finish; }
require_file "$FISCAL_SIM" "$FISCALD_EXE" || finish
roll=$FISCAL_WINE_RUN/console.roll
config=$FISCAL_WINE_RUN/console/fiscald.json
mkdir -p "$(dirname "$config")"
fiscald_config "$config" 3
start_printer console --fiscal --roll "$roll" || { fail "virtual printer"; finish; }
attach_printer 3 || { fail "COM3 mapped to the virtual printer"; finish; }

if start_fiscald "$config"; then
  pass "fiscald.exe listens at $FISCALD_URL"
  if grep -q 'listening on http://127.0.0.1:.*till KR40 newer on COM3' "$FISCALD_LOG"; then
    pass "its first log line names the printer on COM3"
  else
    fail "no start line naming COM3 in the log"
  fi
  submit console-1
  answer_has "a receipt is printed" '"state": ?"printed"'
  [ "$(receipts)" = 1 ] && pass "one receipt on the roll" || fail "$(receipts) receipts on the roll"
  submit console-1
  answer_has "the same key is answered from the journal" '^Idempotency-Replayed: true'
  [ "$(receipts)" = 1 ] && pass "nothing printed again" || fail "the repeat printed"
  expect_exit 0 "readyz: the journal and COM3 ready" curl -sSf -m 30 "$FISCALD_URL/readyz"

  expect_exit 1 "a second fiscald on the same journal and port is refused" \
    run_program win64 "$FISCALD_EXE" --config "$(win_path "$config")"
  if grep -q "is another fiscald's" "$FISCAL_WINE_RUN/check.out"; then
    pass "it says the journal is another fiscald's"
  else
    fail "the second fiscald did not say why it was refused"
  fi

  stop_fiscald
  [ "$FISCALD_EXIT" = 0 ] && pass "Ctrl+C: exit code 0" || fail "Ctrl+C: exit code $FISCALD_EXIT"
  if grep -q 'stopping on Ctrl+C: the jobs in hand finish first' "$FISCALD_LOG" &&
    grep -q ' info stopped$' "$FISCALD_LOG"; then
    pass "Ctrl+C: stopped as on SIGTERM"
  else
    fail "Ctrl+C: the log does not say it stopped"
    sed 's/^/    /' "$FISCALD_LOG"
  fi
else
  fail "fiscald.exe did not start"
fi

if start_fiscald "$config"; then
  submit console-1
  answer_has "after a restart the key is still answered from the journal" \
    '^Idempotency-Replayed: true'
  submit console-2
  answer_has "a new key prints" '"state": ?"printed"'
  [ "$(receipts)" = 2 ] && pass "two receipts on the roll" || fail "$(receipts) receipts on the roll"
  stop_fiscald
else
  fail "fiscald.exe did not start again"
fi
detach_printer 3
stop_printer
finish
