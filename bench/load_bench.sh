#!/usr/bin/env bash
# The definitions load benchmark: generates synthetic definitions files,
# times our full LoadDat (through libvellum.so) and the read-and-decipher
# pass alone over each, times the judgement of one file against a small and
# a huge digest index, and, for the digests-only files, times Debian's
# clamscan loading the same digests as a hash database in the same run.
# Prints a table, the ratios ours/clamscan for time and peak memory, and
# each case's targets.
#
#   (a) 1,000,000 MD5 entries alone (and the same digests as DB.hdb)
#   (b) 1,000,000 MD5 entries, 100,000 inclusion rules and 10,000 records in
#       each other section (256 in the two sections with 1-byte ids)
#   (s) the digests of (a) in digest order, the order in which the engine
#       writes its tables back ((a) has them in random order); compared with
#       the same clamscan runs as (a)
#   (f) 1,000,000 FileMD5 records of any size (clamscan: DB.hdb, "*" sizes)
#   (h) 1,000,000 FileSHA256 records of any size (clamscan: DB.hsb)
#   (t) 10,000,000 FileMD5 records of any size (clamscan: DB.hdb); BIG=0
#       leaves it out (it needs about 900 MB of scratch space)
#   judge: one FileCheck of a 4 KB and of a 64 KB file (no digest cache),
#       with 10 FileMD5 records loaded and with the 10,000,000 of (t)
#
# Usage: bench/load_bench.sh [BUILD_DIR]
#   BUILD_DIR  a build with -DVELLUM_BUILD_BENCH=ON, RelWithDebInfo or
#              Release (default: build/bench-load beside this script)
# Environment: WORK_DIR (scratch folder, default ${TMPDIR:-/tmp}/vellum-load-bench,
#              about 1 GB with (t), 250 MB without), ROUNDS (runs of each
#              measurement, default 3; the medians are reported), KEEP=1
#              keeps the generated files, BIG=0 leaves (t) out.
#
# This script builds nothing. Build first with:
#   cmake -S . -B build/bench-load -DVELLUM_BUILD_BENCH=ON \
#         -DVELLUM_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   make -C build/bench-load -j2 definitions_gen load_bench
#
# The reference column needs clamscan (apt-get install clamav; no freshclam
# run and no network: the generated hash database is its only database) and
# GNU time at /usr/bin/time (apt-get install time). Without them the column
# is skipped. A database clamscan cannot load (it refuses ten million
# digests of any size on a memory pool limit) has no reference.
#
# Columns: "load s" is CreateScanEngine to IsIdle saying idle, which
# includes IsIdle's own 55 ms wait; "ended s" is to the "ended" status
# event, the load itself. "rise MB" is the peak resident memory the load
# added (VmHWM after the load minus before it); "peak MB" the process's
# whole peak, compared with clamscan's maximum resident set size.
#
# Targets: (a) our full load no slower than clamscan's load of the same
# digests, and no more peak memory (ratios <= 1); the load itself ("ended
# s") and the memory it adds within: (a), (s), (f) 0.25 s and 40 MB; (h)
# 0.4 s and 64 MB; (t) 3 s and 400 MB; judge: the time with ten million
# records within 5 % of the time with ten.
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
big=${BIG:-1}
cases=(a b s f h)
[[ $big == 1 ]] && cases+=(t)
cleanup() {
  if [[ ${KEEP:-0} != 1 ]]; then
    rm -rf "$work/a" "$work/b" "$work/s" "$work/f" "$work/h" "$work/t" "$work/j" "$work/empty" \
      "$work/judge4k.bin" "$work/judge64k.bin"
  fi
}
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
"$gen" --md5 0 --file-md5 1000000 -o "$work/f/Vod.DAT" --hdb "$work/f/DB.hdb"
"$gen" --md5 0 --file-sha256 1000000 -o "$work/h/Vod.DAT" --hdb "$work/h/DB.hsb"
if [[ $big == 1 ]]; then
  "$gen" --md5 0 --file-md5 10000000 -o "$work/t/Vod.DAT" --hdb "$work/t/DB.hdb"
