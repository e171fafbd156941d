# Sourced by the benchmark scripts: the timing helpers.
# `median` (of the numbers on stdin, one a line), `ratio A B`, `now` (seconds
# since 1970, to the microsecond or finer), `elapsed A B` (B - A).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# bash's own clock when it has one: no process is started to read it.
now() { if [[ -n ${EPOCHREALTIME:-} ]]; then echo "${EPOCHREALTIME/,/.}"; else date +%s.%N; fi; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
