#!/usr/bin/env bash
# vellum.exe end to end under Wine: the sample definitions compiled by the
# cross-built vellum-defs.exe, a scan of a tree with the sample threat
# (exit code 1, the threat file and its threat named), a scan of a clean
# tree (exit code 0), a first run from a program folder without
# definitions (the bundled ones are copied beside the program), and the
# scan's filter through the DLL (exclusions, the size limit, one file system
# on a mounted tmpfs when this machine lets root mount one), a file list
# and standard input judged by digest; no journal on Windows; `update` and
# `feeds add` say they are not built there, and the DLL loads a local layer
# of imported indicators (Local.DAT) and leaves a damaged one out. Run by CTest (tests/windows/CMakeLists.txt):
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

# The filter: each case is a scan of the planted tree with options and the
# exit status it must give (1 the threat is found, 0 it is left out).
tree=$(windows_path "$work/tree")
set -f  # the patterns are the scan's, not the shell's
while IFS='|' read -r expected label options; do
  # shellcheck disable=SC2086 # the options are words
  "$wine" "$vellum" --defs "$defs" scan "$tree" $options >"$work/filter.out" 2>"$work/filter.err"
  status=$?
  if [ $status -eq "$expected" ]; then pass "$label"
  else
    fail "$label: exit status $status, not $expected"
    tr -d '\r' <"$work/filter.out"; tr -d '\r' <"$work/filter.err"
  fi
done <<'CASES'
0|--exclude-dir leaves out the folder of the threat|--exclude-dir SAMPLES
1|an --exclude-dir pattern keeps its letter case|--exclude-dir samples
0|--exclude leaves out the threat file by name|--exclude VELLUM-*.EXE
0|--exclude leaves out the threat file by its path below the folder|--exclude SAMPLES/VELLUM-?EST-THREAT.EXE
0|a backslash separates components in a Windows pattern|--exclude SAMPLES\VELLUM-TEST-THREAT.EXE
1|a path pattern does not match at another depth|--exclude Documents/VELLUM-TEST-THREAT.EXE
0|--max-filesize one byte below the threat's size leaves it out|--max-filesize 22
1|--max-filesize of exactly the threat's size keeps it|--max-filesize 23
1|--one-file-system keeps the folders of one volume|--one-file-system
CASES
set +f

# A file list naming the threat file, and the digest threat on standard
# input.
windows_path "$work/tree/SAMPLES/VELLUM-TEST-THREAT.EXE" >"$work/list.txt"
"$wine" "$vellum" --defs "$defs" scan --file-list "$(windows_path "$work/list.txt")" \
  >"$work/list.out" 2>"$work/list.err"
status=$?
if [ $status -eq 1 ] && grep -qF 'VELLUM-TEST-THREAT.EXE' "$work/list.out"; then
  pass "--file-list scans the listed file"
else
  fail "--file-list: exit status $status"; tr -d '\r' <"$work/list.out"; tr -d '\r' <"$work/list.err"
fi
# A path listed three times is judged once.
for copy in 1 2 3; do windows_path "$work/tree/SAMPLES/VELLUM-TEST-THREAT.EXE"; done >"$work/dup.txt"
"$wine" "$vellum" --defs "$defs" scan --file-list "$(windows_path "$work/dup.txt")" \
  >"$work/dup.out" 2>"$work/dup.err"
status=$?
if [ $status -eq 1 ] && [ "$(grep -c 'VELLUM-TEST-THREAT.EXE' "$work/dup.out")" -eq 1 ] &&
   grep -qF 'scanned 1 file' "$work/dup.out"; then
  pass "--file-list judges a path listed three times once"
else
  fail "--file-list with copies: exit status $status"; tr -d '\r' <"$work/dup.out"
fi
# The log in a folder reached through a link (a reparse point under Wine)
# is refused, and nothing is written where the link leads.
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere" "$work/linked"
"$wine" "$vellum" --defs "$defs" scan "$(windows_path "$work/tree")" \
  --log "$(windows_path "$work/linked")\\scan.log" >"$work/log.out" 2>"$work/log.err"
status=$?
if [ $status -eq 1 ] && grep -qF 'reached through a symbolic link or junction' "$work/log.err" &&
   [ ! -e "$work/elsewhere/scan.log" ]; then
  pass "--log refuses a folder reached through a link"
else
  fail "--log through a linked folder: exit status $status"; tr -d '\r' <"$work/log.err"
fi
printf 'vellum sample threat 3: a harmless test file. Its MD5 digest is listed in the sample definitions, so a scan finds it.\n' |
  "$wine" "$vellum" --defs "$defs" scan - >"$work/stdin.out" 2>"$work/stdin.err"
status=$?
if [ $status -eq 1 ] && grep -qF '(standard input)' "$work/stdin.out"; then
  pass "scan - finds the digest threat on standard input"
else
  fail "scan -: exit status $status"; tr -d '\r' <"$work/stdin.out"; tr -d '\r' <"$work/stdin.err"
fi

# One file system: a tmpfs mounted inside the tree is another volume.
mkdir -p "$work/mounted/inner"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1m tmpfs "$work/mounted/inner" 2>/dev/null; then
  mkdir -p "$work/mounted/inner/SAMPLES"
  printf 'vellum sample threat 1\n' >"$work/mounted/inner/SAMPLES/VELLUM-TEST-THREAT.EXE"
  "$wine" "$vellum" --defs "$defs" scan "$(windows_path "$work/mounted")" --one-file-system \
    >"$work/mount.out" 2>"$work/mount.err"
  one=$?
  "$wine" "$vellum" --defs "$defs" scan "$(windows_path "$work/mounted")" \
    >"$work/across.out" 2>"$work/across.err"
  across=$?
  umount "$work/mounted/inner"
  # Wine shows a mount point as a reparse point, which the walk never
  # enters: the tmpfs is left out with and without the option.
  if [ $one -eq 0 ] && [ $across -eq 0 ]; then
    pass "--one-file-system leaves out a mounted tmpfs"
  else
    fail "a mounted tmpfs: exit status $one with --one-file-system, $across without"
    tr -d '\r' <"$work/mount.out"; tr -d '\r' <"$work/mount.err"
  fi
