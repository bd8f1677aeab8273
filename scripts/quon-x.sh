# shellcheck shell=bash
# quon-x.sh: sourced by the scripts that run Quon without a display: a
# private X server, Quon in it found by its title, and their ending.
# Sets work (a temporary directory), DISPLAY, xpid, qpid and window.

work=$(mktemp -d)
xpid=
qpid=
window=

quon_x_cleanup() {
    local pid
    for pid in $qpid $xpid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap quon_x_cleanup EXIT

# start_x: a private Xvfb at depth 24, on a display number of its choosing.
start_x() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>"$work/xvfb.log" &
    xpid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$work/display" ]; then
        echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
        return 1
    fi
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}

# start_quon DIR QUON [ARG...]: runs QUON in DIR, its output in
# $work/stdout and $work/stderr, and waits for its window.
start_quon() {
    local dir=$1
    shift
    (cd "$dir" && exec "$@") >"$work/stdout" 2>"$work/stderr" &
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
