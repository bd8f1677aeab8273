#!/usr/bin/env bash
# Takes every picture of the README, into docs/ or OUT:
#   quon-day.png, quon-night.png   Quon under a private X server (scripts/run.sh)
#   viewer-*.png                   tarnview driven by keys (viewer/pictures.py)
#   python-car.png                 the car drawn from the Python arrays
#                                  (python/examples/picture.py)
#   web-viewer.png, web-transparency.png, web-normal-map.png,
#   web-quon.png                   the two pages in headless chromium
#                                  (web/pictures.mjs)
#
# usage: scripts/pictures.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs}")
mkdir -p "$out"

# Without a display run.sh saves the two frames; it builds build/release,
# tarnview too.
env -u DISPLAY QUON_SHOTS="$out" scripts/run.sh
TARNVIEW=build/release/viewer/tarnview /usr/bin/python3 viewer/pictures.py "$out"

scripts/test-python.sh --install-only
build/python-env/bin/python python/examples/picture.py data/data.obj "$out/python-car.png"
echo "$out/python-car.png"

scripts/web.sh >/dev/null
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
node web/pictures.mjs build/web "$out"
