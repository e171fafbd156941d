#!/usr/bin/env bash
# The systemd user units (dist/systemd/), as `cmake --install` puts them
# into a prefix: `systemd-analyze --user verify` takes both without a word
# (their settings, the installed vellum their service runs, the manual page
# they name), and the service's command, run as the unit would run it on a
# home with planted threats, finds them. Run by CTest (tests/package/).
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

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the user units verify and their scan works"
