#!/usr/bin/env bash
# Installs the Debian 12 packages that building, packaging, running and testing need,
# and any further packages named as arguments. Only packages that are missing
# are installed; as root directly, else via sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev libgl-dev
  libusb-1.0-0-dev umockdev libumockdev-dev
  googletest libgtest-dev
  xvfb xauth xdotool fonts-liberation fonts-wqy-microhei
  dbus-daemon at-spi2-core
  dpkg-dev desktop-file-utils lintian appstream man-db
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
