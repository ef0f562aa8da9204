#!/usr/bin/env bash
# Builds quarn-bench in Release and runs it; arguments go to the benchmark
# (--quick for short runs, --window PROGRAM for the window program to start).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_UI=OFF -DQUARN_BUILD_USB=OFF \
  -DQUARN_WERROR="${QUARN_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target quarn-bench
exec "$build/bench/quarn-bench" "$@"
