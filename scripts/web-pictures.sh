#!/usr/bin/env bash
# Takes the README's pictures of the web viewer and of Quon's page
# (docs/web-viewer.png, web-transparency.png, web-normal-map.png and
# web-quon.png) in headless chromium, and prints their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/web.sh >/dev/null
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
node web/pictures.mjs build/web docs
