#!/usr/bin/env bash
# Sets up, builds and starts the program against the emulated box. Without a
# display, the same session runs headless through session-sim, told as a
# short account for a person; session-sim itself prints JSON lines for tools.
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

# session-sim's JSON lines as sentences: the box found, the target and its
# version, the progress every 10 %, the result and what the device now holds.
describe_session() {
  awk -v target="$1" -v file="$2" '
    function text_of(name,   m) {
      if (!match($0, "\"" name "\":\"[^\"]*\"")) return ""
      m = substr($0, RSTART, RLENGTH); sub("^\"" name "\":\"", "", m); sub("\"$", "", m); return m
    }
    function number_of(name,   m) {
      if (!match($0, "\"" name "\":[0-9]+")) return -1
      m = substr($0, RSTART, RLENGTH); sub("^\"" name "\":", "", m); return m + 0
    }
    /"event":"link"/ {
      state = number_of("state")
      if (state == 1 && !found) { print "Found the programming box."; found = 1 }
      if (state == 0 && found) print "The box is gone."
      if (state == 2 && version != "") print "Identified the " target ": version " version "."
      next
    }
    /"event":"version"/ { version = text_of("text"); next }
    /"event":"progress"/ {
      if (!loading) { print "Loading " file " into the " target ":"; loading = 1 }
      shown_text = text_of("text")
      if (shown_text ~ /^[0-9]+%$/) {
        percent = shown_text + 0
        if (percent % 10 == 0 && percent <= 100 && !(percent in said)) { said[percent] = 1; print "  " shown_text }
      } else if (shown_text != "") {
        print "Result: " shown_text
      }
      next
    }
    /"event":"message"/ { print "Message \"" text_of("caption") "\": " text_of("text"); next }
    /"event":"esc-flash"/ { frames = gsub(/"[0-9a-f]+"/, "&"); print "The emulated ESC now holds " frames " frames."; next }
    /"event":"box-flash"/ { pages = gsub(/"[0-9]+":/, "&"); print "The emulated box holds " pages " programmed pages."; next }'
}

sample="$root/build/ui/samples/esc-demo.vx"
"$root/build/tools/session-sim" --target esc --file "$sample" --cycles 20 | describe_session ESC "$(basename "$sample")"
