#!/usr/bin/env bash
# Builds the receipt service's installer for a Windows till with Debian's wixl (package
# wixl, tools/install-deps.sh) from fiscald/msi/fiscald.wxs:
#   dist/win64/fiscald-VERSION-x64.msi   fiscald.exe, fiscal.exe, the manual, the sample
#                                        configuration and the service
# after tools/build-windows.sh has built dist/win64 (it runs this script at its end).
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(fiscal_controls VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for f in dist/win64/fiscald.exe dist/win64/fiscal.exe; do
  test -f "$f" || { echo "$f is not built: run tools/build-windows.sh" >&2; exit 1; }
done
out=dist/win64/fiscald-$version-x64.msi
rm -f dist/win64/fiscald-*-x64.msi
# wixl warns of nothing that matters for this file; its errors end the build.
wixl -a x64 -D "Version=$version" -D Dist=dist/win64 -D Docs=docs -D Samples=fiscald/msi \
  -o "$out" fiscald/msi/fiscald.wxs
echo "built $out (wixl $(wixl --version))"
