#!/usr/bin/env bash
# The systemd user units (dist/systemd/) and the machine's (dist/systemd/system/),
# as `cmake --install` puts them into a prefix: `systemd-analyze --user
# verify` takes all four user units without a word, and `systemd-analyze
# verify` the four system units (their settings, the installed vellum their
# service runs, the manual page they name); the system units run as a user
# systemd makes, never as root; the service's command, run as the unit would run it on a
# home with planted threats, finds them, and with a Wine prefix
# ($WINEPREFIX) scans that prefix whole too; the update service's command,
# run the same way on a home whose data folder names a mirror (a local web
# server holding a release published with vellum-defs publish), installs
# the release, and so does the system update service's command into its
# own data folder. Run by CTest (tests/package/).
# Exits 77 (skipped) when systemd-analyze is not installed.
set -euo pipefail

build_dir="" source_dir="" cmake=cmake
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2 ;;
    --cmake) cmake=$2 ;;
    --source-dir) source_dir=$2 ;;
    *) echo "user_units_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
source "$(dirname "$0")/sample_threats.sh"
source "$(dirname "$0")/test_mirror.sh"

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian's systemd package has it)"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-units-XXXXXX")
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid"; rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
units=$prefix/lib/systemd/user
all_units=(vellum-scan.service vellum-scan.timer vellum-update.service vellum-update.timer)
for unit in "${all_units[@]}"; do
  [ -f "$units/$unit" ] || { echo "FAIL: $unit is not installed in lib/systemd/user"; exit 1; }
done

system_units=$prefix/lib/systemd/system
for unit in "${all_units[@]}"; do
  [ -f "$system_units/$unit" ] || { echo "FAIL: $unit is not installed in lib/systemd/system"; exit 1; }
done

# A user manager's setting without one: its runtime folder.
mkdir -m 700 "$work/runtime"
man_check=()
if [ -e "$prefix/share/man/man1/vellum.1.gz" ]; then
  export MANPATH=$prefix/share/man
else
  echo "note: no manual pages were made (no help2man): Documentation= is not checked"
  man_check=(--man=no)
fi
if XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "${man_check[@]}" \
     "${all_units[@]/#/$units/}" >"$work/verify" 2>&1 &&
   [ ! -s "$work/verify" ]; then
  echo "ok: systemd-analyze --user verify"
elif grep -q "Failed to initialize manager" "$work/verify"; then
  # Said of the machine, before any unit is read: some containers.
  echo "SKIP: systemd-analyze cannot start its manager here: $(cat "$work/verify")"
  exit 77
else
  fail "systemd-analyze --user verify: $(cat "$work/verify")"
fi

# The machine's units: verified as system units; nothing in them runs as
# root (a user systemd makes, owning the data folder alone), each timer
# waits a random while, and the scan is ordered after the update.
if systemd-analyze verify "${man_check[@]}" "${all_units[@]/#/$system_units/}" \
     >"$work/verify-system" 2>&1 && [ ! -s "$work/verify-system" ]; then
  echo "ok: systemd-analyze verify of the system units"
elif grep -q "Failed to initialize manager" "$work/verify-system"; then
  echo "note: systemd-analyze cannot start a system manager here: the system units are not verified"
else
  fail "systemd-analyze verify of the system units: $(cat "$work/verify-system")"
fi
for unit in vellum-scan.service vellum-update.service; do
  for setting in DynamicUser=yes User=vellum StateDirectory=vellum NoNewPrivileges=yes \
                 ProtectSystem=strict PrivateTmp=yes; do
    grep -qx "$setting" "$system_units/$unit" || fail "the system $unit has no $setting"
  done
  grep -q "^ExecStart=$prefix/bin/vellum .*--defs %S/vellum " "$system_units/$unit" ||
    fail "the system $unit does not run $prefix/bin/vellum on the data folder %S/vellum"
done
grep -qx "CapabilityBoundingSet=" "$system_units/vellum-update.service" ||
  fail "the system update keeps capabilities"
