#!/usr/bin/env bash
# Where quarn-flash's output and trace files meet the user's disk: output
# that cannot be written is told at the end with its own exit status, the
# update not cut short; a trace that the disk stops taking is told
# incomplete; a FIFO, a device or a huge sparse file given as a trace is
# refused at once, named, with the reason.
# Usage: lost-output.sh QUARN_FLASH ESC_VX
set -u
flash=$1
vx=$2
. "$(dirname "$0")/flash-script.sh"
lost=11

# Standard output into a full disk and into a closed descriptor.
for target in /dev/full closed; do
  if [ "$target" = closed ]; then
    "$flash" --emulated --virtual-clock --json --esc "$vx" 2>"$work/err" >&-
  else
    "$flash" --emulated --virtual-clock --json --esc "$vx" 2>"$work/err" >"$target"
  fi
  status=$?
  [ "$status" = $lost ] || fail "output into $target: exit status $status, expected $lost"
  grep -q '^quarn-flash: standard output could not be written: [A-Za-z]' "$work/err" || fail "output into $target: not told: $(cat "$work/err")"
done
# The update went on: the emulated box's ESC runs the new firmware, which
# the trace of the same run shows as the version query after the update.
"$flash" --emulated --virtual-clock --esc "$vx" --trace "$work/full-run.jsonl" >/dev/full 2>"$work/err"
grep -q '"bytes":"3a00000001ff"' "$work/full-run.jsonl" || fail "the update stopped when its output could not be written"

# A trace that reaches the size limit of the user's files (ulimit -f, in KiB).
(
  ulimit -f 8
  "$flash" --emulated --virtual-clock --esc "$vx" --trace "$work/limited.jsonl" >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
)
status=$(cat "$work/status")
[ "$status" = $lost ] || fail "trace past the file size limit: exit status $status, expected $lost"
grep -q '^Successfully Loaded File' "$work/out" || fail "the update did not end loaded with its trace cut"
grep -q "^quarn-flash: the trace $work/limited.jsonl is incomplete: " "$work/err" || fail "incomplete trace not told: $(cat "$work/err")"

# A FIFO as the trace to write or to replay: refused at once, not waited on.
mkfifo "$work/fifo"
for option in --trace --replay; do
  box=--emulated
  [ "$option" = --replay ] && box=
  timeout 20 "$flash" --virtual-clock $box --info "$option" "$work/fifo" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 2 ] || fail "$option FIFO: exit status $status, expected 2"
  grep -q "$work/fifo: not a regular file" "$work/err" || fail "$option FIFO: $(cat "$work/err")"
done

# A device that never ends and a sparse file of 3 GiB: refused before they are read.
truncate -s 3G "$work/sparse.jsonl"
for trace in /dev/zero "$work/sparse.jsonl"; do
  timeout 20 "$flash" --virtual-clock --info --replay "$trace" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 2 ] || fail "--replay $trace: exit status $status, expected 2"
  grep -Eq "^quarn-flash: the trace $trace: (not a regular file|larger than [0-9]+ MB)" "$work/err" || fail "--replay $trace: $(cat "$work/err")"
done
echo "output lost: exit $lost and told; trace cut: told incomplete; FIFO, /dev/zero, 3 GiB: refused at once"
