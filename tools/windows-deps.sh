#!/usr/bin/env bash
# Builds the receipt service's libraries for Windows from Debian's own source packages:
# libmicrohttpd (the HTTP engine) and SQLite (the journal), for 64-bit Windows with
# Debian's mingw-w64, as static libraries that fiscald.exe links in (the service is
# 64-bit only: its amounts need 128-bit integers, which 32-bit mingw-w64 has not).
#
#   tools/windows-deps.sh            builds what is missing, prints each pinned version
#
# The sources come through a private apt configuration under build/windows-deps/apt (its
# own sources.list with deb-src lines for this machine's Debian release, its own state and
# cache folders), so the machine's own apt sources stay as they are; apt checks the
# archive's signature against Debian's keyring and dpkg-source the package's own. The
# versions are pinned below. A second run finds the installed libraries and rebuilds
# nothing. nlohmann-json is header-only: its headers from Debian's nlohmann-json3-dev
# are copied beside the libraries, so that the cross build sees none of this machine's
# other headers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/windows-deps

# The pinned source packages (bookworm's).
mhd_package=libmicrohttpd
mhd_version=0.9.75-6
sqlite_package=sqlite3
sqlite_version=3.40.1-2+deb12u2

declare -A host=([win64]=x86_64-w64-mingw32)

# ---- the sources, through a private apt configuration ----
fetch_sources() {
  local apt=$work/apt release
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/etc/preferences.d" \
    "$apt/etc/sources.list.d" "$work/src"
  cat >"$apt/etc/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $release main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $release-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security $release-security main
SOURCES
  local options=(-o "Dir::Etc::sourcelist=$apt/etc/sources.list"
    -o "Dir::Etc::sourceparts=$apt/etc/sources.list.d"
    -o "Dir::Etc::preferencesparts=$apt/etc/preferences.d"
    -o "Dir::State=$apt/state" -o "Dir::Cache=$apt/cache"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
  apt-get "${options[@]}" -q update
  (cd "$work/src" &&
    apt-get "${options[@]}" -q source --only-source "$mhd_package=$mhd_version" \
      "$sqlite_package=$sqlite_version")
}

mhd_source() { echo "$work/src/$mhd_package-${mhd_version%-*}"; }
sqlite_source() { echo "$work/src/$sqlite_package-${sqlite_version%-*}"; }

# ---- one Windows build of both ----
build_for() {
  local bits=$1 triple=${host[$1]} prefix=$work/$1
  local stamp=$prefix/.built-$mhd_version-$sqlite_version
  [ -f "$stamp" ] && return 0
  rm -rf "$prefix" "$work/obj-$bits"
  mkdir -p "$prefix/lib" "$prefix/include" "$work/obj-$bits"

  echo "== libmicrohttpd $mhd_version for $bits"
  mkdir -p "$work/obj-$bits/mhd"
  (cd "$work/obj-$bits/mhd" &&
    "$(mhd_source)/configure" -q --host="$triple" --prefix="$prefix" --disable-https \
      --enable-static --disable-shared --disable-doc --disable-examples --disable-curl \
      --without-gnutls >configure.log 2>&1 &&
    make -j"$(nproc)" -C src/microhttpd >make.log 2>&1 &&
    make -C src/microhttpd install >>make.log 2>&1 &&
    make -C src/include install >>make.log 2>&1) || {
    echo "libmicrohttpd did not build for $bits: see $work/obj-$bits/mhd/*.log" >&2
    return 1
  }

  # SQLite: the amalgamation made from Debian's source tree, compiled as one file with the
  # options Debian's own build gives it.
  echo "== sqlite3 $sqlite_version for $bits"
  local s=$work/obj-$bits/sqlite
  mkdir -p "$s"
  (cd "$s" && "$(sqlite_source)/configure" -q >configure.log 2>&1 &&
    make sqlite3.c >make.log 2>&1 &&
    "$triple-gcc" -O2 -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 \
      -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_UNLOCK_NOTIFY \
      -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_OMIT_LOAD_EXTENSION >>make.log 2>&1 &&
    "$triple-ar" rcs "$prefix/lib/libsqlite3.a" sqlite3.o &&
    cp sqlite3.h sqlite3ext.h "$prefix/include/") || {
    echo "sqlite3 did not build for $bits: see $s/*.log" >&2
    return 1
  }
  printf 'libmicrohttpd %s\nsqlite3 %s\n' "$mhd_version" "$sqlite_version" >"$prefix/VERSIONS"
  touch "$stamp"
}

if [ ! -f "$(mhd_source)/configure" ] || [ ! -f "$(sqlite_source)/configure" ]; then
  fetch_sources
fi
for bits in win64; do build_for "$bits"; done
# The JSON headers, for every Windows build (fiscal.exe's submit too).
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
if ! cmp -s /usr/include/nlohmann/json.hpp "$work/include/nlohmann/json.hpp"; then
  rm -rf "$work/include/nlohmann"
  mkdir -p "$work/include"
  cp -r /usr/include/nlohmann "$work/include/"
fi
echo "Windows libraries from Debian's sources: libmicrohttpd $mhd_version, sqlite3 $sqlite_version;" \
  "headers of nlohmann-json3-dev $json_version"
