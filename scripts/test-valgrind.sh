#!/usr/bin/env bash
# Runs the library's tests once more under Valgrind's memcheck, in a build
# without sanitizers; any error or leak fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_APP=OFF \
  -DTARN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Death tests end their child processes on purpose, midway through a test;
# a child's report would repeat the parent's, so only the parent speaks.
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --child-silent-after-fork=yes)

status=0
run() {
  echo "valgrind: $*"
  "${memcheck[@]}" "$@" >"$build/valgrind.log" 2>&1 || {
    status=1
    tail -n 80 "$build/valgrind.log" >&2
  }
}
tests=$build/tarn/tests
run "$tests/tarn_tests" --gtest_brief=1
run "$tests/tarn_draw_tests" --gtest_brief=1
run "$tests/tarn_replace_tests" --gtest_brief=1
run "$tests/tarn_c_consumer" tarn/tests/fixtures/cube.obj
for replay in "$tests"/fuzz_replay_*; do
  target=${replay##*/fuzz_replay_}
  run "$replay" tarn/fuzz/corpus/"$target" tarn/fuzz/regressions/"$target"
done
[ "$status" -eq 0 ] && echo "valgrind: no reports"
exit "$status"
