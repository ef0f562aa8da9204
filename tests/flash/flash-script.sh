# What the scripts that run quarn-flash as a process share; sourced.
# A work folder that goes away at the end, a failure that shows what
# quarn-flash printed, a wait for a line of its output, and a file whose
# update lasts a few seconds.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$work/out" ] && cat "$work/out"
  exit 1
}

# Starts COMMAND in the background, its output into $work/out; sets `pid`.
# The output of the run before goes first: a wait for a line must never match
# it and signal the new process before it has even started (a shell's child
# ignores SIGINT and SIGQUIT until it runs the program, and the signal would
# be lost).
start_in_background() {
  rm -f "$work/out"
  "$@" >"$work/out" 2>&1 &
  pid=$!
}

# Waits until $work/out matches PATTERN; fails when process PID ends first.
await_output() {
  local pid=$1 pattern=$2
  until grep -q "$pattern" "$work/out" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || fail "quarn-flash ended before \"$pattern\""
    sleep 0.05
  done
}

# 3000 Intel HEX data records and the end-of-file record, into FILE.
write_long_vx() {
  for ((i = 0; i < 3000; i++)); do printf ':0400000001020304F2\r\n'; done >"$1"
  printf ':00000001FF\r\n' >>"$1"
}
