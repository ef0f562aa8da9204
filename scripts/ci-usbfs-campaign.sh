#!/usr/bin/env bash
# CI's fault campaign over the real USB path: a few hundred complete updates
# through the libusb backend and the kernel interface (umockdev), each with a
# random fault that applies there. A run takes seconds on the real clock but
# little CPU, so four campaigns of 100 runs, each with its own seed and its
# own emulated bus, run side by side.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
pids=()
for seed in 13 14 15 16; do
  "$root/build/tests/usbfs/usbfs-campaign" --runs 100 --seed "$seed" >"$logs/$seed" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  seed=$((13 + i))
  status=0
  wait "${pids[i]}" || status=$?
  echo "== seed $seed"
  tail -n 25 "$logs/$seed"
  if [ "$status" -eq 77 ]; then
    echo "usbfs-campaign skipped: umockdev cannot work here" >&2
    failed=1
  elif [ "$status" -ne 0 ]; then
    failed=1
  fi
done
exit "$failed"
