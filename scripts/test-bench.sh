#!/usr/bin/env bash
# Quick benchmark check of the test command: reads the 10 MB models with
# tarn and its peers in one run and fails only on a gross regression,
# measured as a ratio within that run (tarn slower than tinyobjloader,
# tarn's peak memory over twice its arrays and buffer, or either reading on
# all threads over 1.1 x one thread, best run against best run), never a
# clock time. It also runs the one-core part once, without instruction
# counts.
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
[ -x "$python" ] || python=python3
out=build/test-bench
data=build/bench-data

"$python" bench/make_models.py "$data" 10
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_BENCH=ON \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target tarn_read_bench
# All threads must not be slower than one; the 10% allows for a loaded
# two-core machine, where the threads share cores with the rest.
"$out/bench/tarn_read_bench" --runs 3 --check 1.0 --check-threads 1.1 "$data"/*-10mb.obj
# The one-core table's run, once and without callgrind: that it runs.
"$out/bench/tarn_read_bench" --onecore --runs 1 --count-mb 0 "$data"/*-10mb.obj >/dev/null
