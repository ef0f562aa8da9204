#!/usr/bin/env bash
# CI's fault campaign over the real USB path: a few hundred complete updates
# through the libusb backend and the kernel interface (umockdev), each with a
# random fault that applies there. Runs take seconds each on the real clock.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
status=0
"$root/build/tests/usbfs/usbfs-campaign" --runs 400 --seed 13 || status=$?
if [ "$status" -eq 77 ]; then
  echo "usbfs-campaign skipped: umockdev cannot work here" >&2
  exit 1
fi
exit "$status"
