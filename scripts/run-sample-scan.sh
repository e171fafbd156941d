#!/usr/bin/env bash
# The main job, on a fresh machine: builds what is missing (installing the
# build tools with apt-get when they are absent), plants harmless test threats
# of the bundled sample definitions in a small tree, and scans it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null || ! dpkg -s libgtest-dev >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
    cmake make g++ libgtest-dev googletest
fi
cmake -S "$root" -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$(nproc)" --target vellum sample_data sample_scan >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/tree/SAMPLES" "$work/tree/Documents/Notes"
cp build/native/sample-data/Vod.DAT "$work/data/"
# The sample rule: VELLUM-TEST-THREAT.EXE, 23 bytes, in a folder named SAMPLES.
printf 'vellum sample threat 1\n' > "$work/tree/SAMPLES/VELLUM-TEST-THREAT.EXE"
# The same name elsewhere, and ordinary files: not threats.
printf 'vellum sample threat 1\n' > "$work/tree/Documents/VELLUM-TEST-THREAT.EXE"
printf 'shopping list\n' > "$work/tree/Documents/Notes/list.txt"
head -c 4096 /dev/urandom > "$work/tree/Documents/Notes/photo.dll"

echo "scanning a planted tree with the sample definitions:"
find "$work/tree" -type f | sed "s|$work/||; s|^|  |"
set +e
VELLUM_REGISTRY="$work/registry" build/native/tools/sample_scan "$work/data" "$work/tree"
status=$?
set -e
echo "exit code $status (0 nothing found, 1 threats found, 2 error)"
[ "$status" -le 1 ]
