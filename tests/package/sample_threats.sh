# Sourced by the package tests: plants harmless test threats of the sample
# definitions (data/sample.defs) in a folder, and checks what a text-form
# `vellum scan` of that folder printed.

# plant_sample_threats DIR: two threats and two look-alikes that are not.
plant_sample_threats() {
  local dir=$1
  mkdir -p "$dir/SAMPLES" "$dir/Downloads" "$dir/Documents/Notes"
  # Found by rule: VELLUM-TEST-THREAT.EXE, 23 bytes, in a folder named SAMPLES.
  printf 'vellum sample threat 1\n' > "$dir/SAMPLES/VELLUM-TEST-THREAT.EXE"
  # Found by digest, under any name with a listed extension.
  printf 'vellum sample threat 3: a harmless test file. Its MD5 digest is listed in the sample definitions, so a scan finds it.\n' \
    > "$dir/Downloads/setup-helper.exe"
  # The rule's name elsewhere, and an ordinary file: not threats.
  printf 'vellum sample threat 1\n' > "$dir/Documents/VELLUM-TEST-THREAT.EXE"
  printf 'shopping list\n' > "$dir/Documents/Notes/list.txt"
}

# check_sample_detections OUTPUT DIR: OUTPUT (a file) holds exactly the two
# planted threats of DIR as detections; prints what is wrong, else nothing.
check_sample_detections() {
  local output=$1 dir=$2 expected found
  expected=$(printf '%s\n' "file-digest $dir/Downloads/setup-helper.exe" \
                           "file-rule $dir/SAMPLES/VELLUM-TEST-THREAT.EXE")
  found=$(sed -n 's/^#[0-9][0-9]* \([a-z-]*\) \(.*\) \[[^]]*\]$/\1 \2/p' "$output" | sort)
  if [ "$found" != "$expected" ]; then
    echo "the scan found:"
    printf '  %s\n' "$found"
    echo "instead of:"
    printf '  %s\n' "$expected"
  fi
}
