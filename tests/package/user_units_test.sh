#!/usr/bin/env bash
# The systemd user units (dist/systemd/), as `cmake --install` puts them
# into a prefix: `systemd-analyze --user verify` takes both without a word
# (their settings, the installed vellum their service runs, the manual page
# they name), and the service's command, run as the unit would run it on a
# home with planted threats, finds them, and with a Wine prefix
# ($WINEPREFIX) scans that prefix whole too. Run by CTest (tests/package/).
# Exits 77 (skipped) when systemd-analyze is not installed.
set -euo pipefail

build_dir="" cmake=cmake
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2 ;;
    --cmake) cmake=$2 ;;
    *) echo "user_units_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
source "$(dirname "$0")/sample_threats.sh"

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian's systemd package has it)"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-units-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
units=$prefix/lib/systemd/user
for unit in vellum-scan.service vellum-scan.timer; do
  [ -f "$units/$unit" ] || { echo "FAIL: $unit is not installed in lib/systemd/user"; exit 1; }
done

# A user manager's setting without one: its runtime folder.
mkdir -m 700 "$work/runtime"
man_check=()
if [ -e "$prefix/share/man/man1/vellum.1.gz" ]; then
  export MANPATH=$prefix/share/man
else
  echo "note: no manual pages were made (no help2man): Documentation= is not checked"
  man_check=(--man=no)
fi
if XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "${man_check[@]}" \
     "$units/vellum-scan.service" "$units/vellum-scan.timer" >"$work/verify" 2>&1 &&
   [ ! -s "$work/verify" ]; then
  echo "ok: systemd-analyze --user verify"
elif grep -q "Failed to initialize manager" "$work/verify"; then
  # Said of the machine, before any unit is read: some containers.
  echo "SKIP: systemd-analyze cannot start its manager here: $(cat "$work/verify")"
  exit 77
else
  fail "systemd-analyze --user verify: $(cat "$work/verify")"
fi

# The service runs the installed vellum on the home folder (%h).
exec_start=$(sed -n 's/^ExecStart=//p' "$units/vellum-scan.service")
case $exec_start in
  "$prefix/bin/vellum "*%h*) echo "ok: ExecStart=$exec_start" ;;
  *) fail "ExecStart=$exec_start does not run $prefix/bin/vellum on %h" ;;
esac
home=$work/home
plant_sample_threats "$home"
command=${exec_start//%h/$home}
set +e
# shellcheck disable=SC2086
env -i HOME="$home" PATH=/usr/bin:/bin $command >"$work/scan.out" 2>"$work/scan.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "the service's command exited $status, not 1 (found): $(cat "$work/scan.err")"
wrong=$(check_sample_detections "$work/scan.out" "$home")
[ -z "$wrong" ] && echo "ok: the service's command finds the planted threats" || fail "$wrong"

# With a Wine prefix ($WINEPREFIX, here outside the home), the same command
# scans it whole too: a threat in its drive_c, one in the folder its user's
# Downloads links to (outside both), and a start-up value of its registry.
wine_prefix=$work/wine-prefix
linked=$work/linked-downloads
mkdir -p "$wine_prefix/drive_c/users/me" "$wine_prefix/drive_c/SAMPLES" "$linked"
ln -s "$linked" "$wine_prefix/drive_c/users/me/Downloads"
printf 'vellum sample threat 1\n' > "$wine_prefix/drive_c/SAMPLES/VELLUM-TEST-THREAT.EXE"
cp "$home/Downloads/setup-helper.exe" "$linked/planted.exe"
printf '%s\n' 'WINE REGISTRY Version 2' ';; All keys relative to \\Machine' '' '#arch=win32' '' \
  '[Software\\Microsoft\\Windows\\CurrentVersion\\Run] 1700000000' \
  '"VellumSampleAdware"="C:\\vellum-sample.exe"' > "$wine_prefix/system.reg"
set +e
# shellcheck disable=SC2086
env -i HOME="$home" PATH=/usr/bin:/bin WINEPREFIX="$wine_prefix" $command \
  >"$work/prefix-scan.out" 2>"$work/prefix-scan.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "with a Wine prefix the service's command exited $status, not 1: $(cat "$work/prefix-scan.err")"
for expected in "file-rule $wine_prefix/drive_c/SAMPLES/VELLUM-TEST-THREAT.EXE" \
                "file-digest $linked/planted.exe" \
                "startup-value HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run (value VellumSampleAdware)" \
                "file-digest $home/Downloads/setup-helper.exe"; do
  if grep -qF -- " $expected [" "$work/prefix-scan.out"; then
    echo "ok: with a Wine prefix: $expected"
  else
    fail "with a Wine prefix the scan did not find $expected: $(cat "$work/prefix-scan.out")"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the user units verify and their scan works"
