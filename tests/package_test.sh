#!/usr/bin/env bash
# The Debian package as a store box meets it: built by CPack from a build with Debian's
# flags, its contents, its hardening and its unit checked, linted, installed into a
# scratch root with its maintainer scripts, the installed programs run against a virtual
# printer on loopback, its certificate script tried, and the package upgraded, removed,
# installed again and purged.
#
#   tests/package_test.sh BUILD_DIR SOURCE_DIR
#
# The package's build: the release preset (cmake/debian-buildflags.cmake: dpkg-buildflags
# with every hardening feature) in BUILD_DIR/package, kept between runs so that a run
# builds again only what changed; BUILD_DIR itself is the native build, whose programs
# have none of those flags and so show that the check of them can fail.
#
# The scratch root: `dpkg --root DIR --force-script-chrootless` unpacks into DIR, keeps
# its own package database there, and runs the maintainer scripts on this system with
# DPKG_ROOT=DIR instead of chrooting into a DIR that holds no shell. The scripts honour
# DPKG_ROOT: the system user is made in DIR/etc (systemd-sysusers --root), the unit is
# enabled under DIR (deb-systemd-helper); neither needs a running systemd, and this
# system's users and units are left alone. DIR has no libraries or systemd of its own, so
# the package's dependencies are forced (--force-depends); for `systemd-analyze verify`
# DIR is given this system's units, as a box with the systemd package would have them.
set -euo pipefail
build=$1
root=$2
source "$root/tests/support/fiscald.sh"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  # One fakeroot session's owners carried to the next, so that a check reads what the
  # maintainer scripts set.
  touch "$dir/fakeroot"
  as_root=(fakeroot -i "$dir/fakeroot" -s "$dir/fakeroot")
fi

# The package.
pkgbuild=$build/package
(cd "$root" && cmake --preset release -B "$pkgbuild" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON) \
  >"$dir/configure.log" 2>&1 || fail "configuring the package's build: $(cat "$dir/configure.log")"
cmake --build "$pkgbuild" --target fiscald fiscal >"$dir/build.log" 2>&1 ||
  fail "building the package's programs: $(tail -40 "$dir/build.log")"