fi
"$gen" --md5 0 --file-md5 10 -o "$work/j/Vod.DAT"
head -c 4096 /dev/urandom >"$work/judge4k.bin"
head -c 65536 /dev/urandom >"$work/judge64k.bin"
for case in "${cases[@]}"; do
  for file in "$work/$case"/*; do echo "  $(stat -c %s "$file") bytes  $file"; done
done
echo

declare -A ours
for case in "${cases[@]}"; do
  echo "== ours, case ($case): full LoadDat, read-only pass, decode pass ($rounds rounds)"
  output=$("$bench" --rounds "$rounds" "$work/$case")
  sed 's/^/  /' <<<"$output"
  ours[$case]=$(grep '^median' <<<"$output")
  echo
done

# The judgement of one file: 10 records, and the 10,000,000 of (t).
declare -A judge
judge_folders=(j)
[[ $big == 1 ]] && judge_folders+=(t)
for folder in "${judge_folders[@]}"; do
  for size in 4k 64k; do
    echo "== ours, judge: FileCheck of a $size file with the records of ($folder) loaded"
    output=$("$bench" --rounds "$rounds" --only judge --judge "$work/judge$size.bin" "$work/$folder")
    sed 's/^/  /' <<<"$output"
    judge[$folder$size]=$(field "$(grep '^median' <<<"$output")" judge_us)
  done
done
echo

# The reference: clamscan loading a hash database, by case.
declare -A clam_s clam_mb
reference=""
if ! command -v clamscan >/dev/null 2>&1; then
  echo "== clamscan not installed: the reference column is skipped."
  echo "   Install it with: apt-get install clamav   (do not run freshclam; no network needed)"
elif [[ ! -x /usr/bin/time ]]; then
  echo "== /usr/bin/time (GNU time) not found: the reference column is skipped."
  echo "   Install it with: apt-get install time"
else
  reference=clamscan
  : >"$work/empty"
  declare -A databases=([a]=a/DB.hdb [f]=f/DB.hdb [h]=h/DB.hsb [t]=t/DB.hdb)
  declare -A expected=([a]=1000000 [f]=1000000 [h]=1000000 [t]=10000000)
  for case in a f h t; do
    [[ -f $work/${databases[$case]} ]] || continue
    db=$work/${databases[$case]}
    echo "== clamscan, case ($case): the same ${expected[$case]} digests as $(basename "$db") ($rounds rounds)"
    # One untimed run that also checks that every signature was loaded.
    known=$(clamscan -d "$db" "$work/empty" 2>&1 | sed -n 's/^Known viruses: //p' || true)
    echo "  $(clamscan --version 2>/dev/null): known signatures after loading: ${known:-?}"
    if [[ ${known:-0} != "${expected[$case]}" ]]; then
      echo "  clamscan did not load the ${expected[$case]} signatures: no reference for ($case)"
      continue
    fi
    times=() peaks=()
    for ((r = 1; r <= rounds; r++)); do
      report=$(/usr/bin/time -v clamscan -d "$db" --no-summary "$work/empty" 2>&1 >/dev/null) || {
        echo "  clamscan failed:" >&2; echo "$report" >&2; exit 1; }
      wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' <<<"$report" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s }')
      kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$report")
      mb=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')
      echo "  round $r: clamscan $wall s $mb MB"
      times+=("$wall") peaks+=("$mb")
    done
    clam_s[$case]=$(printf '%s\n' "${times[@]}" | median)
    clam_mb[$case]=$(printf '%s\n' "${peaks[@]}" | median)
  done
  clam_s[s]=${clam_s[a]:-} clam_mb[s]=${clam_mb[a]:-}
fi
echo

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Medians of $rounds runs. load: CreateScanEngine to IsIdle idle (GetError 0),"
echo "which includes IsIdle's 55 ms wait; ended: to the \"ended\" status event;"
echo "dispose: DisposeScanEngine after it; rise: the peak resident memory the load"
echo "added; peak: the process's VmHWM (ours) or maximum resident set size"
echo "(clamscan, whole process, load + scan + exit)."
declare -A target_s=([a]=0.25 [s]=0.25 [f]=0.25 [h]=0.4 [t]=3)
declare -A target_mb=([a]=40 [s]=40 [f]=40 [h]=64 [t]=400)
# "yes" when a <= b.
within() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 <= b + 0) ? "yes" : "NO" }'; }
format='%-5s %7s %8s %9s %8s %8s %11s %9s %10s %11s %6s %7s %s\n'
printf "$format" case "load s" "ended s" "dispose s" "rise MB" "peak MB" "read-only s" "decode s" \
  "clamscan s" "clamscan MB" "time" "memory" "target (ended s, rise MB): met"
for case in "${cases[@]}"; do
  line=${ours[$case]}
  load=$(field "$line" full_s)
  peak=$(field "$line" full_mb)
  ended=$(field "$line" ended_s)
  rise=$(field "$line" full_rise_mb)
  cs=${clam_s[$case]:-} cm=${clam_mb[$case]:-}
  if [[ -n $cs ]]; then
    tr=$(ratio "$load" "$cs") mr=$(ratio "$peak" "$cm")
  else
    cs=- cm=- tr=- mr=-
  fi
  target=-
  if [[ -n ${target_s[$case]:-} ]]; then
    target="${target_s[$case]} s: $(within "$ended" "${target_s[$case]}"), ${target_mb[$case]} MB: $(within "$rise" "${target_mb[$case]}")"
  fi
  printf "$format" "($case)" "$load" "$ended" "$(field "$line" dispose_s)" "$rise" "$peak" \
    "$(field "$line" read_s)" "$(field "$line" decode_s)" "$cs" "$cm" "$tr" "$mr" "$target"
done
echo
echo "judge: one FileCheck (us), 10 records against 10,000,000 (target: within 5 %)"
for size in 4k 64k; do
  small=${judge[j$size]}
  if [[ -n ${judge[t$size]:-} ]]; then
    huge=${judge[t$size]}
    change=$(awk -v a="$huge" -v b="$small" 'BEGIN { printf "%+.1f %%", (a / b - 1) * 100 }')
    met=$(awk -v a="$huge" -v b="$small" 'BEGIN { print (a <= b * 1.05 && a >= b * 0.95) ? "yes" : "NO" }')
    echo "  $size file: $small us with 10, $huge us with 10,000,000: $change ($met)"
  else
    echo "  $size file: $small us with 10 (BIG=0: no ten million)"
  fi
done
echo
if [[ -n ${clam_s[a]:-} ]]; then
  line=${ours[a]}
  load=$(field "$line" full_s)
  both=$(sum "$load" "$(field "$line" dispose_s)")
  echo "(a) ours/clamscan time:         $(ratio "$load" "${clam_s[a]}")   (target <= 1)"
  echo "(a) ours/clamscan peak memory:  $(ratio "$(field "$line" full_mb)" "${clam_mb[a]}")   (target <= 1)"
  echo "(a) ours with dispose/clamscan: $(ratio "$both" "${clam_s[a]}")   (clamscan's time includes its exit)"
  echo "(s) ours/clamscan time:         $(ratio "$(field "${ours[s]}" full_s)" "${clam_s[a]}")   (digests in table order)"
fi
[[ -z $reference ]] && echo "no clamscan reference: ratios not computed"
exit 0
