#!/usr/bin/env bash
# Installs what is missing, builds Tidewick for Windows, prepares a Wine prefix with real demo
# programs (once; delete build/demo-prefix to make it again), shows what Tidewick sees there and
# then starts Tidewick itself on that prefix.
#
# With a reachable display ($DISPLAY), Tidewick runs in the foreground until it is quit from its
# tray icon. Without one, it runs on an Xvfb of its own just long enough for its window to show
# the demo programs; the screen is written to build/demo-screenshot.png and everything is
# stopped again.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

bash tools/install-deps.sh
bash tools/build.sh windows

prefix=$repo/build/demo-prefix
if [ ! -f "$prefix/.tidewick-demo-prefix" ] || [ ! -f "$prefix/system.reg" ]; then
    bash tools/demo-prefix/build-demo-prefix.sh "$prefix"
fi

echo
echo "Installed programs in the demo prefix ($prefix), as Tidewick sees them:"
echo
status=0
TIDEWICK_WINEPREFIX=$prefix python3 tools/show-inventory.py build/windows/bin/tidewick-cmd.exe || status=$?
. tools/wine-env.sh
stop_wineserver "$prefix"
[ "$status" = 0 ] || exit "$status"

tidewick=build/windows/bin/tidewick.exe
echo

# A display we can draw on: xwd reads its root window only when a server answers.
if [ -n "${DISPLAY:-}" ] && timeout 10 xwd -root -silent -out /dev/null 2>/dev/null; then
    echo "Starting Tidewick on the demo prefix (display $DISPLAY)."
    echo "It runs until you quit it: right-click its tray icon and choose Quit."
    status=0
    TIDEWICK_WINEPREFIX=$prefix bash tests/win/wine-run.sh "$tidewick" || status=$?
    stop_wineserver "$prefix"
    exit "$status"
fi

# No display: an Xvfb of our own on a free display number, Tidewick on it, one screenshot.
shot=$repo/build/demo-screenshot.png
log=$(mktemp "${TMPDIR:-/tmp}/tidewick-demo.XXXXXX")
xvfb=
app=
cleanup() {
    set +e
    [ -n "$app" ] && kill "$app" 2>/dev/null
    stop_wineserver "$prefix"
    [ -n "$app" ] && wait "$app" 2>/dev/null
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

for _ in $(seq 20); do
    number=$((100 + RANDOM % 800))
    [ -e /tmp/.X$number-lock ] && continue
    Xvfb :$number -screen 0 1280x900x24 -nolisten tcp 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do
        [ -S /tmp/.X11-unix/X$number ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    [ -S /tmp/.X11-unix/X$number ] && kill -0 "$xvfb" 2>/dev/null && break
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
done
if [ -z "$xvfb" ]; then
    echo "demo.sh: no Xvfb could be started" >&2
    exit 1
fi
export DISPLAY=:$number

echo "No display: starting Tidewick on the demo prefix on a virtual screen ($DISPLAY) to take a screenshot."
TIDEWICK_WINEPREFIX=$prefix bash tests/win/wine-run.sh "$tidewick" >"$log" 2>&1 &
app=$!

rm -f "$shot"
if python3 tools/screenshot.py "$shot" --wait-log "$log" --timeout 60; then
    echo "Tidewick's window, with the demo programs: $shot"
    exit 0
fi
echo "demo.sh: Tidewick's window did not appear within 60 s. Its last output:" >&2
tail -n 30 "$log" >&2
[ -f "$shot" ] && echo "The last screen is in $shot" >&2
exit 1
