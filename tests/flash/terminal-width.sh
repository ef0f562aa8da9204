#!/usr/bin/env bash
# quarn-flash's progress line in a pseudo-terminal of a chosen width: every
# redraw stays short of the right edge, so none wraps into a new line that
# the next redraw leaves behind; below the bar's floor the percentage stands
# alone.
# Usage: terminal-width.sh QUARN_FLASH FILE.vx
set -u
flash=$1
file=$2
. "$(dirname "$0")/flash-script.sh"

# The update in a terminal COLUMNS wide; what it drew, one redraw a line.
run_in_terminal() {
  local columns=$1
  script -qec "stty cols $columns rows 24; exec '$flash' --emulated --virtual-clock --esc '$file'" /dev/null \
    >"$work/out" </dev/null || fail "$columns columns: quarn-flash failed"
  tr '\r' '\n' <"$work/out" | grep -v '^$' >"$work/redraws"
}

for columns in 40 60; do
  run_in_terminal "$columns"
  grep -q '^\[#*  *\] [0-9]*% ' "$work/redraws" || fail "$columns columns: no progress bar"
  # Other lines may wrap as text does; the redrawn one may not.
  wide=$(grep -E '^(\[|[0-9]+%)' "$work/redraws" | awk -v limit="$columns" 'length($0) >= limit')
  [ -z "$wide" ] || fail "$columns columns: redraws that reach the edge: $wide"
done

run_in_terminal 20
grep -q '^\[' "$work/redraws" && fail "20 columns: a bar below its floor"
grep -q '^100%$' "$work/redraws" || fail "20 columns: no percentage alone"
grep -q '^Successfully Loaded File' "$work/redraws" || fail "20 columns: the update did not end loaded"
echo "40 and 60 columns: every redraw fits; 20 columns: the percentage alone"
