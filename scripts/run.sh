#!/usr/bin/env bash
# Sets up, builds and starts the program against the emulated box. Without a
# display, the same session runs headless through session-sim instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
demo="$root/build/ui/QuarnForVxUpdateOnly-demo"
if [ -x "$demo" ]; then
  status=0
  "$demo" "$@" || status=$?
  [ "$status" -ne 3 ] && exit "$status"
  echo "No display: running the same session headless with session-sim." >&2
fi
exec "$root/build/tools/session-sim" --target esc --file "$root/build/ui/samples/esc-demo.vx" --cycles 20
