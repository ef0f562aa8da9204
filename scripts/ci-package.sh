#!/usr/bin/env bash
# CI's package check: builds the Debian package in build/, installs it with
# apt-get, runs the installed quarn-flash (its help, and an update of the
# installed sample file on the emulated box), validates the menu entry, and
# purges the package again - also when a check fails - so nothing of it stays.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
rm -f "$root"/build/quarnforvxupdateonly_*.deb
cmake --build "$root/build" --target package

deb="$(find "$root/build" -maxdepth 1 -name 'quarnforvxupdateonly_*.deb' | head -n 1)"
[ -n "$deb" ] || { echo "no package was made in $root/build" >&2; exit 1; }
package="$(dpkg-deb -f "$deb" Package)"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

remove() { DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "$package" >/dev/null; }
echo "== installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall "$deb" >/dev/null
trap remove EXIT

for file in /usr/bin/QuarnForVxUpdateOnly /usr/bin/quarn-flash /usr/lib/udev/rules.d/70-quarn-programming-box.rules \
            /usr/share/applications/QuarnForVxUpdateOnly.desktop /usr/share/pixmaps/QuarnForVxUpdateOnly.png; do
  [ -e "$file" ] || { echo "the package did not install $file" >&2; exit 1; }
done

echo "== quarn-flash --help"
/usr/bin/quarn-flash --help

echo "== quarn-flash --emulated --esc on the installed sample"
output="$(/usr/bin/quarn-flash --emulated --esc /usr/share/quarn-flash/samples/esc-demo.vx)"
echo "$output"
[ "$(tail -n 1 <<<"$output")" = "Successfully Loaded File" ] || { echo "the update did not end loaded" >&2; exit 1; }

echo "== desktop-file-validate"
desktop-file-validate /usr/share/applications/QuarnForVxUpdateOnly.desktop

echo "== purging $package"
trap - EXIT
remove
if dpkg-query -W "$package" >/dev/null 2>&1 || [ -e /usr/bin/quarn-flash ]; then
  echo "$package is still known to dpkg or installed" >&2
  exit 1
fi
echo "package check passed"
