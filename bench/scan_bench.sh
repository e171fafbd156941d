#!/usr/bin/env bash
# The directory-scan benchmark: generates a tree of 20,000 files of mixed
# sizes (about 2 GB; every listed extension; 1% known by digest, 1% by rule)
# with a matching definitions file, warms the page cache, and in one run
# times over the same files:
#   - md5sum, one process at a time (xargs), and one per core (xargs -P);
#   - ScanDirectory through libvellum.so (bench/scan_host.c) with 1 scan
#     thread and with one per core (SetScanThreads).
# Prints MB/s and files/s for each and the ratios
#   1 thread / single md5sum              target >= 1.0
#   all threads / (cores x 1 thread)      target >= 0.80 (up to the read
#                                         bandwidth: see all threads / md5sum
#                                         per core, target >= 1.0)
# and fails unless every scan finds exactly the planted files.
#
# A tree of tiny files (below the 100-byte digest window, as when
# VELLUM_BENCH_GB=0 gives empty files: half of them with listed extensions,
# 1% known by rule) is timed against `find TREE -type f | wc -l` instead of
# md5sum, in files/s:
#   1 thread / find                       target >= 0.3
#   all threads / find                    target >= 0.5
#
# Usage: bench/scan_bench.sh [BUILD_DIR]
#   BUILD_DIR  a build with -DVELLUM_BUILD_BENCH=ON (default build/bench-scan
#              beside this script; configured as Release and built when the
#              tools are missing)
# Environment: VELLUM_BENCH_GB (size of the tree, default 2; 0.2 for a quick
#              run; 0 for empty files), VELLUM_BENCH_FILES (default 20000),
#              WORK_DIR (scratch folder, default ${TMPDIR:-/tmp}/vellum-scan-bench;
#              a tree of the same size is kept there and reused), ROUNDS
#              (runs of each measurement, default 3; the medians are
#              reported), KEEP=0 removes the tree at the end.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-$source_dir/build/bench-scan}
source "$here/bench_tree.sh"
tools_build scan_tree_gen scan_host
host=$build/bench/scan_host
cleanup() { if [[ ${KEEP:-1} == 0 ]]; then rm -rf "$work"; fi; }
trap cleanup EXIT

mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($cores CPUs)"

ensure_tree

(cd "$tree" && find . -type f -print0 | sort -z) >"$work/list"
echo "== warming the page cache"
(cd "$tree" && xargs -0 cat <"$work/list" >/dev/null)
(cd "$tree" && xargs -0 cat <"$work/list" >/dev/null)

tiny=$(awk -v b="$total" -v f="$made" 'BEGIN { print (b < 100 * f) ? 1 : 0 }')

time_md5() {  # $1: processes at once
  local start end
  start=$(now)
  if [[ $1 == 1 ]]; then
    (cd "$tree" && xargs -0 md5sum <"$work/list" >/dev/null)
  else
    # One batch of files per process, so that starting processes costs
    # nothing worth counting.
    (cd "$tree" && xargs -0 -P "$1" -n "$(( (made + $1 - 1) / $1 ))" md5sum <"$work/list" >/dev/null)
  fi
  end=$(now)
  elapsed "$start" "$end"
}

time_find() {
  local start end count
  start=$(now)
  count=$(find "$tree" -type f | wc -l)
  end=$(now)
  if [[ $count != "$made" ]]; then
    echo "find counted $count files, $made made" >&2
    exit 1
  fi
  elapsed "$start" "$end"
}

time_scan() {  # $1: scan threads
  local output seconds found
  output=$("$host" "$data" "$tree" "$1")
  seconds=$(awk '{ print $2 }' <<<"$output")
  found=$(awk '{ print $4 }' <<<"$output")
  if [[ $found != "$planted" ]]; then
    echo "scan with $1 threads found $found detections, $planted planted" >&2
    exit 1
  fi
  echo "$seconds"
}

if [[ $tiny == 1 ]]; then names="find scan_1 scan_n"; else names="md5_1 md5_n scan_1 scan_n"; fi
declare -A seconds
for name in $names; do seconds[$name]=""; done
for ((round = 1; round <= rounds; ++round)); do
  if [[ $tiny == 1 ]]; then
    seconds[find]+="$(time_find) "
  else
    seconds[md5_1]+="$(time_md5 1) "
    seconds[md5_n]+="$(time_md5 "$cores") "
  fi
  seconds[scan_1]+="$(time_scan 1) "
  seconds[scan_n]+="$(time_scan "$cores") "
done

echo "== medians of $rounds rounds over $made files, $total bytes"
declare -A rate files_rate
for name in $names; do
  s=$(tr ' ' '\n' <<<"${seconds[$name]}" | grep . | median)
  rate[$name]=$(mbps "$total" "$s")
  files_rate[$name]=$(awk -v f="$made" -v s="$s" 'BEGIN { printf "%.0f", f / s }')
done
declare -A label=([md5_1]="md5sum, one process" [md5_n]="md5sum, $cores processes"
                  [find]="find -type f | wc -l"
                  [scan_1]="ScanDirectory, 1 thread" [scan_n]="ScanDirectory, $cores threads")
for name in $names; do
  printf '  %-34s %10s MB/s %12s files/s\n' "${label[$name]}" "${rate[$name]}" "${files_rate[$name]}"
done
echo "  every scan found the $planted planted files"
echo "== ratios"
if [[ $tiny == 1 ]]; then
  r1=$(ratio "${files_rate[scan_1]}" "${files_rate[find]}")
  rn=$(ratio "${files_rate[scan_n]}" "${files_rate[find]}")
  echo "  1 thread / find:                     $r1  (target >= 0.3)"
  echo "  $cores threads / find:                    $rn  (target >= 0.5)"
  exit 0
fi
r1=$(ratio "${rate[scan_1]}" "${rate[md5_1]}")
rn=$(ratio "${rate[scan_n]}" "$(awk -v r="${rate[scan_1]}" -v c="$cores" 'BEGIN { print r * c }')")
rm=$(ratio "${rate[scan_n]}" "${rate[md5_n]}")
echo "  1 thread / single md5sum:            $r1  (target >= 1.0)"
echo "  $cores threads / ($cores x 1 thread):      $rn  (target >= 0.80, up to the read bandwidth)"
echo "  $cores threads / $cores md5sum processes:   $rm  (target >= 1.0)"
# What the machine gives processes that share nothing: the ceiling of the
# threads' figure against one thread.
rs=$(ratio "${rate[md5_n]}" "$(awk -v r="${rate[md5_1]}" -v c="$cores" 'BEGIN { print r * c }')")
echo "  (reference: $cores md5sum / ($cores x 1 md5sum):  $rs)"
