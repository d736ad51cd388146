#!/usr/bin/env bash
# docs/openapi.json through the OpenAPI linter pinned in this folder, with the rules of
# redocly.yaml (the recommended ones) and the findings .redocly.lint-ignore.yaml keeps:
# passes with no error and no warning. In ctest as openapi_document.
set -euo pipefail
cd "$(dirname "$0")"
./install.sh
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true
lint() { node_modules/.bin/redocly lint --config redocly.yaml "$@" ../../docs/openapi.json; }
# The linter fails on errors only: its totals tell the warnings too.
report=$(lint --format=json 2>/dev/null || true)
totals=$(python3 -c 'import json, sys; t = json.loads(sys.argv[1])["totals"]
print(t["errors"], t["warnings"])' "$report" 2>/dev/null || echo "unknown (no report)")
if [ "$totals" != "0 0" ]; then
  lint --format=stylish 2>&1 || true
  echo "docs/openapi.json: errors and warnings: $totals" >&2
  exit 1
fi
echo "docs/openapi.json: no errors, no warnings"
