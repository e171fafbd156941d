#!/usr/bin/env bash
# What `vellum watch` adds, on filesystems this script mounts for itself, as
# root: a watched one and, beside it, an unwatched one of the same kind, so
# that each measurement compares the same work on both while the watcher
# runs, in turn (a load that comes and goes weighs on both alike). With the
# sample definitions, no exclusions:
#   - exec of a clean program already judged (a copy of /bin/true, run once
#     before; on tmpfs): the 99th percentile of EXECS runs
#                                                     target <= 50 us added
#   - first exec of a 10 MB program (/bin/true with a tail of its own; on
#     tmpfs): the median of FIRSTS fresh programs, each run once
#                                                     target <= 20 ms added
#   - writing a tree of 10,000 files of 2 KB in 100 folders, as a checkout
#     does (on ext4 loop images): the median of TREES trees
#                                                     target <= 5 % slower
#     and the same with no watcher but a notification group that only
#     reads the events (the kernel's part of a watched write, which the
#     watcher cannot make cheaper): a figure, no target
#   - a reload of definitions of DIGESTS digests (a watcher of its own, on
#     tmpfs; SIGHUP, RELOADS times): the time each reload takes, what the
#     first exec of a program started with it adds, the executions the
#     deadline answered meanwhile, and the peak memory during the reloads
#     against the steady memory before them
#                                                     target <= 1.3 x steady
# Prints each figure and fails when a target is missed.
#
# Usage: bench/watch_bench.sh [BUILD_DIR]
#   BUILD_DIR  a build of the vellum command (default build/native beside
#              this script; configured as Release and built when missing)
# Environment: EXECS (default 3000), FIRSTS (default 15), TREES (default 9),
#   DIGESTS (default 500000), RELOADS (default 10).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-$source_dir/build/native}
source "$here/bench_timing.sh"
vellum=$build/tools/vellum
if [[ $(id -u) != 0 ]]; then
  echo "watch_bench.sh needs root (a fanotify content group, mounts)" >&2
  exit 1
fi
if [[ ! -x $vellum ]]; then
  echo "== building $build"
  cmake -S "$source_dir" -B "$build" -DVELLUM_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  make -C "$build" -j"$(nproc)" vellum_command >/dev/null
fi
execs=${EXECS:-3000}
firsts=${FIRSTS:-15}
trees=${TREES:-9}
digests=${DIGESTS:-500000}
reloads=${RELOADS:-10}

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-watch-bench.XXXXXX")
mounts=()
watcher=
cleanup() {
  if [[ -n $watcher ]]; then kill "$watcher" 2>/dev/null || true; wait "$watcher" 2>/dev/null || true; fi
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mount_tmpfs() { mkdir -p "$1"; mount -t tmpfs -o size=1g tmpfs "$1"; mounts+=("$1"); }
mount_ext4() {
  mkdir -p "$1"
  truncate -s 2G "$1.img"
  mkfs.ext4 -q -F "$1.img"
  mount -o loop "$1.img" "$1"
  mounts+=("$1")
}
mount_tmpfs "$work/watched"
mount_tmpfs "$work/bare"
mount_ext4 "$work/watched-ext4"
mount_ext4 "$work/bare-ext4"
mkdir -p "$work/data"
cc -O2 -o "$work/watch_timer" "$here/watch_timer.c"
timer=$work/watch_timer

"$vellum" --defs "$work/data" --quiet watch --no-journal "$work/watched" "$work/watched-ext4" \
  >"$work/out" 2>"$work/err" &
watcher=$!
# Ready once its fanotify groups are there.
for _ in $(seq 1 1200); do
  if ! kill -0 "$watcher" 2>/dev/null; then
    echo "the watcher did not start:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  [[ $(ls -l "/proc/$watcher/fd" 2>/dev/null | grep -c 'anon_inode:\[fanotify\]') == 2 ]] && break
  sleep 0.05
done

us() { awk -v n="$1" 'BEGIN { printf "%.1f us", n / 1000 }'; }
msec() { awk -v n="$1" 'BEGIN { printf "%.2f ms", n / 1e6 }'; }
percentile() { sort -g | awk -v p="$1" '{ v[NR] = $1 } END { i = int(NR * p / 100 + 0.999); if (i < 1) i = 1; print v[i] }'; }
# The odd and the even lines of the timer's output: the two sides in turn.
odd() { awk 'NR % 2 == 1'; }
even() { awk 'NR % 2 == 0'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) CPUs)"
failed=0
check() {  # check WHAT VALUE LIMIT
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v > l) }'; then
    echo "  MISSED: $1" >&2
    failed=1
  fi
}

