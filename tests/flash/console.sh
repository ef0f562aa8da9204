#!/usr/bin/env bash
# quarn-flash.exe under wine in a console. wine gives a program a console
# when it runs on a terminal, draws the console on that terminal, and turns
# the ^C typed there into the console's Ctrl+C event: `script` provides the
# terminal, a FIFO is its keyboard.
# - A file name outside the ANSI code page shows as itself on the console.
# - Ctrl+C while quarn-flash waits for the ESC ends it at once (128 + SIGINT);
#   during an update it only prints the notice, and the update goes on to its
#   end (output into a file there, not through the console).
# Usage: console.sh WINE QUARN_FLASH_EXE
set -u
wine=$1
flash=$2
. "$(dirname "$0")/flash-script.sh"
write_long_vx "$work/long.vx"

# Runs quarn-flash with ARGS on a terminal; types ^C once PATTERN is in its
# output; sets `status` to quarn-flash's exit status.
run_and_break() {
  local pattern=$1
  shift
  rm -f "$work/out" "$work/keys"
  mkfifo "$work/keys"
  local command="\"$wine\" \"$flash\""
  for argument in "$@"; do command+=" \"$argument\""; done
  script -qec "$command >\"$work/out\" 2>&1" /dev/null <"$work/keys" >/dev/null &
  local pid=$!
  exec 3>"$work/keys"
  await_output "$pid" "$pattern"
  printf '\003' >&3
  wait "$pid"
  status=$?
  exec 3>&-
}

# What the console showed, without the terminal's control sequences (the
# record starts with the command line: the name is looked for as printed).
cp "$work/long.vx" "$work/прошивка.vx"
script -qec "\"$wine\" \"$flash\" --check \"$work/прошивка.vx\"" "$work/screen" </dev/null >/dev/null
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/screen" >"$work/out"
grep -q 'прошивка\.vx:' "$work/out" || fail "the file name did not show as itself on the console"

run_and_break '^Programming box found' --emulated --no-esc --wait 120 --esc "$work/long.vx"
[ "$status" = 130 ] || fail "Ctrl+C while waiting for the ESC: exit status $status, expected 130"

run_and_break '^Loading ' --emulated --esc "$work/long.vx"
[ "$status" = 0 ] || fail "Ctrl+C during the update: exit status $status, expected 0"
grep -q 'the update is running; the program will exit when it ends' "$work/out" || fail "no notice of the Ctrl+C"
grep -q '^Successfully Loaded File ([0-9.]* s)' "$work/out" || fail "the update did not end loaded"
echo "name on the console as itself; Ctrl+C while waiting: exit 130; Ctrl+C during the update: exit 0, loaded"
