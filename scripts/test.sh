#!/usr/bin/env bash
# The whole test command. Sets up the machine, then runs each step below in
# order and stops at the first that fails:
#   format     every tracked C and C++ file as the committed .clang-format has it
#   werror     build with warnings as errors, run every test
#   sanitize   build under AddressSanitizer and UndefinedBehaviorSanitizer, run every test
#   corpus     the corpus check, on both builds (glTF written and validated on the first)
#   threads    the thread tests under ThreadSanitizer
#   install    static and shared installs, their consumers, builds without OpenGL or GLUT
#   fuzz       every fuzz target for TARN_LONG_CHECK_SECONDS (default 30) each
#   valgrind   the library's tests under Valgrind's memcheck
#   python     the Python package
#   bench      a benchmark smoke run
#   web        the web viewer and Quon's page in headless chromium
# Builds use every core this process may run on (nproc honours taskset).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
passed=0
counted=()
started=$(date +%s)

step() {
  echo "== $1 ($(($(date +%s) - started)) s in)"
}

# count N WHAT: adds N passed tests of WHAT to the closing lines.
count() {
  passed=$((passed + $1))
  counted+=("$1 $2")
}

# run_ctest DIR WHAT [CTEST OPTIONS]: runs a build's tests and counts them
# (a failure ends the script). Twice as many at once as there are cores:
# many of them wait much of their time, on an X server, a child or a timer.
run_ctest() {
  ctest --test-dir "$1" --output-on-failure -j "$((2 * jobs))" "${@:3}" | tee "$1/ctest.log"
  count "$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$1/ctest.log")" "$2"
}

step "format: clang-format --dry-run --Werror"
scripts/check-format.sh

step "build and test (warnings as errors)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"
run_ctest build/test "ctest (warnings as errors)"

step "build and test (address and undefined-behaviour sanitizers)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_WERROR=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest build/sanitize "ctest (sanitizers)"
# The glTF files are written under the sanitizers and validated once.
step "corpus check (both builds)"
scripts/test-corpus.sh build/sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS
scripts/test-corpus.sh --without-gltf build/test

step "threads (ThreadSanitizer)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_TSAN=ON -DTARN_WERROR=ON \
  -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target tarn_thread_tests
TSAN_OPTIONS=halt_on_error=1 run_ctest build/tsan ThreadSanitizer -R '^Threads\.'

step "install and consumer projects"
scripts/test-install.sh
step "fuzzing, ${TARN_LONG_CHECK_SECONDS:-30} s a target"
scripts/test-fuzz.sh
step "valgrind memcheck"
scripts/test-valgrind.sh build/test
step "Python package"
scripts/test-python.sh | tee build/test-python.log
count "$(sed -n 's/^\([0-9]*\) passed.*/\1/p' build/test-python.log)" Python
step "benchmark smoke run"
scripts/test-bench.sh
step "web viewer and Quon's page in headless chromium"
scripts/test-web.sh build/test | tee build/test-web.log
count "$(sed -n 's/^# pass \([0-9]*\)$/\1/p' build/test-web.log)" browser

# What the total counts, then the total alone on the last line.
summary=$(printf '%s, ' "${counted[@]}")
echo "counted: ${summary%, }; in $(($(date +%s) - started)) s on $jobs cores"
echo "test: $passed passed, 0 failed"
