#!/usr/bin/env bash
# The Windows installer under wine, in a wine prefix of its own with nothing
# of the build in reach: a silent install into the default folder, the
# files and Start-menu entries it made, the installed demo started from
# there until its window is on the screen and closed again, then a silent
# uninstall that must leave no file, folder, menu entry or registry key.
# Argument: the installer. Runs in its own Xvfb.
set -euo pipefail
setup="$(realpath "$1")"
name=QuarnForVxUpdateOnly
export WINEPREFIX="$(dirname "$setup")/wine-install"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_QPA_FONTDIR QT_PLUGIN_PATH
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w

fail() { echo "installer check: $*" >&2; exit 1; }
folder="$WINEPREFIX/drive_c/Program Files/$name"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$name"
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"

wine "$setup" /S
wineserver -w
for file in "$name.exe" "$name-demo.exe" quarn-flash.exe Qt6Widgets.dll platforms/qwindows.dll libstdc++-6.dll \
            libusb-1.0.dll samples/esc-demo.vx samples/esc-demo.upd samples/box-demo.hex README-Windows.txt Uninstall.exe; do
  [ -f "$folder/$file" ] || fail "not installed: $file"
done
for entry in "$name.lnk" "$name demo (emulated box).lnk"; do
  [ -f "$menu/$entry" ] || fail "no Start-menu entry $entry"
done
wine reg query "$key" /v UninstallString >/dev/null || fail "no uninstall entry in the registry"
echo "installed: $(find "$folder" -type f | wc -l) files, $(du -sk "$folder" | cut -f1) KiB"

# quarn-flash from the installed folder, on the emulated box.
wine "$folder/quarn-flash.exe" --emulated --info | tr -d '\r' | grep -q . || fail "installed quarn-flash said nothing"
# The wine session of a program without a display has a desktop that shows
# nothing: it ends before the demo starts a session on the X server.
wineserver -w

# The installed demo: its window comes up, and goes when it is closed.
xvfb-run -a -s '-screen 0 1024x768x24 -br' bash -c '
  wine "C:\\Program Files\\'"$name"'\\'"$name"'-demo.exe" &
  demo=$!
  for _ in $(seq 240); do
    window="$(xdotool search --onlyvisible --class "'"$name"'-demo" 2>/dev/null | head -1)" && [ -n "$window" ] && break
    sleep 0.5
  done
  if [ -z "${window:-}" ]; then
    echo "installer check: the installed demo showed no window; on the screen:" >&2
    for other in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      echo "  $(xdotool getwindowname "$other") $(xprop -id "$other" WM_CLASS 2>/dev/null)" >&2
    done
    kill $demo
    exit 1
  fi
  echo "the installed demo is on the screen: \"$(xdotool getwindowname "$window")\""
  # As Windows closes a program politely: WM_CLOSE to its window.
  wine taskkill /IM '"$name"'-demo.exe >/dev/null
  for _ in $(seq 60); do kill -0 $demo 2>/dev/null || break; sleep 0.5; done
  if kill -0 $demo 2>/dev/null; then echo "installer check: the demo did not end when closed" >&2; kill $demo; exit 1; fi
  wait $demo
'
wineserver -w

wine "$folder/Uninstall.exe" /S
wineserver -w
[ ! -e "$folder" ] || fail "left behind: $(cd "$folder" && find . | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "Start-menu folder left behind"
! wine reg query "$key" >/dev/null 2>&1 || fail "uninstall entry left in the registry"
echo "uninstalled: nothing left"
