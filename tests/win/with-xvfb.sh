#!/usr/bin/env bash
# with-xvfb.sh COMMAND [ARGS...] — runs COMMAND with DISPLAY set to an Xvfb of its own, which
# is stopped afterwards (by its pid) whatever COMMAND does.
set -u
fifo=$(mktemp -u) && mkfifo "$fifo" || exit 125
Xvfb -displayfd 4 -screen 0 1280x900x24 -nolisten tcp 4>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 30 display <"$fifo" || { echo "with-xvfb.sh: Xvfb did not start" >&2; exit 125; }
DISPLAY=:$display "$@"
