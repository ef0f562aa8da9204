#!/usr/bin/env bash
# CI's sanitizer runs. The whole test suite, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), runs once; the tests labelled
# "threaded" (more than one thread: the worker's start and stop, the window
# port, the progress bar, closing the window during an update, the USB
# backend) run once built with ThreadSanitizer (build-tsan). Any sanitizer
# report fails the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
suppressions="$root/scripts/sanitizers"
started=$SECONDS

bash "$root/scripts/setup.sh"

# A report that a test's exit code might not carry, such as one from a child
# process, is caught in the log as well.
reports='ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer'

# Line tables only (-g1): what the sanitizers' reports need, a file and line
# for each frame. The whole suite under AddressSanitizer builds at -Og, in
# less than a third of the time of -O2 -g, and runs a tenth slower; the
# threaded tests keep -O1, so that ThreadSanitizer's slower runs leave their
# timing as it is.
configure() {
  cmake -S "$root" -B "$root/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_SANITIZE="$2" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$3 -g1 -DNDEBUG" \
    -DQUARN_WERROR="${QUARN_WERROR:-OFF}" >/dev/null
}

# Fails when the command failed or its log holds a sanitizer report.
check_log() {
  local status="$1" log="$2"
  if grep -qE "$reports" "$log"; then
    grep -E -A14 "$reports" "$log" | head -n 120 >&2
    return 1
  fi
  return "$status"
}

# ctest with the given arguments, every test's output kept in `log`.
run_ctest() {
  local log="$1" status=0
  shift
  ctest --no-tests=error -V "$@" >"$log" 2>&1 || status=$?
  grep -E '^[0-9]+% tests passed|^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)\)' "$log" || true
  check_log "$status" "$log"
}

failed=0

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole test suite"
configure build-asan address -Og
# What ctest runs lives in tests/, tools/ and cli/; the rest needs no sanitizer build.
cmake --build "$root/build-asan" --target tests/all tools/all cli/all
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
  run_ctest "$root/build-asan/sanitizer-tests.log" --test-dir "$root/build-asan" -j2 || failed=1

echo "== ThreadSanitizer: the threaded tests"
configure build-tsan thread -O1
# Only the programs of the threaded tests.
cmake --build "$root/build-tsan" --target quarn_threaded_tests
export TSAN_OPTIONS="ignore_noninstrumented_modules=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0"
run_ctest "$root/build-tsan/sanitizer-tests.log" --test-dir "$root/build-tsan" -j2 -L threaded || failed=1
unset TSAN_OPTIONS

echo "sanitizer runs took $((SECONDS - started)) s"
if [ "$failed" -ne 0 ]; then
  echo "FAILED: see build-asan/sanitizer-tests.log and build-tsan/*.log" >&2
  exit 1
fi
echo "no sanitizer report"
