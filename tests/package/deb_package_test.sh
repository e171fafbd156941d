#!/usr/bin/env bash
# The Debian package, as a machine's administrator and its users meet it:
# builds the .deb of a build tree with cpack, installs it with
# `apt-get install ./vellum_*.deb`, checks what it put on the machine
# (a user's `vellum scan ~` with the installed defaults finds planted
# threats; the publisher's key the package was built with, a test key of its
# own, is listed by `vellum keys` and trusted by `vellum update`; the manual page, the completion and the units are where their
# tools look; a host builds against the installed library), then removes it
# with `apt-get remove --purge` and checks that no file of it is left.
#
#   tests/package/deb_package_test.sh --build-dir build/native
#
# It changes the machine, so it runs as root (or through sudo, as
# scripts/test-all.sh installs packages) and only when vellum is not
# installed already, and no file of the package exists beforehand: it never
# replaces or removes anything it did not install. Whatever fails, the exit
# trap removes the package it installed and its temporary folder.
set -euo pipefail

build_dir=""
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2 ;;
    *) echo "deb_package_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -f "$build_dir/CPackConfig.cmake" ] || {
  echo "usage: deb_package_test.sh --build-dir BUILD (a configured Linux build tree)" >&2; exit 2; }
build_dir=$(realpath "$build_dir")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/sample_threats.sh"
source "$here/test_mirror.sh"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
apt_get() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -q -y -o DPkg::Lock::Timeout=300 "$@"
}
package_status() { dpkg-query -W -f '${db:Status-Status}' vellum 2>/dev/null || true; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-deb-XXXXXX")
installed_by_us=""
server_pid=""
# The build tree's own VELLUM_RELEASE_KEY, put back after the package is made.
previous_key=$(sed -n 's/^VELLUM_RELEASE_KEY:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
key_set=""
restore_key() {
  if [ -n "$key_set" ]; then
    cmake "-DVELLUM_RELEASE_KEY=$previous_key" "$build_dir" >/dev/null 2>&1 ||
      echo "WARNING: VELLUM_RELEASE_KEY of $build_dir is not put back to '$previous_key'"
    key_set=""
  fi
}
cleanup() {
  if [ -n "$installed_by_us" ] && [ -n "$(package_status)" ] &&
     [ "$(package_status)" != not-installed ]; then
    echo "cleaning up: removing the vellum package this test installed"
    apt_get remove --purge vellum >/dev/null 2>&1 || echo "WARNING: apt-get remove --purge vellum failed"
  fi
  restore_key
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Ended from outside: the same clean-up.
trap 'exit 130' INT TERM HUP
# apt reads the .deb as its own user, the scan runs as an ordinary user.
chmod 755 "$work"

status=$(package_status)
if [ -n "$status" ] && [ "$status" != not-installed ]; then
  echo "FAIL: the vellum package is on this machine already ($status): this test leaves it alone"
  exit 1
fi

# The package is built with a publisher's key of the test's own
# (-DVELLUM_RELEASE_KEY); the build tree's setting is put back after cpack.
command -v minisign >/dev/null || { echo "FAIL: minisign is needed for the publisher's key"; exit 1; }
minisign -G -W -p "$work/test-publisher.pub" -s "$work/test-publisher.key" >/dev/null
key_id=$(sed -n '1s/.* //p' "$work/test-publisher.pub")
key_set=yes
cmake "-DVELLUM_RELEASE_KEY=$work/test-publisher.pub" "$build_dir" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"; restore_key; echo "FAIL: cmake -DVELLUM_RELEASE_KEY"; exit 1; }

echo "== cpack -G DEB"
cpack -G DEB -B "$work/package" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; restore_key; echo "FAIL: cpack"; exit 1; }
restore_key
debs=("$work"/package/vellum_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made no single vellum_*.deb"; exit 1; }
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package has no Depends"
# The SHA digests come from libcrypto: the package that holds it is a Depends.
crypto=$(sed -n 's/^OPENSSL_CRYPTO_LIBRARY:FILEPATH=//p' "$build_dir/CMakeCache.txt")
crypto=$(readlink -f "$crypto")
crypto_package=$(dpkg-query -S "$crypto" 2>/dev/null | sed -n '1s/[:,].*//p')
[ -n "$crypto_package" ] || fail "no Debian package holds libcrypto ($crypto)"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -Eq "^ *$crypto_package( |$)" ||
  fail "the package does not depend on $crypto_package, which holds libcrypto"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package has no Maintainer"

# The package's paths, and which of them the machine has beforehand: a
# folder may be there (/usr/bin), anything else must not.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/paths"
: >"$work/there-before"
while IFS= read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    echo "$path" >>"$work/there-before"
  elif [ -e "$path" ] || [ -L "$path" ]; then
    echo "FAIL: $path is on this machine already: installing the package would replace it"
    exit 1
  fi
done <"$work/paths"
for file in /usr/bin/vellum /usr/bin/vellum-defs /usr/share/vellum/Vod.DAT \
            /usr/share/man/man1/vellum.1.gz /usr/share/man/man1/vellum-defs.1.gz \
            /usr/share/bash-completion/completions/vellum \
            /usr/lib/systemd/user/vellum-scan.service /usr/lib/systemd/user/vellum-scan.timer \
            /usr/lib/systemd/user/vellum-update.service /usr/lib/systemd/user/vellum-update.timer \
            /usr/lib/systemd/system/vellum-scan.service /usr/lib/systemd/system/vellum-scan.timer \
            /usr/lib/systemd/system/vellum-update.service /usr/lib/systemd/system/vellum-update.timer \
            /usr/include/vellum/vellum.h /usr/lib/pkgconfig/vellum.pc \
            /usr/share/vellum/keys/test-publisher.pub; do
  grep -qx "$file" "$work/paths" || fail "the package does not hold $file"
done

echo "== apt-get install $deb"
installed_by_us=yes
apt_get install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: apt-get install"; exit 1; }
[ "$(package_status)" = installed ] && pass "vellum $version is installed" || fail "dpkg says: $(package_status)"
dpkg -L vellum | grep -vx "/\." | sort >"$work/listed"

answer=$(/usr/bin/vellum --version 2>&1) || true
[ "$answer" = "vellum $version" ] && pass "vellum --version: $answer" || fail "vellum --version: '$answer'"

# A user's first scan: no data folder yet, nothing but HOME and PATH set.
home=$work/home
mkdir "$home"
plant_sample_threats "$home"
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chown -R nobody "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
set +e
"${as_user[@]}" env -i HOME="$home" PATH=/usr/bin:/bin bash -c 'cd ~ && vellum scan ~' \
  >"$work/scan.out" 2>"$work/scan.err"
scan_status=$?
set -e
cat "$work/scan.out"
if [ "$scan_status" -eq 1 ]; then
  pass "vellum scan ~ exits 1 (found)${as_user:+, as the user nobody}"
else
  fail "vellum scan ~ exited $scan_status: $(cat "$work/scan.err")"
fi
wrong=$(check_sample_detections "$work/scan.out" "$home")
[ -z "$wrong" ] && pass "the scan finds the planted threats and only them" || fail "$wrong"
if cmp -s "$home/.local/share/vellum/Vod.DAT" /usr/share/vellum/Vod.DAT; then
  pass "the first run copied /usr/share/vellum/Vod.DAT into ~/.local/share/vellum"
else
  fail "~/.local/share/vellum/Vod.DAT is not the installed sample definitions"
fi

# The packaged key: the user's vellum keys lists it, and vellum update
# trusts a release it signed, from a mirror on a local web server.
keys=$("${as_user[@]}" env -i HOME="$home" PATH=/usr/bin:/bin vellum keys 2>&1) || true
if [[ $keys == "$key_id  "*"  (/usr/share/vellum/keys/test-publisher.pub)" ]]; then
  pass "vellum keys lists the packaged key $key_id"
else
  fail "vellum keys does not list the packaged key $key_id: $keys"
fi
repo=$work/repo
mkdir -m 755 "$repo"
sed 's/^version = .*/version = 2026.01.0002/' "$here/../../data/sample.defs" >"$work/release.defs"
/usr/bin/vellum-defs compile "$work/release.defs" -o "$work/release.dat" >/dev/null
/usr/bin/vellum-defs publish "$repo" "$work/release.dat" --key "$work/test-publisher.key" \
  >"$work/publish.log" 2>&1 || fail "vellum-defs publish: $(cat "$work/publish.log")"
chmod -R a+rX "$repo"
start_test_mirror "$repo" "$work/server.log"
if [ -z "$port" ]; then
  fail "the test mirror did not start: $(cat "$work/server.log")"
else
  set +e
  "${as_user[@]}" env -i HOME="$home" PATH=/usr/bin:/bin vellum update \
    --from "http://127.0.0.1:$port/" >"$work/update.out" 2>"$work/update.err"
  update_status=$?
  set -e
  if [ "$update_status" -eq 0 ] && grep -q " to 2026.01.0002: " "$work/update.out"; then
    pass "vellum update installs a release signed by the packaged key"
  else
    fail "vellum update exited $update_status: $(cat "$work/update.out" "$work/update.err")"
  fi
fi
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=""

# Where the tools around it look.
if command -v man >/dev/null; then
  found=$(man -w vellum 2>&1) || true
  [ "$found" = /usr/share/man/man1/vellum.1.gz ] && pass "man -w vellum: $found" || fail "man -w vellum: $found"
fi
if [ -r /usr/share/bash-completion/bash_completion ]; then
  loaded=$(bash --norc -c 'source /usr/share/bash-completion/bash_completion
    __load_completion vellum; complete -p vellum' 2>&1) || true
  [ "$loaded" = "complete -F _vellum vellum" ] && pass "bash-completion loads the completion of vellum" \
    || fail "bash-completion for vellum: $loaded"
fi
if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$work/runtime"
  if XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify \
       /usr/lib/systemd/user/vellum-scan.service /usr/lib/systemd/user/vellum-scan.timer \
       /usr/lib/systemd/user/vellum-update.service /usr/lib/systemd/user/vellum-update.timer \
       >"$work/verify" 2>&1 && [ ! -s "$work/verify" ]; then
    pass "systemd-analyze --user verify of the installed units"
  elif grep -q "Failed to initialize manager" "$work/verify"; then
    echo "note: systemd-analyze cannot start its manager here: the units are not verified"
  else
    fail "systemd-analyze --user verify: $(cat "$work/verify")"
  fi
  if systemd-analyze verify \
       /usr/lib/systemd/system/vellum-scan.service /usr/lib/systemd/system/vellum-scan.timer \
       /usr/lib/systemd/system/vellum-update.service /usr/lib/systemd/system/vellum-update.timer \
       >"$work/verify-system" 2>&1 && [ ! -s "$work/verify-system" ]; then
    pass "systemd-analyze verify of the installed system units"
  elif grep -q "Failed to initialize manager" "$work/verify-system"; then
    echo "note: systemd-analyze cannot start a system manager here: the system units are not verified"
  else
    fail "systemd-analyze verify of the system units: $(cat "$work/verify-system")"
  fi
fi
if command -v cc >/dev/null && command -v pkg-config >/dev/null; then
  # shellcheck disable=SC2046
  if cc -o "$work/host" "$here/package_host.c" $(pkg-config --cflags --libs vellum) 2>"$work/cc.log"; then
    mkdir "$work/data" && cp /usr/share/vellum/Vod.DAT "$work/data/"
    printed=$("$work/host" "$work/data" 2>&1) || true
    [[ $printed == "definitions version "* ]] && pass "a host built with pkg-config prints: $printed" \
      || fail "the host built against the package printed: $printed"
  else
    fail "a host does not build against the package: $(cat "$work/cc.log")"
  fi
fi

echo "== apt-get remove --purge vellum"
apt_get remove --purge vellum >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove --purge"; }
status=$(package_status)
if [ -z "$status" ] || [ "$status" = not-installed ]; then
  installed_by_us=""
  pass "vellum is removed"
else
  fail "after the removal dpkg says: $status"
fi
left=0
while IFS= read -r path; do
  grep -qx "$path" "$work/there-before" && continue
  if [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path is left after the removal"
    left=$((left + 1))
  fi
done < <(sort -u "$work/paths" "$work/listed")
[ "$left" -eq 0 ] && pass "no file or folder of the package is left ($(wc -l <"$work/listed") paths)"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package installs, scans and uninstalls cleanly"
