#!/usr/bin/env bash
# quarn-flash --repeat against the emulated box, whose operator swaps the ESC
# after each ESC's line: three ESCs one after another, then Ctrl+C between
# ESCs ends the bench with its summary. Text, JSON lines, and a bench whose
# every ESC fails (exit 6).
# Usage: bench.sh QUARN_FLASH SAMPLE.vx
set -u
flash=$1
sample=$2
. "$(dirname "$0")/flash-script.sh"

# A bench of three ESCs with the options given; SIGINT once the output
# matches $third, the third ESC's line. Every ESC gets the bytes checked at
# the start, from memory: the bench needs no temporary folder.
bench() {
  start_in_background env TMPDIR="$work/no-such-folder" "$flash" --emulated --virtual-clock --repeat --swap-escs 2 \
    --esc "$sample" "$@"
  await_output "$pid" "$third"
  kill -INT "$pid"
  wait "$pid"
  status=$?
}

third='^ESC 3: '
bench
[ "$status" = 0 ] || fail "text: exit status $status, expected 0"
for line in '^ESC 1: was 1020304, Successfully Loaded File, [0-9.]* s$' \
  '^ESC 2: was 1020305, Successfully Loaded File, [0-9.]* s$' \
  '^ESC 3: was 1020306, Successfully Loaded File, [0-9.]* s$'; do
  grep -q "$line" "$work/out" || fail "text: no line $line"
done
[ "$(grep -c '^Loading ' "$work/out")" = 3 ] || fail "text: not three updates"
tail -n 1 "$work/out" | grep -q '^Bench ended: 3 ESCs loaded, 0 failed\.$' || fail "text: no summary at the end"

third='"event":"esc","number":3'
bench --json
[ "$status" = 0 ] || fail "json: exit status $status, expected 0"
grep -qv '^{.*}$' "$work/out" && fail "json: a line that is no JSON object"
for number in 1 2 3; do
  grep -q "^{\"event\":\"esc\",\"number\":$number,\"version_before\":\"102030$((number + 3))\",\"exit\":0,\"text\":\"Successfully Loaded File\",\"elapsed_ms\":[0-9]*}$" "$work/out" ||
    fail "json: no line for ESC $number"
done
tail -n 2 "$work/out" | head -n 1 | grep -q '^{"event":"summary","loaded":3,"failed":0}$' || fail "json: no summary"
tail -n 1 "$work/out" | grep -q '^{"event":"result","exit":0,' || fail "json: no result at the end"

# The next ESC put on 0.4 s after the last came off, before the bench could
# tell it gone: its other version tells it apart.
third='^ESC 3: '
bench --swap-off-ms 400
[ "$status" = 0 ] || fail "quick swaps: exit status $status, expected 0"
grep -q '^ESC 3: was 1020306, Successfully Loaded File, [0-9.]* s$' "$work/out" || fail "quick swaps: no line for ESC 3"
grep -q '^The ESC now answers with firmware version 1020305, not 1020304 as ESC 1 after its load: another ESC\.$' "$work/out" ||
  fail "quick swaps: the second ESC is not told"

# Every ESC stops answering at the update's 40th write.
third='^ESC 3: '
bench --fault no-reply@40
[ "$status" = 6 ] || fail "failing ESCs: exit status $status, expected 6"
grep -q '^ESC 3: was 1020306, failed (exit status 6), [0-9.]* s$' "$work/out" || fail "failing ESCs: no line for ESC 3"
tail -n 1 "$work/out" | grep -q '^Bench ended: 0 ESCs loaded, 3 failed\.$' || fail "failing ESCs: no summary"
echo "three ESCs loaded, text and JSON, and swapped quickly; three failed, exit 6"
