#!/usr/bin/env bash
# Builds both products and runs every suite, as CI does, stage by stage:
#   rooms    the check that the core's and the command's includes point down the
#            order of their rooms, and that only the command's session calls the exports;
#   native   the native build and all its tests;
#   package  its Debian package built, installed, tried and removed again
#            (tests/package/deb_package_test.sh);
#   asan     the same tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   tsan     the concurrency tests under ThreadSanitizer;
#   windows  the README's by-hand builds, as written and as Release: the native
#            build, and the Windows build (vellum.dll) with its tests under Wine;
#   fuzz     the fuzz targets (clang, libFuzzer), each run briefly.
# On a fresh Debian machine it first installs what is missing (as root).
# Build trees go to build/<name>; VELLUM_JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VELLUM_JOBS:-$(nproc)}
fuzz_seconds=${VELLUM_FUZZ_SECONDS:-}  # default: see stage_fuzz
stages=(rooms native package asan tsan windows fuzz)

usage() {
  cat <<USAGE
usage: scripts/test-all.sh [--no-install | --install-only] [STAGE...]

Installs the Debian packages the builds need that are missing (as root, or
through sudo), then runs the stages named, in the order below; with no
STAGE it runs them all, as CI does.

  --no-install    run the stages without installing anything
  --install-only  install what is missing and run no stage
  -h, --help      show this text

Stages:
  rooms    the core's and the command's includes point down the order of their
           rooms; only the command's session calls the engine's exports
  native   the native build (build/native) and all its tests
  package  the Debian package of the native build: built, installed with
           apt-get, used for a scan and purged (builds build/native first)
  asan     the native tests under AddressSanitizer and UBSan (build/asan),
           but those labelled repeated (see tests/command/CMakeLists.txt)
  tsan     the concurrency tests under ThreadSanitizer (build/tsan)
  windows  the README's by-hand builds in a fresh copy of the tree, as
           written and as Release (the products, not the tests): vellum.dll
           and its tests under Wine
           (and the native build, unless the native stage runs too)
  fuzz     the fuzz targets (build/fuzz), each for VELLUM_FUZZ_SECONDS
           (default 15, less on a machine of few processors: the targets
           side by side take about two and a half minutes at most)

Environment: VELLUM_JOBS (parallelism, default the number of processors).
USAGE
}

# Each heading says how long the test command has run, so that a slow stage
# shows in the log.
started_at=$(date +%s)
log() { printf '\n=== %s (at %d s)\n' "$*" "$(( $(date +%s) - started_at ))"; }

