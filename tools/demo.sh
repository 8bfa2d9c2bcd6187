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
prefix=$repo/build/demo-prefix
tidewick=build/windows/bin/tidewick.exe
. tools/wine-env.sh

# Second stage without a display: run by tests/win/with-xvfb.sh, which provides the virtual
# screen and stops it afterwards. Starts Tidewick there and takes one screenshot.
if [ "${1:-}" = --screenshot ]; then
    shot=$repo/build/demo-screenshot.png
    log=$(mktemp "${TMPDIR:-/tmp}/tidewick-demo.XXXXXX")
    app=
    cleanup() {
        set +e
        [ -n "$app" ] && kill "$app" 2>/dev/null
        stop_wineserver "$prefix"
        [ -n "$app" ] && wait "$app" 2>/dev/null
        rm -f "$log"
    }
    trap cleanup EXIT
    trap 'exit 130' INT TERM HUP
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
fi

bash tools/install-deps.sh
bash tools/build.sh windows

if [ ! -f "$prefix/.tidewick-demo-prefix" ] || [ ! -f "$prefix/system.reg" ]; then
    bash tools/demo-prefix/build-demo-prefix.sh "$prefix"
fi

echo
echo "Installed programs in the demo prefix ($prefix), as Tidewick sees them:"
echo
status=0
TIDEWICK_WINEPREFIX=$prefix python3 tools/show-inventory.py build/windows/bin/tidewick-cmd.exe || status=$?
stop_wineserver "$prefix"
[ "$status" = 0 ] || exit "$status"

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

# No display: the second stage above, on an Xvfb of its own.
exec bash tests/win/with-xvfb.sh bash "$repo/tools/demo.sh" --screenshot
