#!/usr/bin/env bash
# xserver.sh: the one way the tests and scripts start an X server: a private
# Xvfb on a display number of its own choosing, listening on no TCP port, with
# a 1024 x 768 screen at depth 24 (at depth 16 colours read back rounded, at 8
# there is no GLX). Every user gets its own server, since freeglut's windows
# of one title cannot be told apart on a shared one.
#
#   xserver.sh COMMAND [ARG...]  runs COMMAND with DISPLAY set to a new server
#                                and stops the server after it; exits with
#                                COMMAND's status.
#   xserver.sh                   starts a server, prints its display (":N") on
#                                a line of its own and keeps it until its
#                                standard input ends (for the Python tests).
#   . scripts/xserver.sh         defines xserver_start, which sets and exports
#                                DISPLAY and sets xserver_pid, and xserver_stop.
#
# Fails with a message when Xvfb does not start within 20 seconds.

xserver_pid=

xserver_start() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/xserver-XXXXXX") || return 1
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$dir/display" >/dev/null 2>"$dir/log" &
  xserver_pid=$!
  local _
  for _ in $(seq 200); do
    [ -s "$dir/display" ] && break
    kill -0 "$xserver_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "xserver.sh: Xvfb did not start: $(cat "$dir/log")" >&2
    xserver_stop
    rm -rf "$dir"
    return 1
  fi
  DISPLAY=":$(cat "$dir/display")"
  export DISPLAY
  rm -rf "$dir"
}

xserver_stop() {
  if [ -n "$xserver_pid" ]; then
    kill "$xserver_pid" 2>/dev/null || true
    wait "$xserver_pid" 2>/dev/null || true
    xserver_pid=
  fi
}

# Sourced: only the functions.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  return 0
fi

set -euo pipefail
trap xserver_stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
xserver_start
if [ $# -eq 0 ]; then
  echo "$DISPLAY"
  cat >/dev/null
  exit 0
fi
status=0
"$@" || status=$?
exit "$status"
