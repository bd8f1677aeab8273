# shellcheck shell=bash
# quon-x.sh: sourced by the scripts that run Quon without a display: a
# private X server, Quon in it found by its title, and their ending.
# Sets work (a temporary directory), DISPLAY, xserver_pid, qpid and window.

# shellcheck source=scripts/xserver.sh
. "$(dirname "${BASH_SOURCE[0]}")/xserver.sh"

work=$(mktemp -d)
qpid=
window=

quon_x_cleanup() {
  if [ -n "$qpid" ]; then
    kill "$qpid" 2>/dev/null || true
    wait "$qpid" 2>/dev/null || true
  fi
  xserver_stop
  rm -rf "$work"
}
trap quon_x_cleanup EXIT

# start_x: a private X server (xserver.sh).
start_x() {
  xserver_start
}

# start_quon DIR QUON [ARG...]: runs QUON in DIR, its output in
# $work/stdout and $work/stderr, and waits for its window. With TARN_GL_PROBE
# set, that library is preloaded into it (scripts/gl-probe.c).
start_quon() {
  local dir=$1
  shift
  (cd "$dir" && LD_PRELOAD=${TARN_GL_PROBE:-} exec "$@") >"$work/stdout" 2>"$work/stderr" &
  qpid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^      Quon     $' | head -1)
  if [ -z "$window" ]; then
    echo "no window titled \"      Quon     \"" >&2
    return 1
  fi
}

# colour_count FILE R G B: how many pixels of an image have that colour
colour_count() {
  local hex
  hex=$(printf '#%02X%02X%02X' "$2" "$3" "$4")
  convert "$1" -format %c histogram:info:- |
    awk -v c="$hex" '{ for (i = 2; i <= NF; i++) if ($i == c) { sub(":", "", $1); n += $1 } } END { print n + 0 }'
}
