#!/usr/bin/env bash
# e2e.sh: Quon as a person uses it: the built program in its own X server,
# found by its title and driven with xdotool, its window read back.
# Usage: e2e.sh QUON ROOT CASE, where CASE is window, keys, mouse,
# missing-model or memory; ROOT holds data/data.obj.
set -euo pipefail

quon=$(realpath "$1")
root=$(realpath "$2")
case=$3
title='      Quon     '
# shellcheck source=scripts/quon-x.sh
. "$(dirname "$0")/../../scripts/quon-x.sh"

fail() {
  echo "FAIL ($case): $*" >&2
  exit 1
}

# start: quon in its own X server, once its first frames are up (the grey
# of the first frames; a loaded machine may take a while to draw them).
start() {
  start_x || fail "no X server"
  start_quon "$root" "$quon" || fail "no window"
  for _ in $(seq 100); do
    shot first
    near "$(pixel first 20 20)" 191,191,191 && return 0
    sleep 0.2
  done
  fail "no frame drawn"
}

key() { xdotool key --window "$window" "$@" 2>/dev/null; }

# shot NAME: the window's pixels as NAME.png
shot() { import -window "$window" "$work/$1.png"; }

# differing A B: how many pixels of two shots differ
differing() { compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true; }

# count NAME R G B: how many pixels of a shot have that colour
count() { colour_count "$work/$1.png" "$2" "$3" "$4"; }

# pixel NAME X Y: "R,G,B" at (X, Y) counted from the top left
pixel() { convert "$work/$1.png" -format '%[fx:int(255*p{'"$2,$3"'}.r)],%[fx:int(255*p{'"$2,$3"'}.g)],%[fx:int(255*p{'"$2,$3"'}.b)]' info:; }

# near "R,G,B" "R,G,B": the two colours differ by at most 1 in each component
near() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    split(a, x, ","); split(b, y, ",")
    for (i = 1; i <= 3; i++) if (x[i] - y[i] > 1 || y[i] - x[i] > 1) exit 1
  }'
}

# lamps_only: how many pixels the next frames change, once they do (a
# loaded machine may take a while to draw one); leaves after.png
lamps_only() {
  local n=0
  shot before
  for _ in $(seq 30); do
    sleep 0.1
    shot after
    n=$(differing before after)
    [ "$n" -gt 0 ] && break
  done
  echo "$n"
}

# Only the lamps change from frame to frame while the clock stands still.
LAMPS=400

case $case in
window)
  start
  [ "$(xdotool getwindowname "$window")" = "$title" ] || fail "title"
  geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')
  [ "$geometry" = 500x500 ] || fail "window is $geometry, not 500x500"
  shot start
  near "$(pixel start 20 20)" 191,191,191 || fail "background $(pixel start 20 20) before the clock runs"
  [ -s "$work/stdout" ] && fail "the scene printed: $(cat "$work/stdout")"
  ;;

keys)
  start
  n=$(lamps_only)
  [ "$n" -gt 0 ] && [ "$n" -lt $LAMPS ] || fail "still clock: $n pixels changed"

  key w # the clock runs forward
  sleep 1
  shot c
  near "$(pixel c 20 20)" 230,204,204 || fail "w: morning sky is $(pixel c 20 20)"
  [ "$(count c 255 178 178)" -gt 100 ] || fail "w: no sun"

  key space # the first press keeps it running
  sleep 0.3
  shot d
  sleep 1
  shot e
  [ "$(differing d e)" -gt $LAMPS ] || fail "first space stopped the clock"

  key space # the second stops it: no frames at all
  sleep 0.6
  shot f
  sleep 0.5
  shot g
  [ "$(differing f g)" -eq 0 ] || fail "second space: frames still drawn"

  key space q # running again, at a speed of about 0
  sleep 0.3
  n=$(lamps_only)
  [ "$n" -gt 0 ] && [ "$n" -lt $LAMPS ] || fail "w then q: $n pixels changed"
  cp "$work/after.png" "$work/i.png"

  key q # backward: the sun goes back down at the left and is gone
  sun=$(count i 255 178 178)
  for _ in $(seq 100); do
    sleep 0.2
    shot j
    [ "$(count j 255 178 178)" -eq 0 ] && break
  done
  [ "$sun" -gt 100 ] && [ "$(count j 255 178 178)" -eq 0 ] || fail "q: the clock did not run backward"

  key 2
  sleep 0.3
  shot wire
  key 1
  sleep 0.3
  shot solid
  sky=$(pixel solid 20 20 | tr , ' ')
  # shellcheck disable=SC2086
  [ "$(count wire $sky)" -gt $(($(count solid $sky) + 20000)) ] || fail "2: no wire frame"
  ;;

