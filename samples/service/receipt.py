#!/usr/bin/env python3
"""Posts receipt.json to the receipt service (standard library only).

    samples/service/receipt.py [KEY [URL]]

The key is the till's own id of the receipt: the same key never prints twice, so after a
time-out or a crash the program just sends it again.
"""
import json
import pathlib
import sys
import urllib.error
import urllib.request


def print_receipt(receipt, key, service="http://127.0.0.1:8765", printer="till"):
    request = urllib.request.Request(
        f"{service}/v1/printers/{printer}/receipts",
        data=json.dumps(receipt).encode(),
        method="POST",
        headers={"Content-Type": "application/json", "Idempotency-Key": key},
    )
    try:
        with urllib.request.urlopen(request, timeout=300) as answer:
            return answer.status, answer.headers.get("Idempotency-Replayed") == "true", json.load(answer)
    except urllib.error.HTTPError as refusal:  # a problem body (RFC 9457)
        return refusal.code, False, json.load(refusal)


if __name__ == "__main__":
    key = sys.argv[1] if len(sys.argv) > 1 else "till1-000123"
    service = sys.argv[2] if len(sys.argv) > 2 else "http://127.0.0.1:8765"
    receipt = json.loads((pathlib.Path(__file__).parent / "receipt.json").read_text())
    status, replayed, body = print_receipt(receipt, key, service)
    print(status, body.get("state"), "(replayed)" if replayed else "")
    print(json.dumps(body, indent=2))
    sys.exit(0 if status == 200 else 1)