install_missing() {
  local packages=(cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev
                  libbenchmark-dev libssl-dev pkg-config g++-mingw-w64-i686 wine
                  wine32:i386 python3 python3-jsonschema strace libcli11-dev
                  nlohmann-json3-dev help2man man-db groff-base bash-completion
                  systemd dpkg-dev libsodium-dev minisign libsqlite3-dev
                  libsystemd-dev libcurl4-openssl-dev nginx firefox-esr chromium)
  local missing=()
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {  # name, cmake arguments...
  local name=$1; shift
  cmake -S "$root" -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs" ${VELLUM_TARGETS:+--target $VELLUM_TARGETS}
}

stage_rooms() {
  log "the order of the rooms"
  python3 scripts/check-rooms.py "$root"
}

stage_native() {
  log "native build and tests"
  configure_and_build native -DVELLUM_BUILD_BENCH=ON -DVELLUM_MANUAL_PAGES=ON
  ctest --test-dir build/native -j "$jobs" --output-on-failure
}

stage_package() {
  # The package is made from the native build, which the native stage has
  # just made when it runs too (the build is then up to date).
  configure_and_build native -DVELLUM_BUILD_BENCH=ON -DVELLUM_MANUAL_PAGES=ON
  log "the Debian package: built, installed, a scan, removed"
  bash tests/package/deb_package_test.sh --build-dir build/native
}

stage_asan() {
  log "AddressSanitizer and UndefinedBehaviorSanitizer"
  # Optimised lightly, with line tables only: a third less to compile, and the
  # reports still name file and line.
  configure_and_build asan -DVELLUM_SANITIZE=address,undefined \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  # A report exits with 99, a code no test takes for an answer (the vellum
  # command's own codes are 0, 1 and 2).
  # The tests labelled repeated (the command killed at every step, dozens of
  # runs over the same code; the real browsers) are left to the native stage.
  ASAN_OPTIONS=detect_leaks=1:exitcode=99 UBSAN_OPTIONS=print_stacktrace=1:exitcode=99 \
    ctest --test-dir build/asan -j "$jobs" -LE repeated --output-on-failure
}

stage_tsan() {
  log "ThreadSanitizer: the concurrency tests and the watcher's"
  # Only those suites run here, so only they are built.
  VELLUM_TARGETS="concurrency_tests watch_tests" configure_and_build tsan -DVELLUM_SANITIZE=thread
  # ThreadSanitizer needs the address layout it was built for.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    setarch "$(uname -m)" -R ctest --test-dir build/tsan -L "concurrency|watch" -j "$jobs" --output-on-failure
}

stage_windows() {
  # With the native stage run before, the README's native build is left to it.
  local after_native=""
  selected native && after_native=--after-native-stage
  log "the README's by-hand builds; the Windows tests under Wine"
  # The Windows build and its tests are the README's own commands, in a fresh
  # copy of the tree; the same builds again as Release.
  CTEST_OUTPUT_ON_FAILURE=1 WINEDLLOVERRIDES="mscoree,mshtml=" bash scripts/readme-builds.sh \
    $after_native
  wineserver -k >/dev/null 2>&1 || true
}

stage_fuzz() {
  local target_count
  target_count=$(find fuzz -maxdepth 1 -name '*_fuzz.cc' | wc -l)
  if [ -z "$fuzz_seconds" ]; then
    # 15 s a target, but the targets side by side at most about 150 s of the
    # test command's time, and never under 5 s a target.
    fuzz_seconds=$(( 150 * jobs / target_count ))
    [ "$fuzz_seconds" -le 15 ] || fuzz_seconds=15
    [ "$fuzz_seconds" -ge 5 ] || fuzz_seconds=5
  fi
  log "fuzz targets, ${fuzz_seconds} s each"
  # Only the fuzzers are built (not the programs); they run side by side, as
  # many at once as there are jobs, each on a scratch copy of its corpus.
  VELLUM_TARGETS=fuzzers CC=clang CXX=clang++ configure_and_build fuzz -DVELLUM_BUILD_FUZZ=ON \
    -DVELLUM_BUILD_TESTS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  local fuzz_runs target name pid output fuzz_failed
  fuzz_runs=$(mktemp -d)
  local fuzz_pids=()
  for target in build/fuzz/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target" _fuzz)
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    (
      corpus="$fuzz_runs/$name"
      mkdir -p "$corpus"
      cp -r "fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
      "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=1024 "$corpus" >"$fuzz_runs/$name.log" 2>&1
    ) &
    fuzz_pids+=("$!")
  done
  fuzz_failed=0
  for pid in "${fuzz_pids[@]}"; do wait "$pid" || fuzz_failed=1; done
  for output in "$fuzz_runs"/*.log; do
    echo "-- $(basename "$output" .log)"
    tail -n 2 "$output"
  done
  if [ "$fuzz_failed" -ne 0 ]; then
    for output in "$fuzz_runs"/*.log; do
      grep -q "ERROR: libFuzzer\|ERROR: AddressSanitizer\|SUMMARY:" "$output" && tail -n 40 "$output"
    done
    echo "a fuzz target failed" >&2
    exit 1
  fi
  rm -rf "$fuzz_runs"
}

install=1
install_only=0
chosen=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-install) install=0 ;;
    --install-only) install_only=1 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "test-all.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      known=0
      for stage in "${stages[@]}"; do [ "$1" = "$stage" ] && known=1; done
      if [ "$known" -eq 0 ]; then
        echo "test-all.sh: no stage named $1 (stages: ${stages[*]})" >&2
        exit 2
      fi
      chosen+=("$1") ;;
  esac
  shift
done
if [ "$install_only" -eq 1 ] && { [ "$install" -eq 0 ] || [ ${#chosen[@]} -gt 0 ]; }; then
  echo "test-all.sh: --install-only takes neither --no-install nor a stage" >&2
  exit 2
fi
[ ${#chosen[@]} -gt 0 ] || chosen=("${stages[@]}")

selected() {  # stage: whether it is among the stages to run
  local stage
  for stage in "${chosen[@]}"; do [ "$stage" = "$1" ] && return 0; done
  return 1
}

[ "$install" -eq 1 ] && install_missing
[ "$install_only" -eq 1 ] && { log "installed what the builds need"; exit 0; }

for stage in "${stages[@]}"; do
  selected "$stage" && "stage_$stage"
done

ran=()
for stage in "${stages[@]}"; do selected "$stage" && ran+=("$stage"); done
if [ ${#ran[@]} -eq ${#stages[@]} ]; then
  log "all suites passed"
else
  log "passed: ${ran[*]}"
fi