# --- 1. exec of a clean program already judged -----------------------------------
cp /bin/true "$work/bare/true"
cp /bin/true "$work/watched/true"
"$timer" exec 50 "$work/bare/true" "$work/watched/true" >/dev/null  # judged now
"$timer" exec "$execs" "$work/bare/true" "$work/watched/true" >"$work/execs"
bare=$(odd <"$work/execs" | percentile 99)
watched=$(even <"$work/execs" | percentile 99)
added=$((watched - bare))
echo "== exec of a clean program already judged, 99th percentile of $execs"
echo "  unwatched $(us "$bare"), watched $(us "$watched"): $(us "$added") added  (target <= 50 us)"
# The medians, for a measure less open to a loaded machine's tail.
echo "  (medians: unwatched $(us "$(odd <"$work/execs" | median)"), watched $(us "$(even <"$work/execs" | median)"))"
check "exec of a judged program" "$added" 50000

# --- 2. first exec of a 10 MB program -----------------------------------------------
programs=()
for i in $(seq 1 "$firsts"); do
  for side in bare watched; do
    { cat /bin/true; head -c $((10 * 1024 * 1024)) /dev/urandom; } >"$work/$side/big-$i"
    chmod 755 "$work/$side/big-$i"
    programs+=("$work/$side/big-$i")
  done
done
"$timer" exec 1 "${programs[@]}" >"$work/firsts"
bare=$(odd <"$work/firsts" | median)
watched=$(even <"$work/firsts" | median)
added=$((watched - bare))
echo "== first exec of a 10 MB program, median of $firsts"
echo "  unwatched $(msec "$bare"), watched $(msec "$watched"): $(msec "$added") added  (target <= 20 ms)"
check "first exec of a 10 MB program" "$added" 20000000

# --- 3. a tree of 10,000 files --------------------------------------------------------
: >"$work/trees"
for i in $(seq 0 "$trees"); do
  for side in bare watched; do
    mkdir "$work/$side-ext4/tree-$i"
    sync
    "$timer" tree "$work/$side-ext4/tree-$i" 10000 2048 >>"$work/trees"
  done
done
# The first pair warmed the caches.
tail -n +3 "$work/trees" >"$work/trees-kept"
bare=$(odd <"$work/trees-kept" | median)
watched=$(even <"$work/trees-kept" | median)
percent=$(awk -v a="$watched" -v b="$bare" 'BEGIN { printf "%.1f", (a - b) * 100 / b }')
echo "== writing 10,000 files of 2 KB, median of $trees"
echo "  unwatched $(msec "$bare"), watched $(msec "$watched"): $percent % slower  (target <= 5 %)"
check "writing a tree of 10,000 files" "$percent" 5

kill "$watcher"
wait "$watcher" || true
watcher=

# --- 3b. the kernel's part of a watched write ----------------------------------------------
rm -rf "$work"/bare-ext4/tree-* "$work"/watched-ext4/tree-*  # their inodes
coproc NOTIFY { "$timer" notify "$work/watched-ext4"; }
read -r _ <&"${NOTIFY[0]}"
: >"$work/floor"
for i in $(seq 0 "$trees"); do
  for side in bare watched; do
    mkdir "$work/$side-ext4/floor-$i"
    sync
    "$timer" tree "$work/$side-ext4/floor-$i" 10000 2048 >>"$work/floor"
  done
