#!/usr/bin/env bash
# Installs the OpenAPI linter pinned in this folder (package-lock.json) into its
# node_modules with `npm ci`, unless it is there already from the same lock.
set -euo pipefail
cd "$(dirname "$0")"
if ! cmp -s package-lock.json node_modules/.installed-from-lock.json; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-from-lock.json
fi
