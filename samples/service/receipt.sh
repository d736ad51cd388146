#!/bin/sh
# Posts receipt.json to the receipt service with curl. The key is the till's own id of
# the receipt: sent again (after a time-out, a crash, a double click) it never prints
# twice, and the answer comes back marked "Idempotency-Replayed: true".
#
#   samples/service/receipt.sh [KEY [URL]]
set -eu
key=${1:-till1-000123}
service=${2:-http://127.0.0.1:8765}
curl -sS -i -X POST "$service/v1/printers/till/receipts" \
  -H 'Content-Type: application/json' \
  -H "Idempotency-Key: $key" \
  --data-binary @"$(dirname "$0")/receipt.json"
echo
