#!/usr/bin/env bash
# The bash completion of vellum (dist/bash-completion/vellum) as bash runs
# it: each line of the table is typed, split into words the way bash splits
# them for a completion, and completed at its end, once with bash-completion
# loaded (when it is installed) and once with the script on its own. Then
# every command and every option the built `vellum --help` names must be
# offered, so that a new option in the usage fails here until the script
# knows it. Run by CTest (tests/package/).
set -euo pipefail

script="" vellum="" library=/usr/share/bash-completion/bash_completion
while [ $# -gt 0 ]; do
  case $1 in
    --script) script=$2 ;;
    --vellum) vellum=$2 ;;
    --bash-completion) library=$2 ;;
    *) echo "completion_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

[ -r "$script" ] && [ -x "$vellum" ] || {
  echo "usage: completion_test.sh --script COMPLETION --vellum PROGRAM [--bash-completion FILE]" >&2
  exit 2
}
script=$(realpath "$script") vellum=$(realpath "$vellum")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p tree/Documents tree/Downloads
: > "tree/notes file.txt"
: > tree/report.log

# Sourced, the script registers its function for vellum, and says nothing.
registered=$(bash --norc --noprofile -c 'source "$1" && complete -p vellum' bash "$script" 2>&1) || true
if [ "$registered" != "complete -F _vellum vellum" ]; then
  echo "FAIL: sourcing $script gives: $registered"
  exit 1
fi

modes=(alone)
if [ -r "$library" ]; then
  modes+=(library)
else
  echo "note: $library is not installed: the script is tried on its own only"
fi

# The completions of LINE (the cursor at its end), one a line, sorted.
completions() {  # mode, line
  bash --norc --noprofile -c '
    mode=$1 script=$2 library=$3 line=$4
    if [ "$mode" = library ]; then
      source "$library"
    fi
    source "$script"
    # bash splits at blanks, and at "=" (of COMP_WORDBREAKS) into a word of
    # its own.
    read -r -a blank_words <<<"$line"
    [[ $line == *" " ]] && blank_words+=("")
    COMP_WORDS=()
    for word in "${blank_words[@]}"; do
      if [[ $word == *=* ]]; then
        COMP_WORDS+=("${word%%=*}" "=")
        [[ -z ${word#*=} ]] || COMP_WORDS+=("${word#*=}")
      else
        COMP_WORDS+=("$word")
      fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _vellum vellum "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort -u
  ' bash "$1" "$script" "$library" "$2"
}

# LINE | what it completes to: the whole list, or "+ WORD..." for words
# that must be among the completions.
cases=(
  "vellum sc|scan"
  "vellum |+ scan list quarantine restore trust defs threats version help cache"
  "vellum scan --mod|--modules"
  "vellum scan --modules |all hosts main"
  "vellum scan --modules=h|hosts"
  "vellum --json scan --action q|quarantine"
  "vellum scan --action |quarantine remove report"
  "vellum scan --ex|--exclude --exclude-dir"
  "vellum scan --no-c|--no-cache"
  "vellum scan tree/Do|tree/Documents tree/Downloads"
  "vellum scan tree/no|tree/notes file.txt"
  "vellum scan tree/Documents tree/r|tree/report.log"
  "vellum scan -- --j|"
  "vellum --defs tree/|tree/Documents tree/Downloads"
  "vellum --defs tree/Documents sc|scan"
  "vellum --quiet --wine-prefix tree/D|tree/Documents tree/Downloads"
  "vellum scan --file-list tree/no|tree/notes file.txt"
  "vellum scan --log tree/r|tree/report.log"
  "vellum scan --log x.log --log-format |found text"
  "vellum scan --log-format f|found"
  "vellum scan --log-format found tree/r|tree/report.log"
  "vellum scan --jou|--journal"
  "vellum scan --no-j|--no-journal"
  "vellum scan --max-filesize |"
  "vellum cache |clear"
  "vellum cache clear |"
  "vellum restore 3 --f|--force"
  "vellum quarantine 1 --to tree/no|tree/notes file.txt"
  "vellum quarantine |"
  "vellum help s|scan"
  "vellum --ver|--version"
)

for mode in "${modes[@]}"; do
  for entry in "${cases[@]}"; do
    line=${entry%%|*}
    expected=${entry#*|}
    got=$(completions "$mode" "$line" | tr '\n' ' ' | sed 's/ $//')
    if [[ $expected == "+ "* ]]; then
      for word in ${expected#+ }; do
        [[ " $got " == *" $word "* ]] || fail "[$mode] '$line' does not offer $word (offers: $got)"
      done
    elif [ "$got" != "$expected" ]; then
      fail "[$mode] '$line' completes to '$got', expected '$expected'"
    fi
  done
done

# Every command and every option of the built command's usage is offered.
help=$("$vellum" --help)
commands=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\).*/\1/p')
options=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || fail "no commands or options read from vellum --help"
for mode in "${modes[@]}"; do
  offered_commands=" $(completions "$mode" "vellum " | tr '\n' ' ') "
  offered=" $(completions "$mode" "vellum --" | tr '\n' ' ') "
  for command in $commands; do
    [[ $offered_commands == *" $command "* ]] || fail "[$mode] the command $command is not offered"
    offered+=" $(completions "$mode" "vellum $command --" | tr '\n' ' ') "
  done
  for option in $options; do
    [[ $offered == *" $option "* ]] || fail "[$mode] the option $option of vellum --help is not offered"
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the completion offers what vellum --help names (modes: ${modes[*]})"