grep -qx "CapabilityBoundingSet=CAP_DAC_READ_SEARCH" "$system_units/vellum-scan.service" ||
  fail "the system scan may have more than the capability of reading every file"
grep -qx "After=vellum-update.service" "$system_units/vellum-scan.service" ||
  fail "the system scan is not ordered after the system update"
for timer in vellum-scan.timer vellum-update.timer; do
  grep -q "^RandomizedDelaySec=" "$system_units/$timer" || fail "the system $timer has no random delay"
done
echo "ok: the system units run as a user of their own, the timers wait a random while"

# The service runs the installed vellum on the home folder (%h).
exec_start=$(sed -n 's/^ExecStart=//p' "$units/vellum-scan.service")
case $exec_start in
  "$prefix/bin/vellum "*%h*) echo "ok: ExecStart=$exec_start" ;;
  *) fail "ExecStart=$exec_start does not run $prefix/bin/vellum on %h" ;;
esac
home=$work/home
plant_sample_threats "$home"
command=${exec_start//%h/$home}
set +e
# shellcheck disable=SC2086
env -i HOME="$home" PATH=/usr/bin:/bin $command >"$work/scan.out" 2>"$work/scan.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "the service's command exited $status, not 1 (found): $(cat "$work/scan.err")"
wrong=$(check_sample_detections "$work/scan.out" "$home")
[ -z "$wrong" ] && echo "ok: the service's command finds the planted threats" || fail "$wrong"

# With a Wine prefix ($WINEPREFIX, here outside the home), the same command
# scans it whole too: a threat in its drive_c, one in the folder its user's
# Downloads links to (outside both), and a start-up value of its registry.
wine_prefix=$work/wine-prefix
linked=$work/linked-downloads
mkdir -p "$wine_prefix/drive_c/users/me" "$wine_prefix/drive_c/SAMPLES" "$linked"
ln -s "$linked" "$wine_prefix/drive_c/users/me/Downloads"
printf 'vellum sample threat 1\n' > "$wine_prefix/drive_c/SAMPLES/VELLUM-TEST-THREAT.EXE"
cp "$home/Downloads/setup-helper.exe" "$linked/planted.exe"
printf '%s\n' 'WINE REGISTRY Version 2' ';; All keys relative to \\Machine' '' '#arch=win32' '' \
  '[Software\\Microsoft\\Windows\\CurrentVersion\\Run] 1700000000' \
  '"VellumSampleAdware"="C:\\vellum-sample.exe"' > "$wine_prefix/system.reg"
set +e
# shellcheck disable=SC2086
env -i HOME="$home" PATH=/usr/bin:/bin WINEPREFIX="$wine_prefix" $command \
  >"$work/prefix-scan.out" 2>"$work/prefix-scan.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "with a Wine prefix the service's command exited $status, not 1: $(cat "$work/prefix-scan.err")"
for expected in "file-rule $wine_prefix/drive_c/SAMPLES/VELLUM-TEST-THREAT.EXE" \
                "file-digest $linked/planted.exe" \
                "startup-value HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run (value VellumSampleAdware)" \
                "file-digest $home/Downloads/setup-helper.exe"; do
  if grep -qF -- " $expected [" "$work/prefix-scan.out"; then
    echo "ok: with a Wine prefix: $expected"
  else
    fail "with a Wine prefix the scan did not find $expected: $(cat "$work/prefix-scan.out")"
  fi
done

# The scan waits for an update started with it, and needs none to run.
if grep -qx "After=vellum-update.service" "$units/vellum-scan.service" &&
   ! grep -Eq "^(Requires|Requisite|BindsTo|Wants)=.*vellum-update" "$units/vellum-scan.service"; then
  echo "ok: the scan is ordered after the update and does not depend on it"
else
  fail "vellum-scan.service is not ordered after vellum-update.service alone: $(grep vellum-update "$units/vellum-scan.service")"
fi

# The update service's command, on a home whose data folder trusts a
# publisher and names a mirror (a local web server) that holds a newer
# release, installs it.
update_start=$(sed -n 's/^ExecStart=//p' "$units/vellum-update.service")
case $update_start in
  "$prefix/bin/vellum "*update*) echo "ok: ExecStart=$update_start" ;;
  *) fail "ExecStart=$update_start does not run $prefix/bin/vellum update" ;;
