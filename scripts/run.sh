#!/usr/bin/env bash
# Sets up the machine, builds everything and starts Quon from the project's
# root, where it finds data/data.obj. Without a display (no DISPLAY set) it
# runs Quon under Xvfb instead: starts the clock with keys as a person would,
# saves a day frame and a night frame as PNG files and prints their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"

quon=build/release/app/quon
if [ -n "${DISPLAY:-}" ]; then
  exec "$quon" "$@"
fi

out=${QUON_SHOTS:-out}
mkdir -p "$out"
. scripts/quon-x.sh
start_x
start_quon . "$PWD/$quon" "$@" || {
  cat "$work/stderr" >&2
  exit 1
}

# Three presses of "w": the clock runs at 0.6 degrees a frame.
xdotool key --window "$window" w w w 2>/dev/null

# wait_for FILE SKY BODY: saves the window as FILE once the background at
# the top left is SKY (hex) and a whole sky body in the colour BODY is up.
wait_for() {
  local file=$1 sky=$2 body=$3
  for _ in $(seq 600); do
    import -window "$window" "$work/frame.png"
    local top count
    top=$(convert "$work/frame.png" -format '%[hex:p{20,20}]' info:)
    # shellcheck disable=SC2086
    count=$(colour_count "$work/frame.png" $body)
    if [ "$top" = "$sky" ] && [ "$count" -gt 1800 ]; then
      cp "$work/frame.png" "$file"
      echo "$file"
      return 0
    fi
    sleep 0.1
  done
  echo "run.sh: no such frame came up in a minute" >&2
  return 1
}

wait_for "$out/quon-day.png" E6CCCC '255 178 178'
wait_for "$out/quon-night.png" 8080FF '178 178 255'
