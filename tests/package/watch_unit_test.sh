#!/usr/bin/env bash
# The system unit vellum-watch.service (dist/systemd/), as `cmake --install`
# puts it into a prefix: `systemd-analyze verify` takes it without a word,
# it runs the installed vellum's watch as a notify service with a watchdog,
# reloads by SIGHUP, and keeps no capability beyond CAP_SYS_ADMIN and
# CAP_DAC_READ_SEARCH. (What the command tells the service manager is
# tested by tests/command/test_watch.py.) Run by CTest (tests/package/).
# Exits 77 (skipped) when systemd-analyze is not installed or cannot start.
set -euo pipefail

build_dir="" cmake=cmake
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2 ;;
    --cmake) cmake=$2 ;;
    *) echo "watch_unit_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian's systemd package has it)"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-watch-unit-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
unit=$prefix/lib/systemd/system/vellum-watch.service
[ -f "$unit" ] || { echo "FAIL: vellum-watch.service is not installed in lib/systemd/system"; exit 1; }

man_check=(--man=no)
if [ -e "$prefix/share/man/man1/vellum.1.gz" ]; then
  export MANPATH=$prefix/share/man
  man_check=()
fi
if systemd-analyze verify "${man_check[@]}" "$unit" >"$work/verify" 2>&1 && [ ! -s "$work/verify" ]; then
  echo "ok: systemd-analyze verify"
elif grep -q "Failed to initialize manager" "$work/verify"; then
  echo "SKIP: systemd-analyze cannot start its manager here: $(cat "$work/verify")"
  exit 77
else
  fail "systemd-analyze verify: $(cat "$work/verify")"
fi

setting() { sed -n "s/^$1=//p" "$unit"; }
expect() {  # expect NAME VALUE
  if [ "$(setting "$1")" = "$2" ]; then echo "ok: $1=$2"; else fail "$1=$(setting "$1"), not $2"; fi
}
expect Type notify
expect NotifyAccess main
expect ExecReload '/bin/kill -HUP $MAINPID'
expect CapabilityBoundingSet 'CAP_SYS_ADMIN CAP_DAC_READ_SEARCH'
[ -n "$(setting WatchdogSec)" ] && echo "ok: a watchdog" || fail "no WatchdogSec"
case $(setting ExecStart) in
  "$prefix/bin/vellum "*" watch "*) echo "ok: ExecStart=$(setting ExecStart)" ;;
  *) fail "ExecStart=$(setting ExecStart) does not run $prefix/bin/vellum watch" ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the watch unit verifies and asks for what the watcher needs alone"
