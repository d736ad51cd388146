"""The Python check of every answer (support/service_client.py) on the answers made up
to show what it takes and refuses (support/contract_cases.json, which the C++ check runs
too in service_openapi_test.cpp)."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import service_client  # noqa: E402

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support",
                     "contract_cases.json")


def main():
    with open(CASES, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    passed = failed = 0
    for case in cases:
        body = case["body"]
        text = body if isinstance(body, str) else json.dumps(body)
        why = service_client.mismatch(case["method"], case["path"], case["status"],
                                      case["headers"], text)
        if (why == "") == case["keeps"]:
            passed += 1
        else:
            failed += 1
            print("FAILED: %s: %s" % (case["what"], why or "taken, where it breaks the "
                                      "description"))
    try:
        service_client.check("GET", "/v1/printers", 502, {"Content-Type": "text/plain"}, "x")
        print("FAILED: check passed an answer that breaks the description")
        failed += 1
    except service_client.AnswerMismatch:
        passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
