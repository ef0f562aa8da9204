#!/usr/bin/env bash
# Configures and builds everything into build/, with the distribution's
# hardening flags: the tests run the programs as the Debian package ships
# them, and `cmake --build build --target package` makes that package.
# QUARN_WERROR=ON (as CI sets it) turns warnings into errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_DPKG_BUILDFLAGS=ON \
  -DQUARN_WERROR="${QUARN_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$root/build"
