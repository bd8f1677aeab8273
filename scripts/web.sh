#!/usr/bin/env bash
# Builds the web viewer and Quon's page into build/web/: the library and the
# scene compiled to WebAssembly with emscripten, beside the static pages of
# web/. With --serve, serves them on http://127.0.0.1:${PORT:-8000}/ until
# interrupted. Installs what it lacks with apt-get.
#
# usage: scripts/web.sh [--serve]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(emscripten cmake ninja-build libfast-float-dev python3 dpkg-dev xz-utils)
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

# The glTF writer's meshoptimizer: Debian builds it for the desktop only, so
# the web build compiles Debian's source package of it. apt-get fetches that
# through a deb-src line for the system's own mirror and release, in lists
# of its own under build/, leaving the system's sources as they are.
meshopt=$out/meshoptimizer
if [ ! -f "$meshopt/src/meshoptimizer.h" ]; then
  apt_dir=$PWD/$out/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$apt_dir/source"
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  # shellcheck source=/dev/null
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  echo "deb-src $mirror $release main" >"$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" -qq update
  (cd "$apt_dir/source" && apt-get "${apt_options[@]}" -qq source meshoptimizer >/dev/null)
  rm -rf "$meshopt"
  mv "$apt_dir"/source/meshoptimizer-*/ "$meshopt"
  rm -rf "$apt_dir"
fi

if [ ! -f "$out/cmake/build.ninja" ] || ! grep -q '^TARN_MESHOPTIMIZER_SOURCE:' "$out/cmake/CMakeCache.txt"; then
  emcmake cmake -S . -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF \
    -DTARN_BUILD_APP=OFF -DTARN_BUILD_TOOLS=OFF -DTARN_INSTALL=OFF \
    -DTARN_MESHOPTIMIZER_SOURCE="$PWD/$meshopt" >/dev/null
fi
cmake --build "$out/cmake" -j "$jobs"

cp web/index.html web/site.js web/viewer.js web/viewer.css web/worker.js web/quon.html "$out/"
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
