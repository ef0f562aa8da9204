#!/usr/bin/env bash
# CI's package check: builds the Debian package in build/, the tree that the
# tests ran (scripts/build.sh builds it with the distribution's hardening
# flags), checks it with lintian (no error, no
# warning), installs it with apt-get, checks what it installed (the AppStream
# metadata, the menu entry, the manual pages, bash completion), runs the
# installed quarn-flash (its help, its version, and an update of the installed
# sample file on the emulated box), and purges the package again - also when a
# check fails - so nothing of it stays.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
rm -f "$build"/quarnforvxupdateonly_*.deb
cmake --build "$build" --target package

deb="$(find "$build" -maxdepth 1 -name 'quarnforvxupdateonly_*.deb' | head -n 1)"
[ -n "$deb" ] || { echo "no package was made in $build" >&2; exit 1; }
package="$(dpkg-deb -f "$deb" Package)"
version="$(dpkg-deb -f "$deb" Version)"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

echo "== lintian $(basename "$deb")"
# --fail-on warning: a warning fails the check as an error does.
lintian --fail-on error,warning --tag-display-limit 0 "$deb"

remove() { DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "$package" >/dev/null; }
echo "== installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall "$deb" >/dev/null
trap remove EXIT

id=org.quarn.QuarnForVxUpdateOnly
for file in /usr/bin/QuarnForVxUpdateOnly /usr/bin/quarn-flash /usr/lib/udev/rules.d/70-quarn-programming-box.rules \
            /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml \
            /usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/$id.png \
            /usr/share/man/man1/quarn-flash.1.gz /usr/share/man/man1/QuarnForVxUpdateOnly.1.gz \
            /usr/share/bash-completion/completions/quarn-flash \
            /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz; do
  [ -e "$file" ] || { echo "the package did not install $file" >&2; exit 1; }
done

echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net /usr/share/metainfo/$id.metainfo.xml
grep -q '<modalias>usb:v10C4pEA61d\*</modalias>' /usr/share/metainfo/$id.metainfo.xml \
  || { echo "the metadata does not name the box's USB ID" >&2; exit 1; }

echo "== desktop-file-validate"
desktop-file-validate /usr/share/applications/$id.desktop

echo "== man -l"
for page in /usr/share/man/man1/quarn-flash.1.gz /usr/share/man/man1/QuarnForVxUpdateOnly.1.gz; do
  # Warnings of groff (bad requests, lines that do not fit) fail the check.
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" | grep -q -- '--version' || { echo "$page: no --version" >&2; exit 1; }
done

echo "== bash completion"
completed="$(bash -c 'source /usr/share/bash-completion/bash_completion 2>/dev/null || shopt -s extglob
  source /usr/share/bash-completion/completions/quarn-flash
  COMP_WORDS=(quarn-flash --che); COMP_CWORD=1; _quarn_flash; echo "${COMPREPLY[*]}"')"
[ "$completed" = "--check" ] || { echo "completion of --che gave \"$completed\"" >&2; exit 1; }

echo "== quarn-flash --help, --version"
/usr/bin/quarn-flash --help
[ "$(/usr/bin/quarn-flash --version)" = "quarn-flash $version" ] \
  || { echo "quarn-flash --version does not name $version" >&2; exit 1; }
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/QuarnForVxUpdateOnly --version)" = "QuarnForVxUpdateOnly $version" ] \
  || { echo "QuarnForVxUpdateOnly --version does not name $version" >&2; exit 1; }

echo "== quarn-flash --emulated --esc on the installed sample"
output="$(/usr/bin/quarn-flash --emulated --esc /usr/share/quarn-flash/samples/esc-demo.vx)"
echo "$output"
tail -n 1 <<<"$output" | grep -q '^Successfully Loaded File (' || { echo "the update did not end loaded" >&2; exit 1; }

echo "== purging $package"
trap - EXIT
remove
if dpkg-query -W "$package" >/dev/null 2>&1 || [ -e /usr/bin/quarn-flash ]; then
  echo "$package is still known to dpkg or installed" >&2
  exit 1
fi
echo "package check passed"
