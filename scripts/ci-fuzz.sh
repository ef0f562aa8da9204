#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a copy of
# its seed corpus. Fails on any crash, broken invariant, leak, sanitizer
# report or hang. Two targets run at a time. QUARN_FUZZ_SECONDS sets the time
# per target (default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds="${QUARN_FUZZ_SECONDS:-60}"
targets=(fuzz_hex fuzz_vx fuzz_upd fuzz_replies)

bash "$root/scripts/setup.sh" clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARN_BUILD_FUZZ=ON -DQUARN_BUILD_UI=OFF -DQUARN_BUILD_USB=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# One target's run; its verdict goes into $scratch/<target>/result.
fuzz_one() {
  local target="$1" work="$scratch/$1" status=0
  mkdir -p "$work/artifacts"
  cp -r "$root/fuzz/corpus/$target" "$work/corpus"
  (cd "$work" && "$build/fuzz/$target" "$work/corpus" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1) || status=$?
  local result=ok
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ] \
     || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$work/log"; then
    result="FAILED (exit $status)"
  fi
  echo "$result" >"$work/result"
}

# Two targets at a time, one per core.
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  fuzz_one "${targets[i]}" &
  if [ $((i + 1)) -lt ${#targets[@]} ]; then fuzz_one "${targets[i + 1]}" & fi
  wait
done

failed=0
printf '%-14s %10s %8s %s\n' target execs corpus result
for target in "${targets[@]}"; do
  work="$scratch/$target"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")"
  corpus="$(find "$work/corpus" -type f | wc -l)"
  result="$(cat "$work/result")"
  printf '%-14s %10s %8s %s\n' "$target" "${execs:-?}" "$corpus" "$result"
  if [ "$result" != ok ]; then
    failed=1
    tail -n 60 "$work/log" >&2
    for artifact in "$work/artifacts"/*; do
      [ -e "$artifact" ] || continue
      mkdir -p "$build/artifacts"
      cp "$artifact" "$build/artifacts/"
      echo "Input kept: $build/artifacts/$(basename "$artifact")" >&2
    done
  fi
done
exit "$failed"
