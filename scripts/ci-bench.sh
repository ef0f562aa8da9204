#!/usr/bin/env bash
# CI's check of the benchmark: it builds and its short runs complete. The
# figures are printed but not judged; shared machines are too noisy for that.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/bench.sh" --quick
