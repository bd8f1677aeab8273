#!/usr/bin/env bash
# Runs the whole benchmark: makes the models, builds the benchmarks in
# Release, times tarn beside its peers in one run and writes the README's
# Performance tables, bench/performance.png, bench/threads.png and
# bench/onecore.png from what it measured.
#
#   scripts/bench.sh             everything
#   scripts/bench.sh --onecore   only the one-core reading (its table and plot)
#
# RUNS (default 5) sets how many runs each median is taken from; SIZES
# (default "10 100") the models' sizes in MB.
# COUNT_MB (default 30) sets the largest file, in MB, whose reads the
# one-core part counts instructions of under callgrind (about 50 times as
# slow as a read): 0 counts none, 1000 the 100 MB models too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

onecore_only=0
case "${1:-}" in
--onecore) onecore_only=1 ;;
"") ;;
*)
  echo "usage: scripts/bench.sh [--onecore]" >&2
  exit 2
  ;;
esac

python=/usr/bin/python3
[ -x "$python" ] || python=python3
runs=${RUNS:-5}
count_mb=${COUNT_MB:-30}
read -ra sizes <<<"${SIZES:-10 100}"
out=build/bench
data=build/bench-data
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "== models"
"$python" bench/make_models.py "$data" "${sizes[@]}" --real
models=()
for size in "${sizes[@]}"; do
  models+=("$data"/*-"${size}"mb.obj)
done
shopt -s nullglob
real=("$data"/real/*.obj)
shopt -u nullglob
echo "== build (Release)"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_BENCH=ON \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=OFF >/dev/null
if [ "$onecore_only" -eq 1 ]; then
  cmake --build "$out" -j "$jobs" --target tarn_read_bench
else
  cmake --build "$out" -j "$jobs"
fi

# Both readings on one thread, pinned to one CPU, beside the peers; on the
# models and the real files that could be had.
echo "== reading on one core, $runs runs, instructions counted up to $count_mb MB"
"$out/bench/tarn_read_bench" --onecore --runs "$runs" --count-mb "$count_mb" \
  --json "$out/onecore.json" "${models[@]}" "${real[@]}" | tee "$out/onecore.txt"

if [ "$onecore_only" -eq 1 ]; then
  echo "== report"
  "$python" bench/report.py --onecore "$out/onecore.json" --readme README.md \
    --onecore-plot bench/onecore.png
  echo "README.md and bench/onecore.png updated"
  exit 0
fi

echo "== reading, $runs runs"
"$out/bench/tarn_read_bench" --runs "$runs" --json "$out/read.json" "${models[@]}" |
  tee "$out/read.txt"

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
  --draw "$out/draw_bench.json" --onecore "$out/onecore.json" \
  --readme README.md --plot bench/performance.png --threads-plot bench/threads.png \
  --onecore-plot bench/onecore.png
echo "README.md, bench/performance.png, bench/threads.png and bench/onecore.png updated"
