#!/usr/bin/env bash
# quarn-flash --json with a file whose name is not UTF-8 (a Latin-1 "é"):
# every line it prints must still be UTF-8, the name escaped, and the result
# must carry the program's version.
# Usage: json-path.sh QUARN_FLASH SAMPLE.vx VERSION
set -u
flash=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  cat "$work/out"
  exit 1
}

file="$work/caf"$'\xe9'".vx"
cp "$2" "$file"
"$flash" --emulated --virtual-clock --json --esc "$file" >"$work/out"
status=$?
[ $status -eq 0 ] || fail "exit status $status"
iconv -f UTF-8 -t UTF-8 "$work/out" >/dev/null 2>&1 || fail "the output is not UTF-8"
grep -q '"event":"update","target":"esc","file":"[^"]*caf\\u00e9\.vx"' "$work/out" || fail "the file's name is not escaped"
tail -n 1 "$work/out" | grep -q "\"program_version\":\"$3\"}$" || fail "the result does not carry version $3"
echo "every line UTF-8, the name escaped"
