#!/usr/bin/env bash
# The viewer page beside a three.js page (OBJLoader and MTLLoader) on the
# 10 MB benchmark models and a textured copy of the v/vt/vn one: both in
# headless chromium, each page opened afresh RUNS times (default 3) after
# one unmeasured opening, timed from navigation to the model drawn with its
# textures. Prints the medians and their ratio (viewer / three.js).
#
# usage: scripts/bench-page.sh [SIZE_MB ...]   (default: 10)
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(10)

data=build/bench-data
/usr/bin/python3 bench/make_models.py "$data" "${sizes[@]}" >/dev/null
# The copy whose materials all have one 512 x 512 map_Kd, as the glTF
# benchmark makes it.
/usr/bin/python3 -c 'import sys; sys.path.insert(0, "bench"); import gltf_bench; gltf_bench.textured(sys.argv[1], sys.argv[2])' \
  "$data/vtn-${sizes[0]}mb.obj" "$data"
scripts/web.sh >/dev/null
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)

models=()
for size in "${sizes[@]}"; do models+=("$data"/{v,vn,vtn}-"${size}"mb.obj); done
models+=("$data/textured-vtn-${sizes[0]}mb.obj")
node web/bench/page_three.mjs build/web "${RUNS:-3}" "${models[@]}"
