#!/usr/bin/env bash
# fiscald.exe as a Windows service under Wine, its configuration and journal in
# %ProgramData%\fiscald\, its printer on COM3 (a pty behind which fiscal-sim prints):
#   - `fiscald install` registers it: automatic start, its virtual account, run as
#     `fiscald.exe --service --config ...` (its restart on failure is asked for, but
#     Wine's service manager keeps no failure actions: that is not proven here);
#   - `net start` starts it, its log goes to %ProgramData%\fiscald\logs\fiscald.log, a
#     receipt prints and its key sent again prints nothing;
#   - `net stop` stops it as SIGTERM does on Linux; `sc start` starts it again and the
#     key is still answered from the journal;
#   - a receipt waiting for paper when `fiscald uninstall` stops the service is left in
#     doubt at once; uninstall removes the service and keeps the journal and
#     configuration.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
. "$(dirname "$0")/fiscald.sh"

receipts() { grep -c '^FACTURA N\. ' "$roll"; }
service_key() {
  run_program win64 reg query 'HKLM\System\CurrentControlSet\Services\fiscald' /v "$1" 2>&1 |
    tr -d '\r'
}

use_prefix win64 service || { fail "win64 prefix"; finish; }
require_file "$FISCAL_SIM" "$FISCALD_EXE" || finish
roll=$FISCAL_WINE_RUN/service.roll
data=$WINEPREFIX/drive_c/ProgramData/fiscald
log=$data/logs/fiscald.log
mkdir -p "$data"
fiscald_config "$data/fiscald.json" 3
# The third item it is sent (the second receipt's first) is answered, then the printer
# waits for its conditions file to change: the test runs out of paper there.
conditions=$FISCAL_WINE_RUN/service.conditions
: >"$conditions"
start_printer service --fiscal --roll "$roll" --control "$conditions" --hold-after B,3 || { fail "virtual printer"; finish; }
attach_printer 3 || { fail "COM3 mapped to the virtual printer"; finish; }

check "fiscald install" run_program win64 "$FISCALD_EXE" install
service_key Start | grep -Eq 'REG_DWORD\s+0x2$' && pass "it starts automatically" ||
  fail "not an automatic start: $(service_key Start)"
service_key ObjectName | grep -q 'NT SERVICE\\fiscald' && pass "it runs as NT SERVICE\\fiscald" ||
  fail "its account: $(service_key ObjectName)"
service_key ImagePath | grep -q 'fiscald.exe" --service --config "C:\\ProgramData\\fiscald\\fiscald.json"' &&
  pass "it runs fiscald.exe --service on %ProgramData%\\fiscald\\fiscald.json" ||
  fail "its command: $(service_key ImagePath)"

check "net start fiscald" run_program win64 net start fiscald
if await_log "$log" ' info fiscald .* listening on '; then
  pass "its log is %ProgramData%\\fiscald\\logs\\fiscald.log"
  FISCALD_URL=$(service_url "$log")
  submit service-1
  answer_has "a receipt is printed by the service" '"state": ?"printed"'
  submit service-1
  answer_has "the same key is answered from the journal" '^Idempotency-Replayed: true'
  roll_holds 1 "one receipt on the roll"
else
  fail "the service did not start:"
  sed 's/^/    /' "$log" 2>/dev/null
fi

check "net stop fiscald" run_program win64 net stop fiscald
# Wine's net stop may return while the service is still on its way out.
if await_log "$log" ' info stopped$' &&
  grep -q 'stopping on a stop from the service control manager: the jobs in hand finish first' "$log"; then
  pass "a stop from the service control manager stops it as SIGTERM does"
else
  fail "the log does not say it stopped:"
  sed 's/^/    /' "$log"
fi

await_service STOPPED && pass "the service control manager sees it stopped" ||
  fail "it did not reach STOPPED"
check "sc start fiscald" run_program win64 sc start fiscald
if await_log "$log" ' info fiscald .* listening on ' 2; then
  FISCALD_URL=$(service_url "$log")
  submit service-1
  answer_has "after a restart the key is answered from the journal" '^Idempotency-Replayed: true'
  roll_holds 1 "still one receipt on the roll"
else
  fail "the service did not start again"
fi

submit service-2 &
posted=$!
if await_line "$PRINTER_LOG" '^holding'; then
  echo paper-out >"$conditions"
  await_log "$log" 'key=service-2 waiting_for_printer' && pass "the second receipt waits for paper" ||
    fail "the second receipt does not wait for paper"
else
  fail "the printer never held the second receipt"
fi
check "fiscald uninstall (the service running, a receipt waiting for paper)" \
  run_program win64 "$FISCALD_EXE" uninstall
wait "$posted"
answer_has "the receipt waiting for paper is answered in doubt at the stop" '"state": ?"in_doubt"'
await_log "$log" ' info stopped$' 2 && pass "uninstall stopped it first" || fail "uninstall did not stop it"
expect_exit 1 "the service is gone" sh -c "'$(wine_for win64)' sc query fiscald | grep -q RUNNING"
service_key Start | grep -q REG_DWORD && fail "its registry key is still there" ||
  pass "its registry key is gone"
[ -f "$data/journal.db" ] && pass "the journal stays" || fail "the journal went"
[ -f "$data/fiscald.json" ] && pass "the configuration stays" || fail "the configuration went"
detach_printer 3
stop_printer
finish
