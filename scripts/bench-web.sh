#!/usr/bin/env bash
# Reading in the web page against reading natively: the 10 MB and 100 MB
# benchmark models, each read by the viewer's worker in headless chromium
# and by the same library built for the desktop, after a warm-up read, in
# the same run. Prints the fastest of 15 reads of each and their ratio
# (page / native).
#
# usage: scripts/bench-web.sh [SIZE_MB ...]   (default: 10 100)
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(10 100)

data=build/bench-data
out=build/web-bench
/usr/bin/python3 bench/make_models.py "$data" "${sizes[@]}"
scripts/web.sh >/dev/null
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_APP=OFF \
  -DTARN_BUILD_TOOLS=OFF -DTARN_INSTALL=OFF >/dev/null
cmake --build "$out" --target tarn >/dev/null
c++ -O2 -std=c++17 -Itarn/include web/bench/native_read.cpp "$out/tarn/libtarn.a" -o "$out/native_read"

models=()
for size in "${sizes[@]}"; do models+=("$data"/*-"${size}"mb.obj); done
"$out/native_read" 15 "${models[@]}" >"$out/native.txt"
node web/bench/page_read.mjs build/web 15 "${models[@]}" >"$out/page.txt"

printf '%-34s %12s %12s %8s\n' model "native ms" "page ms" ratio
join <(sort "$out/native.txt") <(sort "$out/page.txt") |
  awk '{ n = split($1, p, "/"); printf "%-34s %12.1f %12.1f %8.2f\n", p[n], $2, $3, $3 / $2 }'
