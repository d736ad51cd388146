#!/usr/bin/env bash
# fiscald.exe (64-bit) in the console under Wine, its printer on COM3, which is a pty
# behind which fiscal-sim --fiscal prints:
#   - a receipt is printed, and its key sent again is answered from the journal with
#     nothing printed again, before and after a restart;
#   - a second fiscald on the same journal, or on another journal and the same port, is
#     refused while the first runs;
#   - Ctrl+C stops it as SIGTERM does on Linux, exit code 0;
#   - a configuration with TLS is refused at the start, saying the build has none;
#   - `fiscal.exe submit` (32-bit and 64-bit, WinHTTP) prints a receipt and gets the same
#     answers as the Linux `fiscal submit`.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
. "$(dirname "$0")/fiscald.sh"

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
  roll_holds 1 "one receipt on the roll"
  submit console-1
  answer_has "the same key is answered from the journal" '^Idempotency-Replayed: true'
  roll_holds 1 "nothing printed again"
  expect_exit 0 "readyz: the journal and COM3 ready" curl -sSf -m 30 "$FISCALD_URL/readyz"

  # A second fiscald: the same configuration, then another journal on the same port.
  other=$FISCAL_WINE_RUN/console-other/fiscald.json
  mkdir -p "$(dirname "$other")"
  fiscald_config "$other" 3
  for second in "$config|the journal .*journal.db" "$other|printer \"till\"'s port COM3"; do
    expect_exit 1 "a second fiscald on ${second%%|*} is refused" \
      run_program win64 "$FISCALD_EXE" --config "$(win_path "${second%%|*}")"
    if grep -q "${second#*|} is another fiscald's" "$FISCAL_WINE_RUN/check.out"; then
      pass "it says ${second#*|} is another fiscald's"
    else
      fail "the second fiscald did not say ${second#*|} is another's"
    fi
  done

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

tls=$FISCAL_WINE_RUN/console-tls/fiscald.json
mkdir -p "$(dirname "$tls")"
printf -- '-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n' >"$(dirname "$tls")/cert.pem"
cat >"$tls" <<JSON
{"listen": "127.0.0.1:0", "journal": "journal.db", "tls_certificate": "cert.pem",
 "tls_key": "cert.pem", "printers": [{"id": "till", "port": "COM3", "class": "KR40"}]}
JSON
expect_exit 1 "a configuration with TLS does not start" \
  run_program win64 "$FISCALD_EXE" --config "$(win_path "$tls")"
grep -q 'cannot serve HTTPS on 127.0.0.1:0: this build of the HTTP engine has no TLS' \
  "$FISCAL_WINE_RUN/check.out" && pass "it says the build has no TLS" ||
  fail "it did not say why it did not start"

if start_fiscald "$config"; then
  submit console-1
  answer_has "after a restart the key is still answered from the journal" \
    '^Idempotency-Replayed: true'
  submit console-2
  answer_has "a new key prints" '"state": ?"printed"'
  roll_holds 2 "two receipts on the roll"

  # fiscal submit: Windows' against Linux's, the same key.
  receipt=$(win_path "$FISCAL_ROOT/samples/service/receipt.json")
  windows_submit() {
    run_program "$1" "$FISCAL_DIST/$1/fiscal.exe" submit "$receipt" --key console-3 \
      --service "$FISCALD_URL" | tr -d '\r'
  }
  check "fiscal.exe submit (64-bit) prints a receipt" windows_submit win64
  head -1 "$FISCAL_WINE_RUN/check.out" | grep -qx '200 printed' && pass "it says 200 printed" ||
    fail "it said: $(head -1 "$FISCAL_WINE_RUN/check.out")"
  roll_holds 3 "three receipts on the roll"
  "$FISCAL_BUILD_NATIVE/cli/fiscal" submit "$FISCAL_ROOT/samples/service/receipt.json" \
    --key console-3 --service "$FISCALD_URL" >"$FISCAL_WINE_RUN/linux-submit" 2>&1
  for bits in win32 win64; do
    windows_submit $bits >"$FISCAL_WINE_RUN/windows-submit" 2>&1
    if cmp -s "$FISCAL_WINE_RUN/linux-submit" "$FISCAL_WINE_RUN/windows-submit" &&
      grep -q '^200 printed (replayed: nothing sent again)$' "$FISCAL_WINE_RUN/windows-submit"; then
      pass "fiscal.exe submit ($bits): the replay as Linux's fiscal submit shows it"
    else
      fail "fiscal.exe submit ($bits) differs from Linux's:"
      diff "$FISCAL_WINE_RUN/linux-submit" "$FISCAL_WINE_RUN/windows-submit" | sed 's/^/    /'
    fi
  done
  expect_exit 2 "fiscal.exe submit to no service: exit code 2" run_program win64 \
    "$FISCAL_DIST/win64/fiscal.exe" submit "$receipt" --key console-4 --service http://127.0.0.1:1
  grep -q 'did not answer (cannot connect); nothing is known to have printed' "$FISCAL_WINE_RUN/check.out" &&
    pass "it says the service did not answer" || fail "it did not say the service did not answer"
  roll_holds 3 "nothing more printed"
  stop_fiscald
else
  fail "fiscald.exe did not start again"
fi
detach_printer 3
stop_printer
finish
