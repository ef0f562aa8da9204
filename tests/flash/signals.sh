#!/usr/bin/env bash
# quarn-flash against the emulated box on the real clock, with the signals
# that an update must outlive: its output piped into a program that stops
# reading (`| head`), a terminal or ssh session that hangs up, and Ctrl+\\.
# Usage: signals.sh QUARN_FLASH
set -u
flash=$1
. "$(dirname "$0")/flash-script.sh"
write_long_vx "$work/long.vx"

# The reader goes away after three lines; the update goes on to its end.
"$flash" --emulated --esc "$work/long.vx" 2>"$work/err" | head -3 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" = 0 ] || fail "output piped into head: exit status $status, expected 0"

# A hang-up during the update: the update ends, then the program exits.
start_in_background "$flash" --emulated --esc "$work/long.vx"
await_output "$pid" '^Loading '
kill -HUP "$pid"
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "hang-up during the update: exit status $status, expected 0"
grep -q 'the update is running; the program will exit when it ends' "$work/out" || fail "no notice of the hang-up"
grep -q '^Successfully Loaded File ([0-9.]* s)$' "$work/out" || fail "the update did not end loaded"
# Ctrl+\ (SIGQUIT) during the update: deferred as Ctrl+C is, no core dump.
start_in_background "$flash" --emulated --esc "$work/long.vx"
await_output "$pid" '^Loading '
kill -QUIT "$pid"
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "SIGQUIT during the update: exit status $status, expected 0"
grep -q 'the update is running; the program will exit when it ends' "$work/out" || fail "no notice of the SIGQUIT"
grep -q '^Successfully Loaded File ([0-9.]* s)$' "$work/out" || fail "the update did not end loaded after SIGQUIT"
echo "pipe closed by head: exit 0; hang-up and SIGQUIT during the update: exit 0, loaded"
