#!/usr/bin/env bash
# The Debian package as a store box meets it: built by CPack from this build, its
# contents and its unit checked, installed into a scratch root with its maintainer
# scripts, and the installed programs run against a virtual printer on loopback.
#
#   tests/package_test.sh BUILD_DIR SOURCE_DIR
#
# The scratch root: `dpkg --root DIR --force-script-chrootless` unpacks into DIR, keeps
# its own package database there, and runs the maintainer scripts on this system with
# DPKG_ROOT=DIR instead of chrooting into a DIR that holds no shell. The scripts honour
# DPKG_ROOT: the system user is made in DIR/etc (systemd-sysusers --root), the unit is
# enabled under DIR (systemctl --root); neither needs a running systemd, and this
# system's users and units are left alone. DIR has no libraries or systemd of its own, so
# the package's dependencies are forced (--force-depends); for `systemd-analyze verify`
# DIR is given this system's units, as a box with the systemd package would have them.
set -euo pipefail
build=$1
root=$2
source "$root/tests/support/fiscald.sh"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)

# The package.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$dir/pkg" >"$dir/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$dir/cpack.log")"
debs=("$dir"/pkg/fiscald_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no package: $(ls "$dir/pkg")"
deb=${debs[0]}

# What it holds, with owners and modes.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$dir/contents"
for entry in \
  "-rwxr-xr-x root/root ./usr/sbin/fiscald" \
  "-rwxr-xr-x root/root ./usr/bin/fiscal" \
  "-rw-r--r-- root/root ./etc/fiscald/fiscald.json" \
  "-rw-r--r-- root/root ./usr/lib/systemd/system/fiscald.service" \
  "-rw-r--r-- root/root ./usr/lib/sysusers.d/fiscald.conf"; do
  grep -qxF -- "$entry" "$dir/contents" || fail "the package lacks $entry: $(cat "$dir/contents")"
done
if grep -v -e ' ./etc/' -e ' ./usr/' "$dir/contents"; then fail "files outside /etc and /usr"; fi
# The program that ships has none of the switches of the tests' build (fiscald-faults).
dpkg-deb -x "$deb" "$dir/unpacked"
strings "$dir/unpacked/usr/sbin/fiscald" >"$dir/strings"
strings "$build/fiscald/fiscald-faults" >"$dir/strings-faults"
if grep -n FISCALD_KILL "$dir/strings"; then fail "the packaged fiscald holds a test switch"; fi
grep -q FISCALD_KILL_AT_JOURNAL_POINT "$dir/strings-faults" ||
  fail "the check of the test switch finds nothing in fiscald-faults either"
dpkg-deb -e "$deb" "$dir/control"
[ "$(cat "$dir/control/conffiles")" = /etc/fiscald/fiscald.json ] ||
  fail "conffiles: $(cat "$dir/control/conffiles")"
for script in postinst prerm postrm; do
  [ -x "$dir/control/$script" ] || fail "no executable $script"
  sh -n "$dir/control/$script" || fail "$script is not a shell script"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in systemd libsqlite3-0 libstdc++6; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

# Installed into the scratch root.
scratch=$dir/root
mkdir -p "$scratch/etc" "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status" "$scratch/var/lib/dpkg/available"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$scratch/etc/passwd"
printf 'root:x:0:\ndialout:x:20:\n' >"$scratch/etc/group"
printf 'root:*:20000:0:99999:7:::\n' >"$scratch/etc/shadow"
printf 'root:*::\ndialout:*::\n' >"$scratch/etc/gshadow"
passwd_before=$(md5sum </etc/passwd)
dpkg_root=("${as_root[@]}" dpkg --root="$scratch" --force-script-chrootless --force-depends
  --log=/dev/null)
"${dpkg_root[@]}" -i "$deb" >"$dir/install.log" 2>&1 || fail "dpkg -i: $(cat "$dir/install.log")"
[ "$(md5sum </etc/passwd)" = "$passwd_before" ] || fail "the install changed this system's users"
status=$(dpkg-query --admindir="$scratch/var/lib/dpkg" -W -f='${Status}' fiscald)
[ "$status" = "install ok installed" ] || fail "dpkg status: $status"

# The user: a system one, no login, no password, in dialout; the configuration readable
# by its group only; the unit enabled.
IFS=: read -r name _ uid gid _ home shell < <(grep '^fiscald:' "$scratch/etc/passwd") ||
  fail "no fiscald user: $(cat "$scratch/etc/passwd")"
[ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "fiscald is uid $uid, not a system user"
[ "$home:$shell" = /var/lib/fiscald:/usr/sbin/nologin ] || fail "fiscald: $home $shell"
grep -q "^fiscald:!" "$scratch/etc/shadow" || fail "fiscald has a password"
grep -q "^fiscald:x:$gid:" "$scratch/etc/group" || fail "no group fiscald of gid $gid"
grep -qE '^dialout:x:20:(.*,)?fiscald(,|$)' "$scratch/etc/group" || fail "fiscald not in dialout"
config=$scratch/etc/fiscald/fiscald.json
[ "$("${as_root[@]}" stat -c '%a %u %g' "$config")" = "640 0 $gid" ] ||
  fail "the configuration is $("${as_root[@]}" stat -c '%a %u %g' "$config")"
[ "$(readlink "$scratch/etc/systemd/system/multi-user.target.wants/fiscald.service")" = \
  /usr/lib/systemd/system/fiscald.service ] || fail "the unit is not enabled"

# The unit: verified against a system's units (any message is a fault), and its
# exposure as systemd scores it kept low.
cp -rn /lib/systemd/system/. "$scratch/usr/lib/systemd/system/"
systemd-analyze verify --root="$scratch" fiscald.service >"$dir/verify" 2>&1 ||
  fail "systemd-analyze verify: $(cat "$dir/verify")"
[ ! -s "$dir/verify" ] || fail "systemd-analyze verify: $(cat "$dir/verify")"
unit=$scratch/usr/lib/systemd/system/fiscald.service
for line in User=fiscald SupplementaryGroups=dialout NoNewPrivileges=yes ProtectSystem=strict \
  StateDirectory=fiscald ReadWritePaths=/var/lib/fiscald Restart=on-failure Type=notify \
  WatchdogSec=30s \
  "ExecStart=/usr/sbin/fiscald --config /etc/fiscald/fiscald.json"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
systemd-analyze security --offline=yes --root="$scratch" --threshold=20 fiscald.service \
  >"$dir/security" 2>&1 || fail "exposure over 2.0: $(tail -1 "$dir/security")"

# The installed programs: fiscald on a virtual printer of its own, on loopback, answers
# once it has said it listens (its first line, read from a pipe); fiscal submits to it.
start() { fiscald_start "$scratch/usr/sbin/fiscald" "$@"; }
stop() { fiscald_stop; }
start --virtual "$dir/shop"
"$scratch/usr/bin/fiscal" submit "$root/samples/service/receipt.json" --key pkg-1 \
  --service "$url" >"$dir/submit" || fail "fiscal submit: $(cat "$dir/submit")"
grep -q '^200 printed$' "$dir/submit" || fail "fiscal submit: $(cat "$dir/submit")"
grep -q '^FACTURA N\.' "$dir/shop/paper-roll.txt" || fail "no receipt on the roll"
stop

# The shipped configuration is one the installed fiscald takes (its journal moved here:
# /var/lib/fiscald is the unit's to make).
/usr/bin/python3 - "$config" "$dir/shipped.json" "$dir/journal.db" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
config["journal"] = sys.argv[3]
json.dump(config, open(sys.argv[2], "w"))
PY
start --config "$dir/shipped.json"
curl -sf "$url/v1/printers" >"$dir/printers" || fail "GET /v1/printers"
/usr/bin/python3 -c 'import json, sys; p = json.load(open(sys.argv[1]))["printers"]; sys.exit(0 if [x["id"] for x in p] == ["till-1"] else 1)' \
  "$dir/printers" || fail "printers: $(cat "$dir/printers")"
stop

# Removed and purged: the files go, the unit is disabled, the user and its group stay.
"${dpkg_root[@]}" -P fiscald >"$dir/purge.log" 2>&1 || fail "dpkg -P: $(cat "$dir/purge.log")"
for f in usr/sbin/fiscald usr/bin/fiscal etc/fiscald/fiscald.json \
  etc/systemd/system/multi-user.target.wants/fiscald.service; do
  [ ! -e "$scratch/$f" ] || fail "$f is left after the purge"
done
grep -q '^fiscald:' "$scratch/etc/passwd" || fail "the purge removed the user"
echo "package: built, checked, installed in a scratch root, run, purged"
