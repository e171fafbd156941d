#!/usr/bin/env bash
# The definitions load benchmark: generates three synthetic definitions files,
# times our full LoadDat (through libvellum.so) and the read-and-decipher
# pass alone over each, and, for the digests-only file, times Debian's
# clamscan loading the same digests as a hash database in the same run.
# Prints a table and the ratios ours/clamscan for time and peak memory.
#
#   (a) 1,000,000 MD5 entries alone (and the same digests as DB.hdb)
#   (b) 1,000,000 MD5 entries, 100,000 inclusion rules and 10,000 records in
#       each other section (256 in the two sections with 1-byte ids)
#   (s) the digests of (a) in digest order, the order in which the engine
#       writes its tables back ((a) has them in random order); compared with
#       the same clamscan runs as (a)
#
# Usage: bench/load_bench.sh [BUILD_DIR]
#   BUILD_DIR  a build with -DVELLUM_BUILD_BENCH=ON, RelWithDebInfo or
#              Release (default: build/bench-load beside this script)
# Environment: WORK_DIR (scratch folder, default ${TMPDIR:-/tmp}/vellum-load-bench,
#              about 150 MB), ROUNDS (runs of each measurement, default 3; the
#              medians are reported), KEEP=1 keeps the generated files.
#
# This script builds nothing. Build first with:
#   cmake -S . -B build/bench-load -DVELLUM_BUILD_BENCH=ON \
#         -DVELLUM_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   make -C build/bench-load -j2 definitions_gen load_bench
#
# The reference column needs clamscan (apt-get install clamav; no freshclam
# run and no network: the generated hash database is its only database) and
# GNU time at /usr/bin/time (apt-get install time). Without them the column
# is skipped.
#
# Targets for (a): our full load no slower than clamscan's load of the same
# digests, and no more peak memory (time ratio <= 1, memory ratio <= 1).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build/bench-load}
build=$(cd "$build" 2>/dev/null && pwd) || { echo "no build folder: ${1:-build/bench-load}" >&2; exit 1; }
gen=$build/bench/definitions_gen
bench=$build/bench/load_bench
for tool in "$gen" "$bench"; do
  if [[ ! -x $tool ]]; then
    echo "missing $tool: build it with -DVELLUM_BUILD_BENCH=ON (see the top of $0)" >&2
    exit 1
  fi
done

rounds=${ROUNDS:-3}
work=${WORK_DIR:-${TMPDIR:-/tmp}/vellum-load-bench}
mkdir -p "$work"
cleanup() { if [[ ${KEEP:-0} != 1 ]]; then rm -rf "$work/a" "$work/b" "$work/s" "$work/empty"; fi; }
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
# The value of name=value in a "median ..." line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) CPUs)"
echo

echo "== generating"
"$gen" --md5 1000000 -o "$work/a/Vod.DAT" --hdb "$work/a/DB.hdb"
"$gen" --md5 1000000 --inclusions 100000 --others 10000 -o "$work/b/Vod.DAT"
"$gen" --md5 1000000 --sorted -o "$work/s/Vod.DAT"
for file in "$work/a/Vod.DAT" "$work/a/DB.hdb" "$work/b/Vod.DAT" "$work/s/Vod.DAT"; do
  echo "  $(stat -c %s "$file") bytes  $file"
done
echo

declare -A ours
for case in a b s; do
  echo "== ours, case ($case): full LoadDat, read-only pass, decode pass ($rounds rounds)"
  output=$("$bench" --rounds "$rounds" "$work/$case")
  sed 's/^/  /' <<<"$output"
  ours[$case]=$(grep '^median' <<<"$output")
  echo
done

clam_s="" clam_mb=""
if ! command -v clamscan >/dev/null 2>&1; then
  echo "== clamscan not installed: the reference column is skipped."
  echo "   Install it with: apt-get install clamav   (do not run freshclam; no network needed)"
elif [[ ! -x /usr/bin/time ]]; then
  echo "== /usr/bin/time (GNU time) not found: the reference column is skipped."
  echo "   Install it with: apt-get install time"
else
  echo "== clamscan, case (a): the same 1,000,000 digests as a hash database ($rounds rounds)"
  : >"$work/empty"
  # One untimed run that also checks that every signature was loaded.
  known=$(clamscan -d "$work/a/DB.hdb" "$work/empty" 2>&1 | sed -n 's/^Known viruses: //p')
  echo "  $(clamscan --version 2>/dev/null): known signatures after loading: ${known:-?}"
  if [[ ${known:-0} != 1000000 ]]; then
    echo "  clamscan did not load the 1,000,000 signatures; the reference column is skipped" >&2
  else
    times=() peaks=()
    for ((r = 1; r <= rounds; r++)); do
      report=$(/usr/bin/time -v clamscan -d "$work/a/DB.hdb" --no-summary "$work/empty" 2>&1 >/dev/null) || {
        echo "  clamscan failed:" >&2; echo "$report" >&2; exit 1; }
      wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' <<<"$report" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s }')
      kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$report")
      mb=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')
      echo "  round $r: clamscan $wall s $mb MB"
      times+=("$wall") peaks+=("$mb")
    done
    clam_s=$(printf '%s\n' "${times[@]}" | median)
    clam_mb=$(printf '%s\n' "${peaks[@]}" | median)
  fi
fi
echo

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Medians of $rounds runs. load: CreateScanEngine to IsIdle idle (GetError 0);"
echo "dispose: DisposeScanEngine after it; peak: the process's VmHWM (ours) or"
echo "maximum resident set size (clamscan, whole process, load + scan + exit)."
printf '%-6s %8s %9s %8s %11s %9s %10s %11s %6s %7s\n' \
  case "load s" "dispose s" "peak MB" "read-only s" "decode s" "clamscan s" "clamscan MB" "time" "memory"
for case in a b s; do
  line=${ours[$case]}
  load=$(field "$line" full_s)
  peak=$(field "$line" full_mb)
  if [[ $case != b && -n $clam_s ]]; then
    cs=$clam_s cm=$clam_mb tr=$(ratio "$load" "$clam_s") mr=$(ratio "$peak" "$clam_mb")
  else
    cs=- cm=- tr=- mr=-
  fi
  printf '%-6s %8s %9s %8s %11s %9s %10s %11s %6s %7s\n' "($case)" "$load" \
    "$(field "$line" dispose_s)" "$peak" "$(field "$line" read_s)" \
    "$(field "$line" decode_s)" "$cs" "$cm" "$tr" "$mr"
done
echo
if [[ -n $clam_s ]]; then
  line=${ours[a]}
  load=$(field "$line" full_s)
  both=$(sum "$load" "$(field "$line" dispose_s)")
  echo "(a) ours/clamscan time:         $(ratio "$load" "$clam_s")   (target <= 1)"
  echo "(a) ours/clamscan peak memory:  $(ratio "$(field "$line" full_mb)" "$clam_mb")   (target <= 1)"
  echo "(a) ours with dispose/clamscan: $(ratio "$both" "$clam_s")   (clamscan's time includes its exit)"
  echo "(s) ours/clamscan time:         $(ratio "$(field "${ours[s]}" full_s)" "$clam_s")   (digests in table order)"
else
  echo "no clamscan reference: ratios not computed"
fi
