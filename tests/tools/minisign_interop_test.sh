#!/bin/bash
# vellum-defs publish and verify against the minisign tool itself: indexes
# our code signs pass `minisign -V`; indexes `minisign -S` signs (prehashed,
# and legacy with -l) pass `vellum-defs verify`; minisign's keys, encrypted
# or not, sign for publish; changed bytes, unknown and revoked keys, a wrong
# password and an older release are refused.
#   minisign_interop_test.sh VELLUM_DEFS SAMPLE_SOURCE
set -u
defs=$(realpath "$1")
sample=$(realpath "$2")
command -v minisign >/dev/null || { echo "FAIL: minisign is not installed (Debian: minisign)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS TEXT COMMAND...: the command exits with STATUS and its
# standard output and error hold TEXT.
expect() {
  local status=$1 text=$2
  shift 2
  local output
  output=$("$@" 2>&1)
  local got=$?
  [ "$got" -eq "$status" ] || fail "$* exited $got, not $status: $output"
  [[ "$output" == *"$text"* ]] || fail "$*: no \"$text\" in: $output"
}

release() {  # VERSION EXTENSION: compiles rVERSION.dat
  sed "s/^version = .*/version = $1/" "$sample" > "r$1.defs"
  printf '[Extensions]\n%s\n' "$2" >> "r$1.defs"
  "$defs" compile "r$1.defs" -o "r$1.dat" || fail "compile $1"
}
# The key id of a public key file, as vellum-defs writes it: 16 digits
# (minisign's comment leaves out leading zeros).
key_id() { printf '%16s' "$(sed -n '1s/.* //p' "$1")" | tr ' ' 0; }

minisign -G -W -p a.pub -s a.key >/dev/null 2>&1 || fail "minisign -G -W"
printf 'secret words\nsecret words\n' | minisign -G -p b.pub -s b.key >/dev/null 2>&1 ||
  fail "minisign -G"
a_id=$(key_id a.pub)
b_id=$(key_id b.pub)
for v in 2026.01.0001 2026.01.0002 2026.01.0003 2026.01.0004; do release "$v" "x${v: -1}"; done

# Our signatures, minisign's check (-H: it must be the prehashed form).
expect 0 "published 2026.01.0001 in repo, signed by key $a_id" \
  "$defs" publish repo r2026.01.0001.dat --key a.key
expect 0 "Signature and comment signature verified" minisign -V -H -p a.pub -m repo/index.txt
expect 0 "Vod-2026.01.0001-to-2026.01.0002.delta" \
  "$defs" publish repo r2026.01.0002.dat --key a.key --expires 7
expect 0 "Signature and comment signature verified" minisign -V -H -p a.pub -m repo/index.txt
expect 0 "repo: release 2026.01.0002, signed by key $a_id" "$defs" verify repo --key a.pub
expect 2 "is not newer" "$defs" publish repo r2026.01.0001.dat --key a.key

# minisign's signatures, our check: prehashed ("ED") and legacy ("Ed").
cp repo/index.txt.minisig ours.minisig
minisign -S -W -s a.key -m repo/index.txt >/dev/null 2>&1 || fail "minisign -S"
[[ $(sed -n 2p repo/index.txt.minisig) == RU* ]] || fail "minisign -S did not sign prehashed"
expect 0 "2 files checked" "$defs" verify repo --key a.pub
minisign -S -l -W -s a.key -m repo/index.txt >/dev/null 2>&1 || fail "minisign -S -l"
[[ $(sed -n 2p repo/index.txt.minisig) == RW* ]] || fail "minisign -S -l did not sign legacy"
expect 0 "2 files checked" "$defs" verify repo --key a.pub

# Changed bytes: the index (both tools refuse), the signature, a file.
cp repo/index.txt index.good
sed -i 's/^version 2026.01.0002$/version 2026.01.0009/' repo/index.txt
expect 2 "the signature does not match the signed file" "$defs" verify repo --key a.pub
expect 1 "Signature verification failed" minisign -V -p a.pub -m repo/index.txt
cp index.good repo/index.txt
cp ours.minisig repo/index.txt.minisig
# The first character of the trusted comment's signature, changed.
first=$(sed -n '4s/^\(.\).*/\1/p' ours.minisig)
if [ "$first" = A ]; then other=B; else other=A; fi
sed -i "4s/^./$other/" repo/index.txt.minisig
expect 2 "trusted comment's signature does not match" "$defs" verify repo --key a.pub
cp ours.minisig repo/index.txt.minisig
cp repo/Vod-2026.01.0002.DAT full.good
printf 'X' | dd of=repo/Vod-2026.01.0002.DAT bs=1 seek=100 conv=notrunc 2>/dev/null
expect 2 "Vod-2026.01.0002.DAT does not have the SHA-256 the index gives" \
  "$defs" verify repo --key a.pub
cp full.good repo/Vod-2026.01.0002.DAT
expect 0 "2 files checked" "$defs" verify repo --key a.pub

# An unknown key; minisign's encrypted key with a wrong password.
expect 2 "signed by key $a_id, not by key $b_id" "$defs" verify repo --key b.pub
expect 2 "b.key: wrong password for the secret key" \
  env VELLUM_KEY_PASSWORD=wrong "$defs" publish repo r2026.01.0003.dat --key b.key

# The key change: announced by the old key, the old key revoked; the new
# (encrypted) key publishes next, and the old key is refused.
expect 0 "announces key $b_id" \
  "$defs" publish repo r2026.01.0003.dat --key a.key --new-key b.pub --revoke "$(sed -n '1s/.* //p' a.pub)"
expect 0 "Signature and comment signature verified" minisign -V -p a.pub -m repo/index.txt
echo 'secret words' > password
expect 0 "signed by key $b_id" \
  "$defs" publish repo r2026.01.0004.dat --key b.key --password-file password
expect 0 "Signature and comment signature verified" minisign -V -p b.pub -m repo/index.txt
expect 0 "repo: release 2026.01.0004, signed by key $b_id" "$defs" verify repo --key b.pub
# The index that announced the new key stays, for machines that missed it.
expect 0 "Signature and comment signature verified" \
  minisign -V -p a.pub -m "repo/key-change-$b_id.txt"
expect 2 "signed by key $b_id, not by key $a_id" "$defs" verify repo --key a.pub
release 2026.01.0005 x5
expect 2 "key $a_id is revoked by repo/index.txt" \
  "$defs" publish repo r2026.01.0005.dat --key a.key
grep -qx "revoke $a_id" repo/index.txt || fail "the new key's index dropped the revocation"

# A mirror is a copy.
cp -r repo mirror
expect 0 "mirror: release 2026.01.0004" "$defs" verify mirror --key b.pub

[ "$failures" -eq 0 ] && echo "all minisign checks passed"
exit $((failures > 0))
