#!/usr/bin/env bash
# The vellum command's fixed cost: what a scan costs beyond starting the
# program, when it has next to nothing to scan. In one run, over a fresh
# data folder holding the bundled sample definitions:
#   - `vellum version` (starts, answers, ends: no engine);
#   - `vellum scan FILE` of one small file (200 bytes, digested);
#   - `vellum scan DIR` of an empty folder.
# Prints the median of each (ROUNDS runs, after one run of each to warm the
# caches) and the ratios
#   scan of one small file / version      target <= 2
#   scan of an empty folder / version     target <= 2
# Then runs one scan of a small tree (60 files, three planted threats)
# under `strace -f` and prints the longest sleep that any thread of it asked
# for (target: below 20 ms); fails when it is 20 ms or more, when a scan
# does not find what it should, or when a run fails.
#
# Usage: bench/command_bench.sh [BUILD_DIR]
#   BUILD_DIR  a build of the vellum command (default build/native beside
#              this script; configured as Release and built when its
#              tools/vellum is missing)
# Environment: ROUNDS (runs of each measurement, default 11), TMPDIR (where
#              the data folder goes: a scan writes its detections there
#              with fsync, so TMPDIR=/dev/shm keeps a busy disk out of the
#              figures).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-$source_dir/build/native}
source "$here/bench_timing.sh"
vellum=$build/tools/vellum
if [[ ! -x $vellum ]]; then
  echo "== building $build"
  cmake -S "$source_dir" -B "$build" -DVELLUM_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  make -C "$build" -j"$(nproc)" vellum_command >/dev/null
fi
rounds=${ROUNDS:-11}
if [[ -z ${EPOCHREALTIME:-} ]]; then
  echo "bash 5 or later is needed (EPOCHREALTIME)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-command-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
export XDG_STATE_HOME=$work/home/.local/state LC_ALL=C.UTF-8
unset VELLUM_REGISTRY
mkdir -p "$HOME" "$work/empty" "$work/one"
head -c 200 /dev/zero | tr '\0' 'a' >"$work/one/setup.exe"

# The sample definitions' threats (data/sample.defs): one by rule (its name
# in a folder named SAMPLES), one by digest.
tree=$work/tree
mkdir -p "$tree/SAMPLES" "$tree/Downloads"
printf 'vellum sample threat 1\n' >"$tree/SAMPLES/VELLUM-TEST-THREAT.EXE"
printf '%s\n' "vellum sample threat 3: a harmless test file. Its MD5 digest is listed in the sample definitions, so a scan finds it." \
  >"$tree/Downloads/setup-helper.exe"
cp "$tree/Downloads/setup-helper.exe" "$tree/Downloads/copy.dll"
for i in $(seq 1 57); do
  mkdir -p "$tree/folder$((i % 6))"
  head -c $((i * 97)) /dev/zero | tr '\0' 'x' >"$tree/folder$((i % 6))/file$i.exe"
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) CPUs)"

# Seconds of one run of vellum with these arguments; fails unless it exits
# with `expected`.
time_one() {
  local expected=$1 start end code=0
  shift
  # bash's clock read in place: a $(now) would add a process to each run.
  start=${EPOCHREALTIME/,/.}
  "$vellum" "$@" >/dev/null 2>"$work/err" || code=$?
  end=${EPOCHREALTIME/,/.}
  if [[ $code != "$expected" ]]; then
    echo "vellum $* exited with $code, not $expected:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  elapsed "$start" "$end"
}

time_median() {
  local expected=$1 round
  shift
  time_one "$expected" "$@" >/dev/null  # warms the caches (the first puts the definitions in place)
  for round in $(seq 1 "$rounds"); do time_one "$expected" "$@"; echo; done | median
}

version=$(time_median 0 version)
one=$(time_median 0 scan "$work/one/setup.exe")
empty=$(time_median 0 scan "$work/empty")
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
echo "== medians of $rounds runs"
printf '  %-28s %s\n' "vellum version" "$(ms "$version")" \
  "vellum scan (one small file)" "$(ms "$one")" \
  "vellum scan (empty folder)" "$(ms "$empty")"
echo "== ratios"
echo "  scan of one small file / version   $(ratio "$one" "$version")  (target <= 2)"
echo "  scan of an empty folder / version  $(ratio "$empty" "$version")  (target <= 2)"

echo "== sleeps of a scan of $(find "$tree" -type f | wc -l) files under strace -f"
code=0
strace -f -q -o "$work/trace" -e trace=clock_nanosleep,nanosleep \
  "$vellum" scan "$tree" >"$work/out" 2>"$work/err" || code=$?
if [[ $code != 1 ]] || ! grep -q "3 detections" "$work/out"; then
  echo "the scan of the tree exited with $code and did not report its 3 detections:" >&2
  cat "$work/out" "$work/err" >&2
  exit 1
fi
if grep -E 'nanosleep\(' "$work/trace" | grep -q TIMER_ABSTIME; then
  echo "  a sleep until a time of day was asked for:" >&2
  grep TIMER_ABSTIME "$work/trace" >&2
  exit 1
fi
read -r count longest < <(grep -E 'nanosleep\(' "$work/trace" |
  grep -oE 'tv_sec=[0-9]+, tv_nsec=[0-9]+' |
  awk -F'[=,]' '{ s = $2 + $4 / 1e9; if (s > m) m = s; n++ } END { printf "%d %.6f\n", n, m }')
echo "  $count sleeps asked for; the longest $(ms "$longest")  (target < 20 ms)"
if awk -v s="$longest" 'BEGIN { exit !(s >= 0.020) }'; then
  echo "  a sleep of 20 ms or more:" >&2
  grep -E 'nanosleep\(' "$work/trace" >&2
  exit 1
fi
