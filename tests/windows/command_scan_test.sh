#!/usr/bin/env bash
# vellum.exe end to end under Wine: the sample definitions compiled by the
# cross-built vellum-defs.exe, a scan of a tree with the sample threat
# (exit code 1, the threat file and its threat named), a scan of a clean
# tree (exit code 0), and a first run from a program folder without
# definitions (the bundled ones are copied beside the program). Run by CTest (tests/windows/CMakeLists.txt):
#   command_scan_test.sh WINE VELLUM_EXE VELLUM_DEFS_EXE SAMPLE_DEFS
set -uo pipefail

if [ $# -ne 4 ]; then
  echo "usage: command_scan_test.sh WINE VELLUM_EXE VELLUM_DEFS_EXE SAMPLE_DEFS" >&2
  exit 2
fi
wine=$1 vellum=$2 defs_tool=$3 sample=$4
if [ -z "$wine" ] || ! command -v "$wine" >/dev/null; then
  echo "FAIL: wine is not installed"
  exit 1
fi
winepath=$(dirname "$(command -v "$wine")")/winepath
command -v "$winepath" >/dev/null || winepath=winepath
export WINEDEBUG=${WINEDEBUG:--all}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
windows_path() { "$winepath" -w "$1" 2>/dev/null | tr -d '\r'; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-wine-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/defs" "$work/tree/SAMPLES" "$work/tree/Documents" "$work/clean/Documents"

# The definitions, compiled on Windows.
"$wine" "$defs_tool" compile "$(windows_path "$sample")" -o "$(windows_path "$work/defs")\\Vod.DAT" \
  >"$work/compile.out" 2>&1
status=$?
if [ $status -ne 0 ] || [ ! -s "$work/defs/Vod.DAT" ]; then
  cat "$work/compile.out"
  echo "FAIL: vellum-defs.exe compile exited with $status"
  exit 1
fi
pass "vellum-defs.exe compiled the sample definitions"

# The sample threat: VELLUM-TEST-THREAT.EXE in a folder named SAMPLES, 23
# bytes; beside it ordinary files.
printf 'vellum sample threat 1\n' >"$work/tree/SAMPLES/VELLUM-TEST-THREAT.EXE"
printf 'shopping list\n' >"$work/tree/Documents/notes.txt"
printf 'shopping list\n' >"$work/clean/Documents/notes.txt"
printf 'vellum sample threat 1\n' >"$work/clean/Documents/VELLUM-TEST-THREAT.EXE"  # not in SAMPLES

defs=$(windows_path "$work/defs")
"$wine" "$vellum" --defs "$defs" scan "$(windows_path "$work/tree")" >"$work/scan.out" 2>"$work/scan.err"
status=$?
output=$(tr -d '\r' <"$work/scan.out")
if [ $status -eq 1 ]; then pass "a scan of the planted tree exits with 1"
else fail "a scan of the planted tree exits with $status, not 1"; fi
if grep -qF 'SAMPLES\VELLUM-TEST-THREAT.EXE' <<<"$output"; then pass "the output names the threat file"
else fail "the output does not name SAMPLES\\VELLUM-TEST-THREAT.EXE"; fi
if grep -qF 'Vellum.Sample.Adware' <<<"$output"; then pass "the output names Vellum.Sample.Adware"
else fail "the output does not name Vellum.Sample.Adware"; fi
if [ $failures -gt 0 ]; then
  echo "--- output:"; echo "$output"; echo "--- errors:"; tr -d '\r' <"$work/scan.err"
fi

"$wine" "$vellum" --defs "$defs" scan "$(windows_path "$work/clean")" >"$work/clean.out" 2>"$work/clean.err"
status=$?
if [ $status -eq 0 ]; then pass "a scan of a clean tree exits with 0"
else
  fail "a scan of a clean tree exits with $status, not 0"
  tr -d '\r' <"$work/clean.out"; tr -d '\r' <"$work/clean.err"
fi

# The first run on Windows: the data folder is the program's folder, and a
# program folder without definitions gets the bundled ones from sample-data.
mkdir -p "$work/program/sample-data"
cp "$vellum" "$(dirname "$vellum")/vellum.dll" "$work/program/"
cp "$work/defs/Vod.DAT" "$work/program/sample-data/Vod.DAT"
"$wine" "$work/program/$(basename "$vellum")" scan "$(windows_path "$work/tree")" \
  >"$work/first.out" 2>"$work/first.err"
status=$?
if [ $status -eq 1 ] && [ -s "$work/program/Vod.DAT" ] &&
   grep -qF 'copied the bundled sample definitions' "$work/first.err"; then
  pass "a first run copies the bundled definitions beside the program and finds the threat"
else
  fail "a first run from a program folder without definitions exits with $status"
  tr -d '\r' <"$work/first.out"; tr -d '\r' <"$work/first.err"
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "vellum.exe scans under Wine"
