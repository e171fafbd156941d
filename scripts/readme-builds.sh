#!/usr/bin/env bash
# Runs the README's "Building by hand" commands as a newcomer types them, in
# a fresh copy of the tree (the files git tracks, and those it does not
# ignore):
#   1. every command of the section as written, but the native test run,
#      which the test command's native stage makes over the same build;
#   2. in a second copy, each configure command with -DCMAKE_BUILD_TYPE=Release
#      and each build command, as written: the library, the DLL and the
#      programs as Release (-DVELLUM_BUILD_TESTS=OFF: the test suites are
#      built, and run, by step 1 and the other stages of the test command).
# With --after-native-stage (the test command's use) step 1 leaves out the
# native build as well: the test command's native stage has just made it,
# with the same commands and two options more (benchmarks, manual pages).
# A command that fails stops the script with its status.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
after_native_stage=0
[ "${1:-}" = "--after-native-stage" ] && after_native_stage=1

commands=$(sed -n '/^## Building by hand/,/^Options:/p' README.md | sed -n 's/^    //p')
if [ -z "$commands" ]; then
  echo "README.md shows no commands under \"Building by hand\"" >&2
  exit 1
fi

work=$(mktemp -d)
# Temporary folders (the Wine prefix of the Windows tests among them) are
# made inside the work folder, so that nothing is left behind.
mkdir -p "$work/tmp"
end_wine() {
  for prefix in "$work"/tmp/tmp.*; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  done
}
trap 'end_wine; rm -rf "$work"' EXIT

fresh_copy() {  # folder
  mkdir -p "$1"
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && tar --null -T - -cf - 2>/dev/null) | tar -xf - -C "$1"
}

run_in() {  # folder, command
  printf '\n--- %s\n' "$2"
  (cd "$1" && TMPDIR="$work/tmp" bash -euo pipefail -c "$2")
}

fresh_copy "$work/default"
while IFS= read -r command; do
  case "$command" in
    "ctest --test-dir build/native"*) continue ;;
    "cmake -S . -B build/native"*) [ "$after_native_stage" -eq 1 ] && continue ;;
  esac
  run_in "$work/default" "$command"
done <<<"$commands"
rm -rf "$work/default"

fresh_copy "$work/release"
while IFS= read -r command; do
  case "$command" in
    *"cmake -S "*)
      run_in "$work/release" \
        "${command/cmake -S . /cmake -S . -DCMAKE_BUILD_TYPE=Release -DVELLUM_BUILD_TESTS=OFF }" ;;
    "cmake --build "*) run_in "$work/release" "$command" ;;
  esac
done <<<"$commands"
echo "the README's by-hand builds succeeded"
