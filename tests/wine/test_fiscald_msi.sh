#!/usr/bin/env bash
# The installer, dist/win64/fiscald-VERSION-x64.msi, under Wine as a shop's technician
# runs it:
#   - msiexec /i ... /qn installs fiscald.exe, fiscal.exe, the manual and the sample
#     configuration, copies the sample to %ProgramData%\fiscald\fiscald.json and starts
#     the service; a receipt prints through it on COM1, the sample's port (a pty behind
#     which fiscal-sim prints);
#   - installed again over a configuration of the shop's own, it keeps that one, and so
#     does an upgrade (the same installer with a later version, made here with wixl),
#     which stops the service, replaces it and starts it again;
#   - msiexec /x ... /qn stops and removes the service and its files, and keeps the
#     journal and the configuration.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
. "$(dirname "$0")/fiscald.sh"

receipts() { grep -c '^FACTURA N\. ' "$roll"; }
msi=$(ls "$FISCAL_DIST"/win64/fiscald-*-x64.msi 2>/dev/null | head -1)

use_prefix win64 msi || { fail "win64 prefix"; finish; }
require_file "$FISCAL_SIM" "$msi" /usr/bin/wixl || finish
roll=$FISCAL_WINE_RUN/msi.roll
program=$WINEPREFIX/drive_c/Program\ Files/fiscald
data=$WINEPREFIX/drive_c/ProgramData/fiscald
log=$data/logs/fiscald.log
# The sample listens on 127.0.0.1:8765, as a till expects: another service there (a
# fiscald of the developer's own, another run of this test) would answer in its place.
if (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null; then
  fail "something listens on 127.0.0.1:8765 already: the installed sample cannot"
  finish
fi
start_printer msi --fiscal --roll "$roll" || { fail "virtual printer"; finish; }
attach_printer 1 || { fail "COM1 mapped to the virtual printer"; finish; }

check "msiexec /i $(basename "$msi") /qn" run_program win64 msiexec /i "$(win_path "$msi")" /qn
for f in fiscald.exe fiscal.exe service.md fiscald.sample.json; do
  [ -f "$program/$f" ] && pass "installed: $f" || fail "not installed: $f"
done
cmp -s "$program/fiscald.sample.json" "$data/fiscald.json" &&
  pass "the sample is the configuration in %ProgramData%\\fiscald" ||
  fail "no configuration copied from the sample"
if await_service RUNNING && await_log "$log" ' info fiscald .* listening on http://127.0.0.1:8765'; then
  pass "the service runs, on the sample's 127.0.0.1:8765"
  FISCALD_URL=http://127.0.0.1:8765
  submit msi-1
  answer_has "a receipt prints through the installed service" '"state": ?"printed"'
  roll_holds 1 "one receipt on the roll"
else
  fail "the installed service does not run"
  sed 's/^/    /' "$log" 2>/dev/null
fi

# The shop's own configuration (another port to listen on), then the installer again.
check "msiexec /x (before the reinstall)" run_program win64 msiexec /x "$(win_path "$msi")" /qn
sed 's/127.0.0.1:8765/127.0.0.1:0/' "$data/fiscald.json" >"$FISCAL_WINE_RUN/own.json"
cp "$FISCAL_WINE_RUN/own.json" "$data/fiscald.json"
check "msiexec /i again" run_program win64 msiexec /i "$(win_path "$msi")" /qn
cmp -s "$FISCAL_WINE_RUN/own.json" "$data/fiscald.json" && pass "the shop's configuration is kept" ||
  fail "the installer replaced the shop's configuration"
if await_log "$log" ' info fiscald .* listening on ' 2; then
  FISCALD_URL=$(service_url "$log")
  [ "$FISCALD_URL" != http://127.0.0.1:8765 ] && pass "it serves as the shop's configuration says" ||
    fail "it serves on the sample's address"
  submit msi-1
  answer_has "the key printed before the reinstall is answered from the kept journal" \
    '^Idempotency-Replayed: true'
else
  fail "the reinstalled service does not run"
fi

# The next version over it.
version=$(basename "$msi" | sed 's/^fiscald-\(.*\)-x64\.msi$/\1/')
next=$FISCAL_WINE_RUN/fiscald-next-x64.msi
# (wixl takes its sources' paths relative to where it runs.)
next_installer() (
  cd "$FISCAL_ROOT" && wixl -a x64 -D "Version=${version%.*}.$((${version##*.} + 1))" \
    -D "Dist=$(realpath --relative-to=. "$FISCAL_DIST/win64")" -D Docs=docs \
    -D Samples=fiscald/msi -o "$next" fiscald/msi/fiscald.wxs
)
check "the next version's installer" next_installer
check "msiexec /i (the upgrade)" run_program win64 msiexec /i "$(win_path "$next")" /qn
if await_service RUNNING && await_log "$log" ' info fiscald .* listening on ' 3; then
  pass "the upgrade stopped the service and started it again"
  cmp -s "$FISCAL_WINE_RUN/own.json" "$data/fiscald.json" &&
    pass "the upgrade kept the shop's configuration" || fail "the upgrade replaced the configuration"
  FISCALD_URL=$(service_url "$log")
  submit msi-1
  answer_has "after the upgrade the key is answered from the journal" '^Idempotency-Replayed: true'
else
  fail "the service does not run after the upgrade"
fi
msi=$next

check "msiexec /x $(basename "$msi") /qn" run_program win64 msiexec /x "$(win_path "$msi")" /qn
await_log "$log" ' info stopped$' 3 && pass "the uninstall stopped the service" ||
  fail "the uninstall did not stop the service"
expect_exit 1 "the service is removed" sh -c "'$(wine_for win64)' sc query fiscald | grep -q STATE"
[ -f "$program/fiscald.exe" ] && fail "fiscald.exe is still there" || pass "its programs are removed"
[ -f "$data/journal.db" ] && pass "the journal stays" || fail "the journal went"
[ -f "$data/fiscald.json" ] && pass "the configuration stays" || fail "the configuration went"
roll_holds 1 "one receipt in all"
detach_printer 1
stop_printer
finish
