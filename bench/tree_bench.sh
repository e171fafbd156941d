#!/usr/bin/env bash
# The vellum command on the trees people have, in one run, against the
# tools named, with the page cache warm. The whole command is timed as a
# user runs it (`vellum scan --threads N TREE`, its start, definitions
# load and summary included). The tree shapes (bench/tree_shapes.py, made
# once in WORK_DIR and reused):
#   usr    the machine's /usr (walk-bound only)
#   home   many folders of a few files, a few large folders, deep chains
#   wide   one folder of 60,000 files
#   deep   chains 150 folders deep
#   small  1,200 folders of 100 files of 1 to 8 KB (120,000 files)
#
# Walk-bound: the bundled sample definitions (few files read), the digest
# cache warm (one scan before the timed ones), against `find TREE -type f`:
#   all threads / find              target <= 1.5
#   1 thread / find                 target <= 2.5
#   all threads / 1 thread (time)   target <= 1.0
# Hash-bound: definitions imported by `vellum-defs import` ([FileMD5]
# records of any size: every file of 100 bytes to 2,000,000,000 is read;
# with publisher ids, below the local range, as Vod.DAT keeps only those),
# --no-cache, against md5sum over the same files (one process; one per
# core with xargs -P, a batch each), as rates:
#   all threads / md5sum per core   target >= 1.0
#   1 thread / one md5sum           target >= 1.0
#   all threads / (cores x 1 thread)  (small only) target >= 0.8, or the
#                                   md5sum processes' own scaling
#                                   (per core / (cores x one)) when lower
# The memory scan: `vellum scan --memory --modules all` (mode 2, every
# running process) with the imported definitions, against one md5sum over
# the distinct module files the processes map (by device and inode):
#   scan / md5sum (time)            target <= 1.2
# Every scan of a tree must print the same detections and counts for every
# thread count (the planted files of the hash-bound shapes among them).
# Prints a table of every figure with its target and pass or fail; exits 1
# when a figure fails.
#
# Usage: bench/tree_bench.sh [BUILD_DIR]
#   BUILD_DIR  a build of the vellum command and vellum-defs (default
#              build/bench-scan beside this script; configured as Release and
#              built when they are missing)
# Environment: ROUNDS (runs of each measurement, default 5; medians),
#              SHAPES (default "usr home wide deep small"), WORK_DIR (the
#              trees and data folders, default ${TMPDIR:-/tmp}/vellum-tree-bench;
#              on ext4, XFS or Btrfs: the digest cache serves no file on
#              tmpfs), THREADS (all threads, default nproc), MEMORY=0 leaves
#              out the memory scan.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-$source_dir/build/bench-scan}
source "$here/bench_timing.sh"
vellum=$build/tools/vellum
defs_tool=$build/tools/vellum-defs
if [[ ! -x $vellum || ! -x $defs_tool || ! -f $build/sample-data/Vod.DAT ]]; then
  echo "== building $build"
  cmake -S "$source_dir" -B "$build" -DVELLUM_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j4 >/dev/null
fi
if [[ -z ${EPOCHREALTIME:-} ]]; then
  echo "bash 5 or later is needed (EPOCHREALTIME)" >&2
  exit 1
fi
rounds=${ROUNDS:-5}
cores=${THREADS:-$(nproc)}
shapes=${SHAPES:-usr home wide deep small}
work=${WORK_DIR:-${TMPDIR:-/tmp}/vellum-tree-bench}
mkdir -p "$work"
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
export XDG_STATE_HOME=$work/home/.local/state LC_ALL=C.UTF-8
unset VELLUM_REGISTRY
mkdir -p "$HOME"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) CPUs, all threads: $cores)"

# The data folders: the sample definitions, and the imported digests (the
# two planted files' and 2,000 others).
sample_defs=$work/defs-sample
hash_defs=$work/defs-hash
rm -rf "$sample_defs" "$hash_defs"
mkdir -p "$sample_defs" "$hash_defs"
cp "$build/sample-data/Vod.DAT" "$sample_defs/"
python3 - >"$work/hashes.txt" <<'PY'
import hashlib, random
for c in [b"vellum bench planted file one\n" * 8, b"vellum bench planted file two\n" * 8]:
    print(hashlib.md5(c).hexdigest())
