#!/usr/bin/env bash
# with-xvfb.sh COMMAND [ARGS...] — runs COMMAND with DISPLAY set to an Xvfb of its own on a free
# display number, which is stopped afterwards (by its pid) whatever COMMAND does. The screen is
# 1280x900 (24 bits) unless TIDEWICK_XVFB_SCREEN gives another (WIDTHxHEIGHTxDEPTH).
set -u
screen=${TIDEWICK_XVFB_SCREEN:-1280x900x24}
for attempt in $(seq 20); do
    number=$((100 + RANDOM % 800))
    [ -e /tmp/.X$number-lock ] && continue
    Xvfb :$number -screen 0 "$screen" -nolisten tcp 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do
        [ -S /tmp/.X11-unix/X$number ] && break
        kill -0 $xvfb 2>/dev/null || break
        sleep 0.1
    done
    if [ -S /tmp/.X11-unix/X$number ] && kill -0 $xvfb 2>/dev/null; then
        trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
        sleep 0.2
        DISPLAY=:$number "$@"
        exit $?
    fi
    kill $xvfb 2>/dev/null
    wait $xvfb 2>/dev/null
done
echo "with-xvfb.sh: no Xvfb could be started" >&2
exit 125
