#!/usr/bin/env bash
# Runs the whole benchmark: makes the models, builds the benchmarks in
# Release, times tarn beside its peers in one run and writes the README's
# Performance tables, bench/performance.png and bench/threads.png from
# what it measured.
# RUNS (default 5) sets how many runs each median is taken from.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

python=/usr/bin/python3
[ -x "$python" ] || python=python3
runs=${RUNS:-5}
out=build/bench
data=build/bench-data
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "== models"
"$python" bench/make_models.py "$data" 10 100
echo "== build (Release)"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_BENCH=ON \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$out" -j "$jobs"

echo "== reading, $runs runs"
"$out/bench/tarn_read_bench" --runs "$runs" --json "$out/read.json" \
  "$data"/*-10mb.obj "$data"/*-100mb.obj | tee "$out/read.txt"

# Google Benchmark runs of the other areas, each comparing two timings
# taken in the same run; medians of the repetitions given (welding's linear
# scan alone takes half a minute, so it runs once).
gbench() {
  local name=$1 repetitions=$2
  shift 2
  echo "== $name"
  "$@" "$out/bench/$name" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json
}
gbench weld_bench 1
gbench write_bench "$runs"
gbench normals_bench "$runs"
gbench draw_bench "$runs" scripts/xserver.sh

echo "== report"
"$python" bench/report.py "$out/read.json" --weld "$out/weld_bench.json" \
  --write "$out/write_bench.json" --normals "$out/normals_bench.json" \
  --draw "$out/draw_bench.json" \
  --readme README.md --plot bench/performance.png --threads-plot bench/threads.png
echo "README.md, bench/performance.png and bench/threads.png updated"