mouse)
  start
  shot start
  xdotool mousemove --window "$window" 250 250 mousedown 1 \
    mousemove --window "$window" 270 260 mousemove --window "$window" 300 330 mouseup 1
  sleep 0.3
  shot rotated
  [ "$(differing start rotated)" -gt 5000 ] || fail "left drag did not rotate"

  xdotool click --window "$window" 2
  sleep 0.3
  shot reset
  n=$(differing start reset)
  [ "$n" -lt $LAMPS ] || fail "middle press: $n pixels off the start"

  xdotool mousemove --window "$window" 250 400 mousedown 3 \
    mousemove --window "$window" 250 350 mousemove --window "$window" 250 200 mouseup 3
  sleep 0.3
  shot zoomed
  # 200 pixels up: 1.01^20, the scene 22% larger, less sky.
  [ "$(count zoomed 191 191 191)" -lt $(($(count start 191 191 191) - 10000)) ] ||
    fail "right drag did not zoom in"
  xdotool click --window "$window" 2
  sleep 0.3
  shot reset2
  [ "$(differing start reset2)" -lt $LAMPS ] || fail "middle press after the zoom"
  ;;

missing-model)
  start_x
  mkdir "$work/empty"
  root=$work/empty
  status=0
  (cd "$root" && LD_PRELOAD=${TARN_GL_PROBE:-} exec timeout 20 "$quon") >"$work/stdout" 2>"$work/stderr" || status=$?
  [ "$status" -eq 1 ] || fail "exit status $status, not 1"
  printf 'tarnReadOBJ() failed: can'"'"'t open data file "data/data.obj".\n' >"$work/want"
  cmp -s "$work/want" "$work/stderr" || fail "stderr: $(cat "$work/stderr")"
  [ -s "$work/stdout" ] && fail "stdout: $(cat "$work/stdout")"
  ;;

memory)
  # Resident memory over a counted number of frames with a fast clock (a
  # day or a night every 18 frames): the probe ends quon after 3000 frames
  # and logs its resident size every 100. Growth is taken over the four
  # spans of 500 frames from frame 1000 on: a leak grows in every one, by
  # half a megabyte at a kilobyte a frame (a model read anew each frame);
  # the driver's occasional step of half a megabyte or more, as its
  # allocator takes another arena, shows in some only (two steps in two
  # spans of a thousand frames were seen on a loaded machine). (One quadric
  # for the whole run is checked by the recorded frames.)
  limit=256 # bytes a frame
  [ -n "${TARN_GL_PROBE:-}" ] || fail "needs TARN_GL_PROBE (scripts/gl-probe.c)"
  export PROBE_FRAMES=3000 PROBE_EVERY=100 PROBE_LOG=$work/rss.log
  start
  unset PROBE_FRAMES PROBE_EVERY PROBE_LOG
  # shellcheck disable=SC2046 # one word a key
  key $(printf 'w %.0s' $(seq 100))
  timeout 150 tail --pid="$qpid" -f /dev/null || fail "quon did not reach 3000 frames"
  status=0
  wait "$qpid" || status=$?
  qpid=
  [ "$status" -eq 0 ] || fail "quon ended with status $status"
  rss_at() { awk -v f="$1" '$1 == f { print $2; exit }' "$work/rss.log"; }
  sizes=() rates=()
  for frame in 1000 1500 2000 2500 3000; do
    sizes+=("$(rss_at "$frame")")
    [ -n "${sizes[-1]}" ] || fail "frames missing from the log: $(tail -n 3 "$work/rss.log")"
  done
  grown=0
  for span in 1 2 3 4; do
    rates+=("$(((sizes[span] - sizes[span - 1]) * 1024 / 500))")
    if [ "${rates[-1]}" -ge "$limit" ]; then grown=$((grown + 1)); fi
  done
  echo "resident: ${sizes[*]} kB at frames 1000 to 3000 by 500: ${rates[*]} bytes a frame"
  [ "$grown" -lt 4 ] || fail "resident memory grew by ${rates[*]} bytes a frame"
  ;;

*)
  fail "no such case"
  ;;
esac
echo "ok ($case)"
