#!/usr/bin/env bash
# What the Windows build needs on the Debian machine: the cross compiler,
# wine, NSIS, Qt's host tools, and the source index that `apt-get source`
# needs (a fresh machine lacks it). Run before anything of the Windows build
# starts, so that no two package installs run at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $sudo tee /etc/apt/sources.list.d/quarn-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $sudo apt-get update -qq
fi
bash "$root/scripts/setup.sh" g++-mingw-w64-x86-64 wine64 wine dpkg-dev nsis qt6-base-dev-tools
