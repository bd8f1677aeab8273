#!/usr/bin/env bash
# Builds the web viewer and Quon's page into build/web/: the library and the
# scene compiled to WebAssembly with emscripten, beside the static pages of
# web/. With --serve, serves them on http://127.0.0.1:${PORT:-8000}/ until
# interrupted. Installs what it lacks with apt-get.
#
# usage: scripts/web.sh [--serve]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(emscripten cmake ninja-build libfast-float-dev python3)
# shellcheck source=scripts/packages.sh
. scripts/packages.sh
install_missing web "${packages[@]}"

out=build/web
# Debian's emscripten comes with its system libraries built, in a frozen
# cache. The node it runs may not be Debian's, which finds Debian's
# JavaScript modules only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
export EMCC_CORES=$jobs

if [ ! -f "$out/cmake/build.ninja" ]; then
  emcmake cmake -S . -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF \
    -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=OFF -DTARN_INSTALL=OFF >/dev/null
fi
cmake --build "$out/cmake" -j "$jobs"

cp web/index.html web/viewer.js web/viewer.css web/worker.js web/quon.html "$out/"
cp "$out"/cmake/web/{tarn.js,tarn.wasm,quon.js,quon.wasm,quon.data} "$out/"
# The models the page links to: Quon's car with its three materials, and
# the viewer's textured ring, two-material torus and half-transparent pane.
models=$out/models
fixtures=$out/cmake/fixtures
/usr/bin/python3 viewer/tests/fixtures.py "$fixtures"
rm -rf "$models"
mkdir -p "$models/textures"
cp data/data.obj "$models/car.obj"
cp data/car.mtl "$models/"
cp "$fixtures"/{ring.obj,ring.mtl,torus.obj,duo.mtl,pane.obj,pane.mtl} "$models/"
cp "$fixtures/textures/tiles.png" "$models/textures/"
echo "web: built $out/index.html and $out/quon.html"

if [ "${1:-}" = "--serve" ]; then
  echo "web: serving on http://127.0.0.1:${PORT:-8000}/ (Ctrl-C ends)"
  cd "$out" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 "${PORT:-8000}"
fi
