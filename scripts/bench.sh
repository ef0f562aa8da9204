#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; arguments go to quarn-bench
# (--quick for short runs, --window PROGRAM for the window program to start,
# --flash PROGRAM for the quarn-flash to start),
# --quick also to quarn-wait-bench, which times the libusb backend's wait path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_UI=OFF -DQUARN_BUILD_USB=ON \
  -DQUARN_WERROR="${QUARN_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target quarn-bench quarn-wait-bench
# quarn-flash for the rows that start it as a process of its own.
cmake --build "$build" --target quarn-flash
"$build/bench/quarn-bench" "$@"
wait_options=()
for arg in "$@"; do
  if [ "$arg" = "--quick" ]; then wait_options+=(--quick); fi
done
echo
exec "$build/bench/quarn-wait-bench" "${wait_options[@]}"
