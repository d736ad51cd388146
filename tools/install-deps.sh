#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a Debian machine, when missing.
set -euo pipefail

native=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev clang-format)
native+=(clang libclang-rt-14-dev)  # the libFuzzer build (tools/fuzz.sh)
native+=(libmicrohttpd-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev)  # the receipt service
# The head office's collector (libpq) and its test's throwaway PostgreSQL cluster.
native+=(libpq-dev postgresql-15)
# Every answer its tests get checked against docs/openapi.json, in C++ and in Python.
native+=(libvalijson-dev python3-jsonschema)
native+=(chromium chromium-driver python3-selenium)  # its operator page, tested in a browser
# Its Debian package and its test (tests/package_test.sh), its metrics' parser.
native+=(dpkg-dev fakeroot systemd curl python3 python3-prometheus-client)
# The package's lint (lintian), the check of its programs' hardening (hardening-check, in
# devscripts), of its copyright file (python3-debian), and its certificate script and the
# HTTP front's TLS cases (openssl).
native+=(lintian devscripts python3-debian openssl)
cross=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools wine wine32:i386 wine64 libwine-dev)
# The receipt service's Windows installer (tools/build-msi.sh); its libraries'
# sources come through apt too (tools/windows-deps.sh: dpkg-dev's dpkg-source, and tcl
# for SQLite's amalgamation).
cross+=(wixl tcl)

missing=()
for p in "${native[@]}" "${cross[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The OpenAPI linter of docs/openapi.json runs on Node.js (tools/openapi): Debian's,
# unless the machine has a node and npm of its own.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

# The linter itself, pinned in tools/openapi/package-lock.json.
install_linter() { "$(dirname "$0")/openapi/install.sh"; }
if [ ${#missing[@]} -eq 0 ]; then
  install_linter
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
install_linter