r = random.Random(5)
for _ in range(2000):
    print("%032x" % r.getrandbits(128))
PY
"$defs_tool" import "$work/hashes.txt" -o "$work/hash.defs" --first-id 40000 2>/dev/null
"$defs_tool" compile "$work/hash.defs" -o "$hash_defs/Vod.DAT" >/dev/null

tree_of() { if [[ $1 == usr ]]; then echo /usr; else echo "$work/shapes/$1"; fi; }
for shape in $shapes; do
  [[ $shape == usr ]] && continue
  if [[ ! -f $work/shapes/$shape.made ]]; then
    echo "== generating the $shape tree"
    rm -rf "${work:?}/shapes/$shape"
    mkdir -p "$work/shapes/$shape"
    python3 "$here/tree_shapes.py" "$shape" "$work/shapes/$shape" >"$work/shapes/$shape.made"
  fi
done

# One timed command; its output (without the seconds) goes to $work/out.
run_timed() {  # expected-codes command...
  local expected=$1 start end code=0
  shift
  start=${EPOCHREALTIME/,/.}
  "$@" >"$work/out" 2>"$work/err" || code=$?
  end=${EPOCHREALTIME/,/.}
  if [[ " $expected " != *" $code "* ]]; then
    echo "$* exited with $code:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  elapsed "$start" "$end"
}

# What a scan reported, without its time: the same for every thread count.
report_of() { sed -E 's/ in [0-9.]+ s:/:/; s/"seconds":[0-9.e+-]+,?//' "$work/out"; }
check_same() {  # label
  local first=$work/report.$1
  if [[ ! -f $first ]]; then
    report_of >"$first"
  elif ! report_of | cmp -s - "$first"; then
    echo "$1: the report differs between thread counts:" >&2
    report_of | diff "$first" - >&2 || true
    exit 1
  fi
}
rm -f "$work"/report.*

median_of() { tr ' ' '\n' <<<"$1" | grep . | median; }
declare -a table
verdict() {  # value op target
  if awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { exit !((op == "<=") ? v <= t : v >= t) }'; then
    echo pass
  else
    echo FAIL
    failed=1
  fi
}
failed=0
row() {  # shape figure value op target
  table+=("$(printf '  %-6s %-34s %7s  %s %-5s %s' "$1" "$2" "$3" "$4" "$5" "$(verdict "$3" "$4" "$5")")")
}
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }

warm_pages() {  # tree: reads every file twice
  (cd "$1" && find . -type f -print0 | xargs -0 -P "$cores" cat >/dev/null 2>&1) || true
}

