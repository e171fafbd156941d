# Sourced by the directory-scan benchmarks (scan_bench.sh, cache_bench.sh):
# the bench tools built when missing, the timing helpers, and the generated
# tree of WORK_DIR, made once for a size and reused.
#
# Before sourcing: `build` (the build folder) and `source_dir`.
# After: `tools_build TOOL...`, the helpers of bench_timing.sh (`median`,
# `ratio A B`, `now`, `elapsed A B`),
# and `ensure_tree` with `gb files rounds cores work tree data bytes` set from
# the environment (VELLUM_BENCH_GB, VELLUM_BENCH_FILES, ROUNDS, WORK_DIR).

# Builds the named bench tools (Release) when one of them is missing.
tools_build() {
  local tool missing=0
  for tool in "$@"; do [[ -x $build/bench/$tool ]] || missing=1; done
  [[ $missing == 0 ]] && return 0
  echo "== building $build"
  cmake -S "$source_dir" -B "$build" -DVELLUM_BUILD_BENCH=ON -DVELLUM_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  make -C "$build" -j"$(nproc)" "$@" >/dev/null
}

source "$source_dir/bench/bench_timing.sh"

gb=${VELLUM_BENCH_GB:-2}
files=${VELLUM_BENCH_FILES:-20000}
rounds=${ROUNDS:-3}
cores=$(nproc)
work=${WORK_DIR:-${TMPDIR:-/tmp}/vellum-scan-bench}
tree=$work/tree
data=$work/data
bytes=$(awk -v g="$gb" 'BEGIN { printf "%.0f", g * 1e9 }')

# Generates the tree and its definitions (scan_tree_gen) unless the work
# folder already holds one of this size; sets `made`, `total`, `planted`.
ensure_tree() {
  local stamp="files=$files bytes=$bytes"
  if [[ ! -f $work/stamp || $(cat "$work/stamp") != "$stamp" ]]; then
    echo "== generating $files files, about $bytes bytes, in $tree"
    rm -rf "$tree" "$data"
    mkdir -p "$work"
    "$build/bench/scan_tree_gen" "$tree" "$data" "$files" "$bytes" >"$work/generated"
    echo "$stamp" >"$work/stamp"
  fi
  read -r _ made _ total _ planted <"$work/generated"
  echo "  $made files, $total bytes, $planted planted"
}
