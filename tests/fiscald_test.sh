#!/usr/bin/env bash
# fiscald as a till meets it: started on a virtual printer of its own, a receipt posted
# with `fiscal submit` and the samples (curl, Python), the same key sent again before
# and after a restart, the paper unchanged by every repeat.
#
#   tests/fiscald_test.sh FISCALD FISCAL SOURCE_DIR
set -euo pipefail
fiscald=$1
fiscal=$2
root=$3
source "$root/tests/support/fiscald.sh"

# Starts the service on DIR/shop and sets $url once it has said it listens.
start() { fiscald_start "$fiscald" --virtual "$dir/shop"; }
stop() { fiscald_stop; }

start
receipt=$root/samples/service/receipt.json
"$fiscal" submit "$receipt" --key demo-1 --service "$url" >"$dir/first" ||
  fail "fiscal submit: $(cat "$dir/first")"
grep -q '^200 printed$' "$dir/first" || fail "first submit: $(cat "$dir/first")"
grep -q '"total": "3.97"' "$dir/first" || fail "first submit: $(cat "$dir/first")"
roll=$(md5sum <"$dir/shop/paper-roll.txt")

"$fiscal" submit "$receipt" --key demo-1 --service "$url" >"$dir/again" || fail "again"
grep -q '^200 printed (replayed' "$dir/again" || fail "second submit: $(cat "$dir/again")"
"$root/samples/service/receipt.sh" demo-1 "$url" >"$dir/curl"
grep -qi '^Idempotency-Replayed: true' "$dir/curl" || fail "curl sample: $(cat "$dir/curl")"
python3 "$root/samples/service/receipt.py" demo-1 "$url" >"$dir/python"
grep -q '^200 printed (replayed)' "$dir/python" || fail "Python sample: $(cat "$dir/python")"
[ "$(md5sum <"$dir/shop/paper-roll.txt")" = "$roll" ] || fail "a repeat printed"

# The key outlives the service.
stop
start
"$fiscal" submit "$receipt" --key demo-1 --service "$url" >"$dir/restarted" || fail "restarted"
grep -q '^200 printed (replayed' "$dir/restarted" || fail "after a restart: $(cat "$dir/restarted")"
[ "$(md5sum <"$dir/shop/paper-roll.txt")" = "$roll" ] || fail "a repeat after the restart printed"

# A new key is a new receipt.
python3 "$root/samples/service/receipt.py" demo-2 "$url" >"$dir/python"
grep -q '^200 printed $' "$dir/python" || fail "Python sample, a new key: $(cat "$dir/python")"
[ "$(grep -c '^FACTURA N\.' "$dir/shop/paper-roll.txt")" = 2 ] || fail "not two receipts on the roll"
stop
echo "fiscald: one key one receipt, across a restart"