declare -a times
for shape in $shapes; do
  tree=$(tree_of "$shape")
  echo "== $shape ($tree: $(find "$tree" -type f | wc -l) files)"
  warm_pages "$tree"
  # Walk-bound: the cache warmed by one scan of each thread count.
  for threads in 1 "$cores"; do
    run_timed "0 1 2" "$vellum" --defs "$sample_defs" scan --threads "$threads" "$tree" >/dev/null
  done
  f="" s1="" sn=""
  for ((round = 1; round <= rounds; ++round)); do
    f+="$(run_timed 0 find "$tree" -type f) "
    s1+="$(run_timed "0 1 2" "$vellum" --defs "$sample_defs" scan --threads 1 "$tree") "
    check_same "$shape-walk"
    sn+="$(run_timed "0 1 2" "$vellum" --defs "$sample_defs" scan --threads "$cores" "$tree") "
    check_same "$shape-walk"
  done
  f=$(median_of "$f") s1=$(median_of "$s1") sn=$(median_of "$sn")
  times+=("$(printf '  %-6s walk  find %6s ms   1 thread %6s ms   %s threads %6s ms' "$shape" "$(ms "$f")" "$(ms "$s1")" "$cores" "$(ms "$sn")")")
  row "$shape" "walk: all threads / find" "$(ratio "$sn" "$f")" "<=" 1.5
  row "$shape" "walk: 1 thread / find" "$(ratio "$s1" "$f")" "<=" 2.5
  row "$shape" "walk: all threads / 1 thread" "$(ratio "$sn" "$s1")" "<=" 1.0
  [[ $shape == usr ]] && continue

  # Hash-bound: every file of the digest window read, by the scan and by md5sum.
  (cd "$tree" && find . -type f -size +99c -size -2000000001c -print0 | sort -z) >"$work/list"
  listed=$(tr -cd '\0' <"$work/list" | wc -c)
  per=$(( (listed + cores - 1) / cores ))
  m1="" mn="" h1="" hn=""
  for ((round = 1; round <= rounds; ++round)); do
    m1+="$(cd "$tree" && run_timed 0 xargs -0 md5sum -- <"$work/list") "
    mn+="$(cd "$tree" && run_timed 0 xargs -0 -P "$cores" -n "$per" md5sum -- <"$work/list") "
    h1+="$(run_timed 1 "$vellum" --defs "$hash_defs" scan --no-cache --threads 1 "$tree") "
    check_same "$shape-hash"
    hn+="$(run_timed 1 "$vellum" --defs "$hash_defs" scan --no-cache --threads "$cores" "$tree") "
    check_same "$shape-hash"
  done
  if [[ $(grep -c planted- "$work/report.$shape-hash") != 2 ]]; then
    echo "$shape: the hash-bound scan did not find the two planted files" >&2
    cat "$work/report.$shape-hash" >&2
    exit 1
  fi
  m1=$(median_of "$m1") mn=$(median_of "$mn") h1=$(median_of "$h1") hn=$(median_of "$hn")
  times+=("$(printf '  %-6s hash  md5sum %6s ms   md5sum x%s %6s ms   1 thread %6s ms   %s threads %6s ms  (%s files)' "$shape" "$(ms "$m1")" "$cores" "$(ms "$mn")" "$(ms "$h1")" "$cores" "$(ms "$hn")" "$listed")")
  row "$shape" "hash: all threads / md5sum per core" "$(ratio "$mn" "$hn")" ">=" 1.0
  row "$shape" "hash: 1 thread / one md5sum" "$(ratio "$m1" "$h1")" ">=" 1.0
  if [[ $shape == small ]]; then
    # Rates: files per second relative to one thread's.
    scaling=$(awk -v a="$h1" -v b="$hn" -v c="$cores" 'BEGIN { printf "%.2f", a / b / c }')
    md5_scaling=$(awk -v a="$m1" -v b="$mn" -v c="$cores" 'BEGIN { printf "%.2f", a / b / c }')
    target=$(awk -v m="$md5_scaling" 'BEGIN { printf "%.2f", m < 0.8 ? m : 0.8 }')
    row "$shape" "hash: all / ($cores x 1 thread)" "$scaling" ">=" "$target"
    times+=("         md5sum x$cores / ($cores x one md5sum): $md5_scaling")
  fi
done

if [[ ${MEMORY:-1} != 0 ]]; then
  echo "== the memory scan"
  # The distinct regular files the running processes map, once each.
  for maps in /proc/[0-9]*/maps; do cat "$maps" 2>/dev/null || true; done |
    awk '$6 ~ /^\// { print $6 }' | sort -u | while read -r file; do
      [[ -f $file ]] && stat -c '%d:%i %n' "$file"
    done | sort -u -k1,1 | cut -d' ' -f2- | tr '\n' '\0' >"$work/modules"
  modules=$(tr -cd '\0' <"$work/modules" | wc -c)
  xargs -0 cat <"$work/modules" >/dev/null 2>&1 || true
  mm="" ms_=""
  for ((round = 1; round <= rounds; ++round)); do
    # A program that ended since may take its files with it (123: some
    # file could not be read).
    mm+="$(run_timed "0 1 123" xargs -0 md5sum -- <"$work/modules") "
    ms_+="$(run_timed "0 1 2" "$vellum" --defs "$hash_defs" scan --no-cache --memory --modules all) "
  done
  mm=$(median_of "$mm") ms_=$(median_of "$ms_")
  times+=("$(printf '  memory  md5sum once %6s ms   scan --memory --modules all %6s ms  (%s module files)' "$(ms "$mm")" "$(ms "$ms_")" "$modules")")
  row memory "memory: scan / md5sum once" "$(ratio "$ms_" "$mm")" "<=" 1.2
fi

echo "== medians of $rounds rounds"
printf '%s\n' "${times[@]}"
echo "== figures"
printf '  %-6s %-34s %7s  %s\n' shape figure value "target"
printf '%s\n' "${table[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"
