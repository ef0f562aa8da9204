#!/usr/bin/env bash
# Fails when an include points from a lower layer of the core to a higher one.
# The layers read one way:
#   link/ (USB seam, clocks, box link, window port seam)
#     <- update/ (procedures on a narrow context: link, window port, image)
#       <- monitor/ (session fields, worker, probes, dispatch)
#         <- ui/, cli/, tools/, bench/, fuzz/, tests/
# The emulated box stands beside the program on link/ alone, plus the CRC
# that it shares with the box update.
# The build refuses the same includes (one library per layer, each seeing
# only its own headers and those below); this grep is the quick first stage
# that needs no compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

forbidden() { # folder, then the folders it must not include
  local folder="$1"
  shift
  local pattern
  pattern="#include \"($(IFS='|'; echo "$*"))/"
  git grep -n -E "$pattern" -- "$folder" || true
}

back=$( {
  forbidden link update monitor emulator ui tools cli bench fuzz tests
  forbidden update monitor emulator ui tools cli bench fuzz tests
  forbidden monitor emulator ui tools cli bench fuzz tests
  forbidden emulator monitor ui tools cli bench fuzz tests
  git grep -n -E '#include "update/' -- emulator | grep -v '#include "update/Crc16Kermit.h"' || true
} )
if [ -n "$back" ]; then
  echo "Includes that point from a lower layer back up (link <- update <- monitor <- ui/cli/tools):" >&2
  echo "$back" >&2
  exit 1
fi
echo "layers: every include points down"