else
  echo "skip: a tmpfs cannot be mounted here (--one-file-system across volumes)"
fi

# The Windows command has no journal: systemd's variables, which Wine
# passes on, leave the scan as it is; --journal says so in one line and the
# scan's result stands.
JOURNAL_STREAM=8:12345 INVOCATION_ID=0123456789abcdef "$wine" "$vellum" --defs "$defs" --quiet \
  scan "$(windows_path "$work/tree")" >"$work/journal.out" 2>"$work/journal.err"
status=$?
if [ $status -eq 1 ] && [ ! -s "$work/journal.err" ]; then
  pass "under systemd's variables the scan writes no journal and no error"
else
  fail "under systemd's variables: exit status $status"; tr -d '\r' <"$work/journal.err"
fi
"$wine" "$vellum" --defs "$defs" --quiet scan "$(windows_path "$work/tree")" --journal \
  >"$work/journal.out" 2>"$work/journal.err"
status=$?
if [ $status -eq 1 ] && grep -qF 'the journal cannot be reached (Windows has no journal)' "$work/journal.err" &&
   [ "$(wc -l <"$work/journal.err")" -eq 1 ]; then
  pass "--journal on Windows is one line and the result stands"
else
  fail "--journal on Windows: exit status $status"; tr -d '\r' <"$work/journal.err"
fi
# The update is Linux's: vellum.exe says it is not built there, and changes nothing.
"$wine" "$vellum" --defs "$defs" update --from http://127.0.0.1:9/ >"$work/update.out" 2>"$work/update.err"
status=$?
if [ $status -eq 2 ] && grep -q "update is not built into the Windows vellum.exe" "$work/update.err" &&
   [ ! -e "$work/defs/mirrors" ]; then
  pass "update is not built into vellum.exe"
else
  fail "vellum.exe update: exit status $status"
  tr -d '\r' <"$work/update.err"
fi

# The local layer of imported feeds: feeds add is Linux's, but a Local.DAT
# beside Vod.DAT (here imported and compiled by vellum-defs.exe) is loaded
# by the DLL, and a file its SHA-256 list names is found under any name.
mkdir -p "$work/feeddefs" "$work/feedtree/deep"
cp "$work/defs/Vod.DAT" "$work/feeddefs/Vod.DAT"
feeddefs=$(windows_path "$work/feeddefs")
printf 'an implant a lab lists by its SHA-256 digest\n%.0s' 1 2 3 4 >"$work/feedtree/deep/no-extension"
echo "$(sha256sum "$work/feedtree/deep/no-extension" | cut -d' ' -f1)  implant.bin" >"$work/lab.txt"
"$wine" "$vellum" --defs "$feeddefs" feeds add "$(windows_path "$work/lab.txt")" --name lab \
  >"$work/feeds.out" 2>"$work/feeds.err"
status=$?
if [ $status -eq 2 ] && grep -q "feeds add is not built into the Windows vellum.exe" "$work/feeds.err" &&
   [ ! -e "$work/feeddefs/Local.DAT" ] && [ ! -e "$work/feeddefs/feeds" ]; then
  pass "feeds add is not built into vellum.exe"
else
  fail "vellum.exe feeds add: exit status $status"; tr -d '\r' <"$work/feeds.err"
fi
"$wine" "$defs_tool" import "$(windows_path "$work/lab.txt")" -o "$(windows_path "$work/lab.defs")" \
  >/dev/null 2>&1 &&
  "$wine" "$defs_tool" compile "$(windows_path "$work/lab.defs")" -o "$feeddefs\\Local.DAT" >/dev/null 2>&1
"$wine" "$vellum" --defs "$feeddefs" --quiet scan "$(windows_path "$work/feedtree")" \
  >"$work/feedscan.out" 2>"$work/feedscan.err"
status=$?
if [ $status -eq 1 ] && tr -d '\r' <"$work/feedscan.out" | grep -q "no-extension \[implant.bin\]"; then
  pass "the DLL loads the local layer: a file its SHA-256 list names is found"
else
  fail "vellum.exe scan with a local layer: exit status $status"
  tr -d '\r' <"$work/feedscan.out"; tr -d '\r' <"$work/feedscan.err"
fi
# A damaged layer is left out with one error; the publisher's definitions load.
printf 'cut' >>"$work/feeddefs/Local.DAT"
"$wine" "$vellum" --defs "$feeddefs" --quiet scan "$(windows_path "$work/feedtree")" \
  >"$work/feedscan.out" 2>"$work/feedscan.err"
status=$?
if [ $status -eq 2 ] && grep -q "Local.DAT is damaged: the imported feeds were left out" "$work/feedscan.err" &&
   tr -d '\r' <"$work/feedscan.out" | grep -q "no detections"; then
  pass "a damaged local layer is left out and the scan runs"
else
  fail "vellum.exe scan with a damaged local layer: exit status $status"
  tr -d '\r' <"$work/feedscan.out"; tr -d '\r' <"$work/feedscan.err"
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "vellum.exe scans under Wine"