done
eval "exec ${NOTIFY[1]}>&-"
wait "$NOTIFY_PID" || true
tail -n +3 "$work/floor" >"$work/floor-kept"
bare=$(odd <"$work/floor-kept" | median)
watched=$(even <"$work/floor-kept" | median)
percent=$(awk -v a="$watched" -v b="$bare" 'BEGIN { printf "%.1f", (a - b) * 100 / b }')
echo "  the kernel's part alone (a group that only reads the events): $percent % slower"

# --- 4. a reload --------------------------------------------------------------------------
mkdir -p "$work/data-big"
python3 - "$work/data-big/big.defs" "$digests" <<'PY'
import os, sys
path, count = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    out.write("version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
              "[SpywareInfo]\n1|Bench|1|x|a bench threat\n[End]\n[Threats]\n1|Kind\n[End]\n"
              "[Extensions]\nexe\n[End]\n[MD5]\n")
    noise = os.urandom(16 * count)
    out.write("".join("1|%s\n" % noise[i * 16:i * 16 + 16].hex().upper() for i in range(count)))
    out.write("[End]\n")
PY
"$build/tools/vellum-defs" compile "$work/data-big/big.defs" -o "$work/data-big/Vod.DAT" >/dev/null
"$vellum" --defs "$work/data-big" watch --no-journal "$work/watched" >"$work/out-big" 2>"$work/err-big" &
watcher=$!
for _ in $(seq 1 1200); do
  grep -q "^vellum: watching " "$work/err-big" && break
  kill -0 "$watcher" 2>/dev/null || { cat "$work/err-big" >&2; exit 1; }
  sleep 0.05
done
kib() { awk -v k="$1" '/^Vm/ && $1 == k ":" { print $2 }' "/proc/$watcher/status"; }
steady=$(kib VmRSS)
echo 5 >"/proc/$watcher/clear_refs"  # the peak from now on
: >"$work/reloads"
: >"$work/stalls"
for i in $(seq 1 "$reloads"); do
  for side in bare watched; do
    { cat /bin/true; echo "reload $i"; } >"$work/$side/fresh-$i"
    chmod 755 "$work/$side/fresh-$i"
  done
  start=$(date +%s%N)
  kill -HUP "$watcher"
  "$timer" exec 1 "$work/bare/fresh-$i" "$work/watched/fresh-$i" >"$work/fresh"
  echo $(($(even <"$work/fresh") - $(odd <"$work/fresh"))) >>"$work/stalls"
  until [[ $(grep -c " loaded$" "$work/err-big") -ge $i ]]; do sleep 0.001; done
  echo $(($(date +%s%N) - start)) >>"$work/reloads"
done
peak=$(kib VmHWM)
passed=$(grep -c "no verdict within the deadline" "$work/err-big" || true)
ratio=$(awk -v p="$peak" -v s="$steady" 'BEGIN { printf "%.2f", p / s }')
echo "== reload of definitions of $digests digests ($(stat -c %s "$work/data-big/Vod.DAT") bytes), $reloads times"
echo "  each reload: median $(msec "$(median <"$work/reloads")"), longest $(msec "$(sort -g "$work/reloads" | tail -1)")"
echo "  an exec started with it: median $(msec "$(median <"$work/stalls")") added, longest $(msec "$(sort -g "$work/stalls" | tail -1)"); $passed of $reloads answered by the deadline"
echo "  memory: steady $steady KiB, peak during the reloads $peak KiB: $ratio x  (target <= 1.3 x)"
check "peak memory during a reload" "$ratio" 1.3
kill "$watcher"
wait "$watcher" || true
watcher=
exit "$failed"
