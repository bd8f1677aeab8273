#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: once with warnings
# as errors, once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the thread tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
passed=0

# run_ctest DIR [CTEST OPTIONS]: runs a build's tests and adds them to the
# count (a failure ends the script).
run_ctest() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" "${@:2}" | tee "$1/ctest.log"
  passed=$((passed + $(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$1/ctest.log")))
}

echo "== build and test (warnings as errors)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"
run_ctest build/test

echo "== build and test (address and undefined-behaviour sanitizers)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_WERROR=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest build/sanitize
echo "== corpus check (both builds)"
scripts/test-corpus.sh build/sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS
scripts/test-corpus.sh build/test

echo "== threads (ThreadSanitizer)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_TSAN=ON -DTARN_WERROR=ON \
  -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target tarn_thread_tests
TSAN_OPTIONS=halt_on_error=1 run_ctest build/tsan -R '^Threads\.'

echo "== install and consumer projects"
scripts/test-install.sh
echo "== fuzzing, bounded"
scripts/test-fuzz.sh
echo "== Python package"; scripts/test-python.sh | tee build/test-python.log; passed=$((passed + $(sed -n 's/^\([0-9]*\) passed.*/\1/p' build/test-python.log)))
echo "== benchmark smoke run"
scripts/test-bench.sh
echo "== web viewer and Quon's page in headless chromium"
scripts/test-web.sh build/test | tee build/test-web.log
passed=$((passed + $(sed -n 's/^# pass \([0-9]*\)$/\1/p' build/test-web.log)))

echo "test: $passed passed, 0 failed"
