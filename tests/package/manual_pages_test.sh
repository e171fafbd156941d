#!/usr/bin/env bash
# The manual pages the build made (cmake/dist.cmake): each renders without
# a warning (groff -ww, and man-db's `man -l` when it is installed), names
# the project's version, has its sections, and says what the built
# program's --help says: every line of --help, and so every option it
# lists, is in the rendered page. Run by CTest (tests/package/).
set -euo pipefail

manual_dir="" version="" programs=()
while [ $# -gt 0 ]; do
  case $1 in
    --manual-dir) manual_dir=$2 ;;
    --version) version=$2 ;;
    --program) programs+=("$2") ;;  # NAME=PATH
    *) echo "manual_pages_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-manual-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One line of words: runs of blanks become one space.
flatten() { tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'; }

for entry in "${programs[@]}"; do
  name=${entry%%=*} program=${entry#*=}
  page=$manual_dir/$name.1.gz
  if [ ! -s "$page" ]; then
    fail "$name: no page $page"
    continue
  fi
  zcat "$page" > "$work/$name.1"

  # No warning of any kind from groff, nor from man-db.
  if ! groff -man -Tutf8 -ww -z "$work/$name.1" 2>"$work/warnings" || [ -s "$work/warnings" ]; then
    fail "$name: groff warns: $(cat "$work/warnings")"
  fi
  if command -v man >/dev/null; then
    if ! MANWIDTH=80 man --warnings=w -l "$page" >"$work/man.out" 2>"$work/warnings" ||
       [ -s "$work/warnings" ] || [ ! -s "$work/man.out" ]; then
      fail "$name: man -l: $(cat "$work/warnings")"
    fi
  fi

  # The page as a reader sees it, one long line per paragraph, no
  # hyphenation, plain ASCII (options keep their "-").
  groff -man -Tascii -P-cbu -rLL=2000n -rHY=0 "$work/$name.1" 2>/dev/null > "$work/rendered"
  rendered=" $(flatten < "$work/rendered") "

  sections=(NAME SYNOPSIS DESCRIPTION "SEE ALSO")
  [ "$name" = vellum ] && sections+=("EXIT STATUS" ENVIRONMENT FILES)
  for section in "${sections[@]}"; do
    grep -qx "$section" "$work/rendered" || fail "$name: no section $section"
  done
  footer=$(grep -v '^ *$' "$work/rendered" | tail -n 1 | flatten)
  [[ $footer == "$name $version "* ]] || fail "$name: the footer '$footer' does not name version $version"

  # Every line of --help, its words in order (the usage line without its
  # "usage:", which is the SYNOPSIS).
  "$program" --help > "$work/help"
  lines=0
  while IFS= read -r line; do
    line=$(printf '%s' "$line" | sed 's/^usage: //' | flatten)
    [ -n "$line" ] || continue
    lines=$((lines + 1))
    [[ $rendered == *" $line "* ]] || fail "$name: the page lacks the --help line '$line'"
  done < "$work/help"
  [ "$lines" -gt 3 ] || fail "$name: --help printed $lines lines"
  for option in $(grep -o -- '--[a-z][a-z0-9-]*' "$work/help" | sort -u); do
    [[ $rendered == *"$option"* ]] || fail "$name: the page lacks the option $option"
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the manual pages render cleanly and say what --help says"
