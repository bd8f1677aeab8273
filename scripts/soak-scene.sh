#!/usr/bin/env bash
# A soak run of the scene: scripts/soak-scene.sh [FRAMES] [LEAK_FRAMES]
# Runs Quon under a private Xvfb with the clock running fast (fifty "q"
# presses), solid for the first half of FRAMES (default 100 a second of
# TARN_LONG_CHECK_SECONDS, itself 30 by default) and wire-frame
# for the second, sampling its resident memory; then runs a sanitizer build
# for LEAK_FRAMES (default FRAMES / 10) frames, in both styles, and checks
# that nothing leaked at exit. Fails when resident memory grows by more than
# SOAK_GROWTH_KB (default 2048) after the first thousand frames, or on a leak.
set -euo pipefail
cd "$(dirname "$0")/.."

frames=${1:-$((100 * ${TARN_LONG_CHECK_SECONDS:-30}))}
leak_frames=${2:-$((frames / 10))}
growth_limit=${SOAK_GROWTH_KB:-2048}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-soak-XXXXXX")
# shellcheck source=scripts/xserver.sh
. scripts/xserver.sh
quon_pid=
cleanup() {
  [ -n "$quon_pid" ] && kill "$quon_pid" 2>/dev/null || true
  xserver_stop
  rm -rf "$work"
}
trap cleanup EXIT

echo "soak: building"
cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=OFF \
  -DTARN_BUILD_TOOLS=OFF >/dev/null
cmake --build build/soak -j "$(nproc)" --target quon >/dev/null
cmake -S . -B build/soak-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE=ON \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_TOOLS=OFF >/dev/null
cmake --build build/soak-sanitize -j "$(nproc)" --target quon >/dev/null
cc -shared -fPIC -O2 -Wall -Wextra -o "$work/gl-probe.so" scripts/gl-probe.c -ldl

xserver_start

frames_so_far() { tail -n 1 "$1" 2>/dev/null | cut -d' ' -f1; }

# soak_run BINARY FRAMES LOG: runs the scene until it ends itself after FRAMES
# frames, switching to wire-frame drawing at half of them.
soak_run() {
  local binary=$1 count=$2 log=$3
  PROBE_LOG=$log PROBE_FRAMES=$count PROBE_EVERY=$((count / 60 > 0 ? count / 60 : 1)) \
    LD_PRELOAD="$work/gl-probe.so" \
    ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 \
    LSAN_OPTIONS=suppressions=scripts/mesa-leaks.supp:print_suppressions=0 \
    "$binary" >"$log.out" 2>&1 &
  quon_pid=$!
  local window
  window=$(xdotool search --sync --onlyvisible --name '^      Quon     $' | head -n 1)
  for _ in $(seq 50); do xdotool key --window "$window" q 2>/dev/null; done
  while kill -0 "$quon_pid" 2>/dev/null; do
    local done_frames
    done_frames=$(frames_so_far "$log")
    if [ -n "$done_frames" ] && [ "$done_frames" -ge $((count / 2)) ]; then
      xdotool key --window "$window" 2 2>/dev/null || true
      break
    fi
    sleep 0.2
  done
  local status=0
  wait "$quon_pid" || status=$?
  quon_pid=
  return "$status"
}

echo "soak: $frames frames, resident memory"
start=$(date +%s)
soak_run build/soak/app/quon "$frames" "$work/rss.log"
seconds=$(($(date +%s) - start))
first=$(awk 'NR == 1 { print $2 }' "$work/rss.log")
warm=$(awk '$1 >= 1000 { print $2; exit }' "$work/rss.log")
last=$(awk 'END { print $2 }' "$work/rss.log")
peak=$(awk '$2 > m { m = $2 } END { print m }' "$work/rss.log")
count=$(awk 'END { print $1 }' "$work/rss.log")
echo "soak: $count frames in ${seconds} s; resident memory (kB): first frame $first," \
  "frame 1000 $warm, last frame $last, peak $peak"
cp "$work/rss.log" build/soak/rss.log
status=0
if [ "$count" -lt "$frames" ]; then
  echo "soak: the scene ended after $count of $frames frames" >&2
  status=1
fi
if [ $((last - warm)) -gt "$growth_limit" ]; then
  echo "soak: resident memory grew by $((last - warm)) kB after the first thousand frames" >&2
  status=1
fi

echo "soak: $leak_frames frames under the sanitizers, leaks at exit"
if soak_run build/soak-sanitize/app/quon "$leak_frames" "$work/leak.log"; then
  echo "soak: no leak at exit"
else
  echo "soak: the sanitizer build failed (leak or error):" >&2
  tail -n 60 "$work/leak.log.out" >&2
  status=1
fi
exit "$status"