cpack -G DEB --config "$pkgbuild/CPackConfig.cmake" -B "$dir/pkg" >"$dir/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$dir/cpack.log")"
debs=("$dir"/pkg/fiscald_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no package: $(ls "$dir/pkg")"
deb=${debs[0]}

# Lintian: no error and no warning, but those the package's override file gives a reason
# for.
lintian --fail-on error,warning "$deb" >"$dir/lintian" 2>&1 || fail "lintian: $(cat "$dir/lintian")"

# What it holds, with owners and modes.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$dir/contents"
for entry in \
  "-rwxr-xr-x root/root ./usr/sbin/fiscald" \
  "-rwxr-xr-x root/root ./usr/bin/fiscal" \
  "-rw-r--r-- root/root ./usr/share/man/man8/fiscald.8.gz" \
  "-rw-r--r-- root/root ./usr/share/man/man1/fiscal.1.gz" \
  "-rw-r--r-- root/root ./etc/fiscald/fiscald.json" \
  "-rw-r--r-- root/root ./usr/lib/systemd/system/fiscald.service" \
  "-rw-r--r-- root/root ./usr/lib/sysusers.d/fiscald.conf" \
  "drwxr-xr-x root/root ./var/lib/fiscald/" \
  "-rwxr-xr-x root/root ./usr/share/fiscald/make-certificate" \
  "-rw-r--r-- root/root ./usr/share/doc/fiscald/copyright" \
  "-rw-r--r-- root/root ./usr/share/doc/fiscald/changelog.Debian.gz" \
  "-rw-r--r-- root/root ./usr/share/lintian/overrides/fiscald"; do
  grep -qxF -- "$entry" "$dir/contents" || fail "the package lacks $entry: $(cat "$dir/contents")"
done
if grep -v -e ' ./etc/' -e ' ./usr/' -e ' ./var/$' -e ' ./var/lib/$' -e ' ./var/lib/fiscald/$' \
  "$dir/contents"; then
  fail "files outside /etc, /usr and /var/lib/fiscald"
fi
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
# The copyright file in Debian's machine-readable format, the changelog of this version.
/usr/bin/python3 - "$dir/unpacked/usr/share/doc/fiscald/copyright" <<'PY' ||
import sys
from debian.copyright import Copyright
c = Copyright(open(sys.argv[1]), strict=True)
files = list(c.all_files_paragraphs())
assert files and all("The fiscald maintainers" in p.copyright for p in files), "no holder"
assert all(p.license.synopsis for p in files), "a paragraph without its licence"
PY
  fail "the copyright file: $(cat "$dir/unpacked/usr/share/doc/fiscald/copyright")"
zcat "$dir/unpacked/usr/share/doc/fiscald/changelog.Debian.gz" >"$dir/changelog"
[ "$(dpkg-parsechangelog -l "$dir/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's latest entry is not the package's version: $(head -1 "$dir/changelog")"

# Hardened: fortified functions, the stack protector, PIE, relro and BIND_NOW, in both
# programs (control flow protection is not among the flags Debian 12's dpkg-buildflags
# gives). The same check of the native build's fiscald, built without those flags, finds
# what it lacks.
for program in usr/sbin/fiscald usr/bin/fiscal; do
  hardening-check --nocfprotection "$dir/unpacked/$program" >"$dir/hardening" 2>&1 ||
    fail "$program is not hardened: $(cat "$dir/hardening")"
done
hardening-check --nocfprotection --lintian "$build/fiscald/fiscald" >"$dir/unhardened" 2>&1 || true
for lack in no-fortify-functions no-stackprotector no-bindnow; do
  grep -q "^$lack:" "$dir/unhardened" ||
    fail "the hardening check misses $lack in the native build: $(cat "$dir/unhardened")"
done

# Installed into the scratch root.
scratch=$dir/root
mkdir -p "$scratch/etc" "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status" "$scratch/var/lib/dpkg/available"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$scratch/etc/passwd"
printf 'root:x:0:\ndialout:x:20:\n' >"$scratch/etc/group"
printf 'root:*:20000:0:99999:7:::\n' >"$scratch/etc/shadow"
printf 'root:*::\ndialout:*::\n' >"$scratch/etc/gshadow"
unit_link=etc/systemd/system/multi-user.target.wants/fiscald.service
helper_state=var/lib/systemd/deb-systemd-helper-enabled/fiscald.service.dsh-also
passwd_before=$(md5sum </etc/passwd)
host_units() {
  ls -la /etc/systemd/system/multi-user.target.wants /var/lib/systemd/deb-systemd-helper-enabled \
    2>&1 | md5sum
}
host_units_before=$(host_units)
dpkg_root=("${as_root[@]}" dpkg --root="$scratch" --force-script-chrootless --force-depends
  --log=/dev/null)
"${dpkg_root[@]}" -i "$deb" >"$dir/install.log" 2>&1 || fail "dpkg -i: $(cat "$dir/install.log")"
[ "$(md5sum </etc/passwd)" = "$passwd_before" ] || fail "the install changed this system's users"
[ "$(host_units)" = "$host_units_before" ] || fail "the install changed this system's units"
status=$(dpkg-query --admindir="$scratch/var/lib/dpkg" -W -f='${Status}' fiscald)
[ "$status" = "install ok installed" ] || fail "dpkg status: $status"

# The user: a system one, no login, no password, in dialout; the configuration readable
# by its group only, the journal's folder its own; the unit enabled, and what
# deb-systemd-helper keeps of it there.
IFS=: read -r name _ uid gid _ home shell < <(grep '^fiscald:' "$scratch/etc/passwd") ||
  fail "no fiscald user: $(cat "$scratch/etc/passwd")"
[ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "fiscald is uid $uid, not a system user"
[ "$home:$shell" = /var/lib/fiscald:/usr/sbin/nologin ] || fail "fiscald: $home $shell"
grep -q "^fiscald:!" "$scratch/etc/shadow" || fail "fiscald has a password"
grep -q "^fiscald:x:$gid:" "$scratch/etc/group" || fail "no group fiscald of gid $gid"
grep -qE '^dialout:x:20:(.*,)?fiscald(,|$)' "$scratch/etc/group" || fail "fiscald not in dialout"
owner() { "${as_root[@]}" stat -c '%a %u %g' "$scratch/$1"; }
config=$scratch/etc/fiscald/fiscald.json
[ "$(owner etc/fiscald/fiscald.json)" = "640 0 $gid" ] ||
  fail "the configuration is $(owner etc/fiscald/fiscald.json)"
[ "$(owner var/lib/fiscald)" = "750 $uid $gid" ] || fail "/var/lib/fiscald is $(owner var/lib/fiscald)"
[ "$(readlink "$scratch/$unit_link")" = /usr/lib/systemd/system/fiscald.service ] ||
  fail "the unit is not enabled"
[ -f "$scratch/$helper_state" ] || fail "deb-systemd-helper keeps nothing of the unit"

# The unit: verified against a system's units (any message is a fault), its manual page
# the package's, and its exposure as systemd scores it kept low.
cp -rn /lib/systemd/system/. "$scratch/usr/lib/systemd/system/"
MANPATH=$scratch/usr/share/man systemd-analyze verify --root="$scratch" fiscald.service \
  >"$dir/verify" 2>&1 ||
  fail "systemd-analyze verify: $(cat "$dir/verify")"
[ ! -s "$dir/verify" ] || fail "systemd-analyze verify: $(cat "$dir/verify")"
unit=$scratch/usr/lib/systemd/system/fiscald.service
for line in Type=notify NotifyAccess=main WatchdogSec=30s User=fiscald SupplementaryGroups=dialout \
  NoNewPrivileges=yes ProtectSystem=strict StateDirectory=fiscald "ReadWritePaths=/var/lib/fiscald /run/lock" \
  Restart=on-failure "ExecStart=/usr/sbin/fiscald --config /etc/fiscald/fiscald.json"; do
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
# /var/lib/fiscald is the service's user's).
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

# The certificate script as installed, in a scratch folder: a shop's authority, then a
# box's certificate for its name and addresses, readable by the service's group only.
make_certificate=$scratch/usr/share/fiscald/make-certificate
certs=$dir/certs
group=$(id -gn)
"$make_certificate" ca "$certs/ca" --name "Test shop CA" >"$dir/ca.log" 2>&1 ||
  fail "make-certificate ca: $(cat "$dir/ca.log")"
box() {
  "$make_certificate" box --ca "$certs/ca" --out "$certs/tls" --group "$group" \
    till-1.shop.test 192.0.2.10 fd00::10 >"$dir/box.log" 2>&1 ||
    fail "make-certificate box: $(cat "$dir/box.log")"
}
box
crt=$certs/tls/fiscald.crt
key=$certs/tls/fiscald.key
modes() { stat -c '%a %G' "$@" | tr '\n' ' '; }
[ "$(modes "$certs/ca" "$certs/ca/ca.key" "$certs/tls" "$key" "$crt")" = \
  "700 $group 600 $group 750 $group 640 $group 644 $group " ] ||
  fail "modes: $(modes "$certs/ca" "$certs/ca/ca.key" "$certs/tls" "$key" "$crt")"
san=$(openssl x509 -in "$crt" -noout -ext subjectAltName | tail -n +2 | tr -d ' ')
[ "$san" = "DNS:till-1.shop.test,IPAddress:192.0.2.10,IPAddress:FD00:0:0:0:0:0:0:10" ] ||
  fail "subjectAltName: $san"
[ "$(openssl pkey -in "$key" -pubout)" = "$(openssl x509 -in "$crt" -noout -pubkey)" ] ||
  fail "the key is not the certificate's"
# Checked as a TLS client checks a server: by the authority, for the name or address it
# asked for; a name, an address or an authority of another is refused.
"$make_certificate" ca "$certs/other" >/dev/null 2>&1 || fail "make-certificate ca (another)"
while read -r ca check expected; do
  if openssl verify -x509_strict -purpose sslserver -CAfile "$certs/$ca/ca.crt" \
    ${check:+"${check%=*}" "${check#*=}"} "$crt" >"$dir/verify.log" 2>&1; then
    got=trusted
  else
    got=refused
  fi
  [ "$got" = "$expected" ] || fail "verify by $ca $check: $got, not $expected: $(cat "$dir/verify.log")"
done <<'CASES'
ca -verify_hostname=till-1.shop.test trusted
ca -verify_ip=192.0.2.10 trusted
ca -verify_ip=fd00::10 trusted
ca -verify_hostname=till-2.shop.test refused
ca -verify_ip=192.0.2.11 refused
other -verify_hostname=till-1.shop.test refused
CASES
# Valid 397 days: still valid in 396, no longer in 398.
openssl x509 -in "$crt" -noout -checkend $((396 * 86400)) >/dev/null ||
  fail "the certificate ends before 396 days"
if openssl x509 -in "$crt" -noout -checkend $((398 * 86400)) >/dev/null; then
  fail "the certificate runs past 397 days: $(openssl x509 -in "$crt" -noout -enddate)"
fi
# The authority is made once; a box's certificate made again is a new key and serial.
ca_key=$(md5sum <"$certs/ca/ca.key")
if "$make_certificate" ca "$certs/ca" >"$dir/ca-again.log" 2>&1; then
  fail "make-certificate ca made a second authority over the first"
fi
[ "$(md5sum <"$certs/ca/ca.key")" = "$ca_key" ] || fail "the authority's key changed"
serial=$(openssl x509 -in "$crt" -noout -serial)
box_key=$(md5sum <"$key")
box
[ "$(openssl x509 -in "$crt" -noout -serial)" != "$serial" ] && [ "$(md5sum <"$key")" != "$box_key" ] ||
  fail "a renewal kept the serial or the key"
[ "$(modes "$key" "$crt")" = "640 $group 644 $group " ] || fail "renewed: $(modes "$key" "$crt")"
openssl verify -CAfile "$certs/ca/ca.crt" "$crt" >/dev/null || fail "the renewal is not trusted"

# Upgraded, removed and installed again: each row an action, then whether the unit is
# enabled after it. An upgrade keeps the admin's choice; a removal disables the unit; a
# new install enables it again, unless the admin had disabled it before the removal.
echo "the service's journal" >"$scratch/var/lib/fiscald/journal.db"
unit_state() { if [ -L "$scratch/$unit_link" ]; then echo enabled; else echo disabled; fi; }
while read -r action expected _; do
  case $action in
  install) "${dpkg_root[@]}" -i "$deb" ;;
  remove) "${dpkg_root[@]}" -r fiscald ;;
  disable | enable) "${as_root[@]}" systemctl --root="$scratch" "$action" fiscald.service ;;
  esac >"$dir/step.log" 2>&1 || fail "$action: $(cat "$dir/step.log")"
  [ "$(unit_state)" = "$expected" ] || fail "after $action the unit is $(unit_state), not $expected"
