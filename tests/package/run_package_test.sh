#!/usr/bin/env bash
# The package test: `cmake --install` of the build tree into a temporary
# prefix, then a host built against that prefix alone, once with pkg-config
# and once with find_package(vellum), each loading the installed sample
# definitions and printing their version. Run by CTest (tests/package/).
set -euo pipefail

build_dir="" source_dir="" cmake=cmake cc=cc pkg_config="" version="" sanitize="" manual_pages=OFF
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2 ;;
    --source-dir) source_dir=$2 ;;
    --cmake) cmake=$2 ;;
    --cc) cc=$2 ;;
    --pkg-config) pkg_config=$2 ;;
    --version) version=$2 ;;
    --sanitize) sanitize=$2 ;;
    --manual-pages) manual_pages=$2 ;;
    *) echo "run_package_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# Nothing of the build tree may help the installed files along.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH || true
export HOME=$work/home XDG_STATE_HOME=$work/home/.local/state VELLUM_REGISTRY=$work/registry
mkdir -p "$HOME"

"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

# The installed tree.
for file in include/vellum/vellum.h lib/libvellum.so "lib/libvellum.so.${version%%.*}" \
            "lib/libvellum.so.$version" lib/pkgconfig/vellum.pc \
            lib/cmake/vellum/vellumConfig.cmake lib/cmake/vellum/vellumConfigVersion.cmake \
            lib/cmake/vellum/vellumTargets.cmake bin/vellum bin/vellum-defs \
            share/vellum/Vod.DAT share/doc/vellum/README.md \
            share/bash-completion/completions/vellum \
            lib/systemd/user/vellum-scan.service lib/systemd/user/vellum-scan.timer \
            lib/systemd/user/vellum-update.service lib/systemd/user/vellum-update.timer; do
  [ -e "$prefix/$file" ] && pass "installed $file" || fail "$file is not installed"
done
for page in vellum vellum-defs; do
  if [ "$manual_pages" = ON ]; then
    [ -s "$prefix/share/man/man1/$page.1.gz" ] && pass "installed share/man/man1/$page.1.gz" \
      || fail "share/man/man1/$page.1.gz is not installed"
  elif [ -e "$prefix/share/man/man1/$page.1.gz" ]; then
    fail "share/man/man1/$page.1.gz is installed by a build that makes no pages"
  fi
done
for doc in "$source_dir"/docs/*.md; do
  [ -e "$prefix/share/doc/vellum/$(basename "$doc")" ] || fail "docs/$(basename "$doc") is not installed"
done
programs=$(cd "$prefix/bin" && ls | sort | tr '\n' ' ')
[ "$programs" = "vellum vellum-defs " ] && pass "bin/ holds vellum and vellum-defs only" \
  || fail "bin/ holds: $programs"
if "$prefix/bin/vellum" --help >"$work/help.out" 2>&1 && grep -q "usage: vellum" "$work/help.out"; then
  pass "the installed vellum runs with the installed library"
else
  cat "$work/help.out"; fail "the installed vellum does not run"
fi

# What the hosts must print: the version line of data/sample.defs.
expected=$(sed -n 's/^version *= *\([^ ]*\).*/\1/p' "$source_dir/data/sample.defs" | head -n 1)
[ -n "$expected" ] || { echo "FAIL: no version in data/sample.defs"; exit 1; }
mkdir -p "$work/data"
cp "$prefix/share/vellum/Vod.DAT" "$work/data/"

run_host() {  # label, program
  local output
  if ! output=$("$2" "$work/data" 2>&1); then
    echo "$output"; fail "$1: the host failed"; return
  fi
  if [ "$output" = "definitions version $expected" ]; then
    pass "$1: $output"
  else
    fail "$1: printed '$output', expected 'definitions version $expected'"
  fi
}

# 1. pkg-config.
if [ -z "$pkg_config" ] || ! command -v "$pkg_config" >/dev/null; then
  fail "pkg-config is not installed"
else
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  modversion=$("$pkg_config" --modversion vellum 2>&1) || true
  [ "$modversion" = "$version" ] && pass "pkg-config --modversion vellum: $modversion" \
    || fail "pkg-config --modversion vellum: '$modversion', expected $version"
  if flags=$("$pkg_config" --cflags --libs vellum) && libdir=$("$pkg_config" --variable=libdir vellum); then
    # shellcheck disable=SC2086
    if "$cc" $sanitize -o "$work/host-pkg-config" "$source_dir/tests/package/package_host.c" \
         $flags -Wl,-rpath,"$libdir" >"$work/cc.log" 2>&1; then
      run_host pkg-config "$work/host-pkg-config"
    else
      cat "$work/cc.log"; fail "pkg-config: the host does not build with: $flags"
    fi
  else
    fail "pkg-config --cflags --libs vellum"
  fi
  unset PKG_CONFIG_PATH
fi

# 2. find_package(vellum) and vellum::vellum.
consumer=$work/consumer
if "$cmake" -S "$source_dir/tests/package/consumer" -B "$consumer" \
     -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
     -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
     -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
     -DHOST_SOURCE="$source_dir/tests/package/package_host.c" >"$work/consumer.log" 2>&1 &&
   "$cmake" --build "$consumer" >>"$work/consumer.log" 2>&1; then
  found=$(sed -n 's/^vellum_DIR:PATH=//p' "$consumer/CMakeCache.txt")
  [ "$found" = "$prefix/lib/cmake/vellum" ] && pass "find_package(vellum) found $found" \
    || fail "find_package(vellum) found '$found', not the installed package"
  run_host find_package "$consumer/package_host"
else
  cat "$work/consumer.log"; fail "find_package: the consumer project does not build"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the installed package works"
