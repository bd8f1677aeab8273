#!/usr/bin/env bash
# Runs the library's tests once more under Valgrind's memcheck, in a build
# without sanitizers; any error or leak fails.
#
#   scripts/test-valgrind.sh [BUILD_DIR]   (default build/test)
#
# The test command gives it its build with warnings as errors, built by
# then: the same code, so it is not compiled again. A build directory not
# yet configured is configured as the test command configures build/test.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/test}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_WERROR=ON >/dev/null
elif grep -Eq '^TARN_(SANITIZE|TSAN):BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "valgrind: $build is built with sanitizers, which memcheck can't run" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)" >/dev/null

# Death tests end their child processes on purpose, midway through a test;
# a child's report would repeat the parent's, so only the parent speaks.
# Where an uninitialised value came from (--track-origins) finds no more
# errors and takes twice the time: only a run that fails is run again with
# it, for its report.
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
  --errors-for-leak-kinds=definite,indirect --child-silent-after-fork=yes)

# Each run logs to a file of its own; up to $jobs run at once. The
# library's main test program is split into four times as many shards,
# taken in turn, so that no run is left alone at the end with most of the
# slow tests.
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
shards=$((4 * jobs))
logs=$build/valgrind-logs
rm -rf "$logs"
mkdir -p "$logs"
runs=0
settings=()
programs=()
run() {
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  runs=$((runs + 1))
  echo "valgrind: $*"
  local log=$logs/$runs.log
  echo "valgrind: $*" >"$log.command"
  settings[runs]=${shard[*]+$(printf '%q ' "${shard[@]}")}
  programs[runs]=$(printf '%q ' "$@")
  (env "${shard[@]}" "${memcheck[@]}" "$@" >"$log" 2>&1 || touch "$log.failed") &
}
tests=$build/tarn/tests
for ((i = 0; i < shards; ++i)); do
  shard=("GTEST_TOTAL_SHARDS=$shards" "GTEST_SHARD_INDEX=$i")
  run "$tests/tarn_tests" --gtest_brief=1
done
shard=()
run "$tests/tarn_draw_tests" --gtest_brief=1
run "$tests/tarn_replace_tests" --gtest_brief=1
run "$tests/tarn_c_consumer" tests/support/fixtures/cube.obj
for replay in "$tests"/fuzz_replay_*; do
  target=${replay##*/fuzz_replay_}
  run "$replay" tarn/fuzz/corpus/"$target" tarn/fuzz/regressions/"$target"
done
wait

status=0
for ((i = 1; i <= runs; ++i)); do
  if [ -e "$logs/$i.log.failed" ]; then
    status=1
    cat "$logs/$i.log.command" >&2
    tail -n 80 "$logs/$i.log" >&2
    echo "valgrind: the same again with --track-origins=yes:" >&2
    eval "env ${settings[i]} \"\${memcheck[@]}\" --track-origins=yes ${programs[i]}" >"$logs/$i.origins.log" 2>&1 || true
    tail -n 80 "$logs/$i.origins.log" >&2
  fi
done
[ "$status" -eq 0 ] && echo "valgrind: $runs runs, no reports"
exit "$status"
