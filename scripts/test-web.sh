#!/usr/bin/env bash
# The web step of the test command: builds the viewer and Quon's page
# (scripts/web.sh), checks their JavaScript with eslint and runs them in
# headless chromium against the desktop build's tool and Quon.
#
# usage: scripts/test-web.sh [NATIVE_BUILD]   (default build/test; it must hold
#        tool/tarn and app/quon, built by the ordinary build)
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build/test}

packages=(chromium xvfb xauth xdotool imagemagick)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
# shellcheck source=scripts/packages.sh
. scripts/packages.sh
install_missing test-web "${packages[@]}"

scripts/web.sh
if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
(cd web && npx eslint .)

# The desktop's first frame, 500 x 500, for Quon's page to match; Quon and
# its X server end once it is taken.
frames=build/web-test
mkdir -p "$frames"
(
  # shellcheck source=scripts/quon-x.sh
  . scripts/quon-x.sh
  start_x
  start_quon "$PWD" "$PWD/$native/app/quon"
  sleep 1
  for _ in $(seq 50); do
    import -window "$window" "$frames/native.png"
    [ "$(convert "$frames/native.png" -format '%[fx:int(255*p{20,20}.r)]' info:)" = 191 ] && break
    sleep 0.2
  done
)

cd web
TARN_TOOL="$OLDPWD/$native/tool/tarn" QUON_NATIVE_FRAME="$OLDPWD/$frames/native.png" node --test tests/