esac
if ! command -v minisign >/dev/null; then
  echo "note: minisign is not installed: the update service's command is not run"
else
  defs_version() {
    env -i HOME="$home" PATH=/usr/bin:/bin "$prefix/bin/vellum" defs 2>&1 |
      sed -n 's/^definitions version:[[:space:]]*//p'
  }
  before=$(defs_version)
  repo=$work/repo
  mkdir "$repo"
  minisign -G -W -p "$work/publisher.pub" -s "$work/publisher.key" >/dev/null
  sed 's/^version = .*/version = 2026.01.0002/' "$source_dir/data/sample.defs" >"$work/release.defs"
  "$prefix/bin/vellum-defs" compile "$work/release.defs" -o "$work/release.dat" >/dev/null
  "$prefix/bin/vellum-defs" publish "$repo" "$work/release.dat" --key "$work/publisher.key" \
    >"$work/publish.log" 2>&1 || fail "vellum-defs publish: $(cat "$work/publish.log")"
  env -i HOME="$home" PATH=/usr/bin:/bin "$prefix/bin/vellum" keys add "$work/publisher.pub" \
    >"$work/keys.log" 2>&1 || fail "vellum keys add: $(cat "$work/keys.log")"
  start_test_mirror "$repo" "$work/server.log"
  if [ -z "$port" ]; then
    fail "the test mirror did not start: $(cat "$work/server.log")"
  else
    data=$home/.local/share/vellum
    echo "http://127.0.0.1:$port/" >"$data/mirrors"
    set +e
    # shellcheck disable=SC2086
    env -i HOME="$home" PATH=/usr/bin:/bin $update_start >"$work/update.out" 2>"$work/update.err"
    status=$?
    set -e
    after=$(defs_version)
    if [ "$status" -eq 0 ] && [ "$before" = 2026.01.0001 ] && [ "$after" = 2026.01.0002 ]; then
      echo "ok: the update service's command installs the mirror's release ($before to $after)"
    else
      fail "the update service's command exited $status, definitions $before then $after: $(cat "$work/update.out" "$work/update.err")"
    fi
    # The machine's update service's command, with its data folder (%S/vellum)
    # in a folder of the test's and the mirror in VELLUM_UPDATE_OPTIONS, as
    # /etc/default/vellum-update would give it.
    state=$work/state
    mkdir -p "$state/vellum"
    env -i PATH=/usr/bin:/bin "$prefix/bin/vellum" --defs "$state/vellum" keys add \
      "$work/publisher.pub" >"$work/keys.log" 2>&1 || fail "vellum --defs keys add: $(cat "$work/keys.log")"
    system_start=$(sed -n 's/^ExecStart=//p' "$system_units/vellum-update.service")
    system_start=${system_start//%S/$state}
    system_start=${system_start//\$VELLUM_UPDATE_OPTIONS/--from http://127.0.0.1:$port/}
    set +e
    # shellcheck disable=SC2086
    env -i PATH=/usr/bin:/bin $system_start >"$work/system-update.out" 2>"$work/system-update.err"
    status=$?
    set -e
    after=$(env -i PATH=/usr/bin:/bin "$prefix/bin/vellum" --defs "$state/vellum" defs 2>&1 |
      sed -n 's/^definitions version:[[:space:]]*//p')
    if [ "$status" -eq 0 ] && [ "$after" = 2026.01.0002 ]; then
      echo "ok: the system update service's command installs the release into %S/vellum"
    else
      fail "the system update service's command ($system_start) exited $status, definitions $after: $(cat "$work/system-update.out" "$work/system-update.err")"
    fi
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the user units verify, their scan works and their update installs a release"