done <<'STEPS'
install  enabled   an upgrade of an enabled unit
disable  disabled  the admin's choice
install  disabled  kept by an upgrade
remove   disabled
install  disabled  and by a removal and a new install
enable   enabled
remove   disabled  a removal disables the unit
install  enabled   a new install enables it again
disable  disabled
remove   disabled  which deb-systemd-helper keeps until the purge
STEPS
[ -f "$scratch/$helper_state" ] || fail "deb-systemd-helper forgot a unit the admin disabled"
[ ! -e "$scratch/usr/sbin/fiscald" ] || fail "the removal left /usr/sbin/fiscald"
[ -f "$config" ] || fail "the removal took the configuration (a conffile, kept until the purge)"
[ "$(owner var/lib/fiscald)" = "750 $uid $gid" ] ||
  fail "upgraded and removed, /var/lib/fiscald is $(owner var/lib/fiscald)"

# Purged: the configuration and what deb-systemd-helper kept go; the user, its group and
# the journal stay, and the purge says where the journal is.
"${dpkg_root[@]}" -P fiscald >"$dir/purge.log" 2>&1 || fail "dpkg -P: $(cat "$dir/purge.log")"
for f in usr/sbin/fiscald usr/bin/fiscal etc/fiscald/fiscald.json "$unit_link" "$helper_state"; do
  [ ! -e "$scratch/$f" ] || fail "$f is left after the purge"
done
grep -q '^fiscald:' "$scratch/etc/passwd" || fail "the purge removed the user"
[ -f "$scratch/var/lib/fiscald/journal.db" ] || fail "the purge removed the journal"
grep -q '/var/lib/fiscald is kept.*journal' "$dir/purge.log" ||
  fail "the purge does not say the journal is kept: $(cat "$dir/purge.log")"
echo "package: built hardened, linted, checked, installed in a scratch root, run, its" \
  "certificates made, upgraded, removed, purged"
