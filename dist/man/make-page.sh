#!/bin/sh
# Makes one manual page from a program's own --help and --version with
# help2man, so that the page and --help say the same; the include file adds
# the sections --help does not hold. Run by the build (cmake/dist.cmake):
#   make-page.sh HELP2MAN PROGRAM NAME INCLUDE OUTPUT
# writes OUTPUT (NAME.1) and OUTPUT.gz, each whole or not at all.
set -eu
[ $# -eq 5 ] || { echo "usage: make-page.sh HELP2MAN PROGRAM NAME INCLUDE OUTPUT" >&2; exit 2; }
help2man=$1 program=$2 name=$3 include=$4 output=$5

work=$(mktemp -d "${output}.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# help2man takes the SYNOPSIS from a first line "Usage: ..." and the lines
# "  or: ..." after it; the programs print "usage: ..." and indent the other
# forms under it. A stand-in of the program's name, in a folder of its own,
# runs the real one and gives help2man those words in its form; everything
# else passes as the program prints it.
cat > "$work/bin/$name" <<SCRIPT
#!/bin/sh
set -e
"$program" "\$@" > "$work/text"
sed -e '1s/^usage:/Usage:/' -e '2,/^\$/s/^  *\($name \)/   or: \1/' "$work/text"
SCRIPT
chmod 755 "$work/bin/$name"

"$help2man" --no-info --include="$include" --output="$work/page.help2man" "$work/bin/$name"

# help2man writes a heading of --help (JSON Lines: every object has
# "schema": 1 ...) into .SS "..." as it stands; groff would take the quotes
# inside for the ends of the argument. They become \(dq.
sed -e '/^\.S[SH] ".*"$/{s/"/\\(dq/g;s/^\(\.S[SH] \)\\(dq/\1"/;s/\\(dq$/"/;}' \
  "$work/page.help2man" > "$work/page"
gzip -9 -n -c "$work/page" > "$work/page.gz"
mv "$work/page" "$output"
mv "$work/page.gz" "$output.gz"
