#!/usr/bin/env bash
# The main job, on a fresh machine: builds what is missing (installing the
# build tools and the command's libraries with apt-get when they are
# absent), plants harmless test
# threats of the bundled sample definitions in a small tree, scans it with
# the vellum command, then quarantines one detection and restores it.
# Everything it makes lives in a temporary folder, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# The build tools, and the two header-only libraries the command is built
# with (CLI11 for its arguments, nlohmann/json for its JSON Lines).
missing=()
for tool in cmake make g++; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
for package in libcli11-dev nlohmann-json3-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# A build folder of its own, without the test suites (scripts/test-all.sh
# builds those), so that the main job needs nothing but the compiler and
# the command's two libraries.
echo "== building vellum (build/sample)"
cmake -S "$root" -B build/sample -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUM_BUILD_TESTS=OFF >/dev/null
cmake --build build/sample -j "$(nproc)" --target vellum_command sample_data >/dev/null
vellum=$root/build/sample/tools/vellum

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A home of its own: the data folder ($XDG_DATA_HOME/vellum) starts empty, so
# the first run copies the bundled sample definitions there.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_STATE_HOME=$work/home/.local/state
mkdir -p "$HOME" "$work/tree/SAMPLES" "$work/tree/Downloads" "$work/tree/Documents/Notes"
# Found by rule: VELLUM-TEST-THREAT.EXE, 23 bytes, in a folder named SAMPLES.
printf 'vellum sample threat 1\n' > "$work/tree/SAMPLES/VELLUM-TEST-THREAT.EXE"
# Found by digest, under any name with a listed extension (118 bytes).
printf 'vellum sample threat 3: a harmless test file. Its MD5 digest is listed in the sample definitions, so a scan finds it.\n' \
  > "$work/tree/Downloads/setup-helper.exe"
# The rule's name elsewhere, and ordinary files: not threats.
printf 'vellum sample threat 1\n' > "$work/tree/Documents/VELLUM-TEST-THREAT.EXE"
printf 'shopping list\n' > "$work/tree/Documents/Notes/list.txt"
head -c 4096 /dev/urandom > "$work/tree/Documents/Notes/photo.dll"

echo "== the planted tree"
(cd "$work" && find tree -type f | sort | sed 's/^/  /')
echo "== vellum scan $work/tree"
set +e
"$vellum" scan "$work/tree"
status=$?
set -e
echo "exit code $status (0 nothing found, 1 threats found, 2 error)"
[ "$status" -eq 1 ]

echo "== vellum quarantine 1, then vellum quarantined"
"$vellum" quarantine 1
"$vellum" quarantined
echo "== vellum restore 1 (checked against the recorded digest, then scanned again)"
set +e
"$vellum" restore 1
restored=$?
set -e
echo "exit code $restored (1: the restored file is still a threat under these definitions)"
[ "$restored" -le 1 ]
