#!/usr/bin/env bash
# The control at work: DAVEZAD.OCX registered in a Wine prefix of the demo's own
# (build/demo-prefix), the virtual fiscal printer (fiscal-sim --fiscal) on a pty mapped to
# COM1, and the sample point-of-sale script tools/demo/receipt.vbs printing a receipt on
# it. Shows what the script got back from the control, what the printer received and
# answered, and the paper roll it printed.
#
# On a fresh Debian machine it installs what it needs first (tools/install-deps.sh) and
# builds the libraries (tools/build-windows.sh) and the simulator.
#
# Then the receipt service: fiscald on a virtual printer of its own prints a receipt
# posted as JSON (samples/service/receipt.json) with `fiscal submit`, the same key is
# sent again, and the paper roll shows that nothing printed twice.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

say() { printf '\n== %s\n' "$*"; }

say "dependencies"
tools/install-deps.sh

say "building DAVEZAD.OCX and the simulated printer"
tools/build-windows.sh >/dev/null
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$root/build/native" fiscal-sim fiscald fiscal >/dev/null
ocx=$root/dist/win32/DAVEZAD.OCX
sim=$root/build/native/sim/fiscal-sim
ls -l "$ocx"

export WINEPREFIX=$root/build/demo-prefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { printf 'Z:%s' "${1//\//\\}"; }

printer_pid=""
service_pid=""
cleanup() {
  for pid in $printer_pid $service_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

say "Wine prefix $WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

say "virtual fiscal printer"
link=$WINEPREFIX/printer.pty
log=$WINEPREFIX/printer.log
roll=$WINEPREFIX/paper-roll.txt
rm -f "$link" "$log" "$roll"
"$sim" --fiscal --link "$link" --log "$log" --roll "$roll" >"$WINEPREFIX/printer.out" 2>&1 &
printer_pid=$!
for _ in $(seq 100); do
  grep -q '^ready ' "$WINEPREFIX/printer.out" 2>/dev/null && [ -e "$link" ] && break
  sleep 0.05
done
cat "$WINEPREFIX/printer.out"

# COM1 is the printer's pty; Wine reads the mapping when its server starts. The script
# runs only once COM1 really leads there, never to a serial device of this machine.
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$link" /f >/dev/null 2>&1
wineserver -w
wine cmd /c exit >/dev/null 2>&1
if [ "$(readlink "$WINEPREFIX/dosdevices/com1")" != "$link" ]; then
  echo "COM1 of the demo prefix does not lead to the simulated printer" >&2
  exit 1
fi
echo "COM1 -> $link"

say "registering DAVEZAD.OCX"
wine regsvr32 /s "$(winpath "$ocx")"
echo "regsvr32 $(winpath "$ocx"): done"

say "tools/demo/receipt.vbs (what the control returned)"
status=0
wine cscript //nologo "$(winpath "$root/tools/demo/receipt.vbs")" || status=$?

say "what the printer received and answered ($log)"
cat "$log"

say "the paper roll ($roll)"
cat "$roll"

say "the receipt service: fiscald on a virtual printer of its own"
shop=$root/build/demo-shop
fiscal=$root/build/native/cli/fiscal
rm -rf "$shop"
mkdir -p "$shop"
mkfifo "$shop/out"
"$root/build/native/fiscald/fiscald" --virtual "$shop" --listen 127.0.0.1:0 >"$shop/out" &
service_pid=$!
read -r ready <"$shop/out"
rm -f "$shop/out"
echo "$ready"
url=${ready#ready }

say "fiscal submit samples/service/receipt.json --key demo-1"
"$fiscal" submit samples/service/receipt.json --key demo-1 --service "$url" || status=1
lines=$(wc -l <"$shop/paper-roll.txt")

say "the same key again"
"$fiscal" submit samples/service/receipt.json --key demo-1 --service "$url" || status=1
if [ "$(wc -l <"$shop/paper-roll.txt")" = "$lines" ]; then
  echo "the paper roll did not change: $lines lines, one receipt"
else
  echo "the paper roll changed: the receipt printed twice" >&2
  status=1
fi

say "the service's paper roll ($shop/paper-roll.txt)"
cat "$shop/paper-roll.txt"
exit $status
