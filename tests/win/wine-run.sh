#!/usr/bin/env bash
# wine-run.sh EXE [ARGS...] — runs a 64-bit Windows program under Wine for the tests.
#
# CMake uses this script as the cross-compiling emulator, so ctest calls it with the .exe path
# followed by the test's arguments. The program's standard output and error pass through
# untouched (Wine turns a text-mode "\n" into "\r\n"; callers that compare text must allow for
# that), and the script ends with the program's exit status.
#
# Environment:
#   TIDEWICK_WINEPREFIX  prefix to run in (must already exist, e.g. a demo prefix). When unset, a
#                        plain test prefix is used: ${TIDEWICK_BUILD_DIR:-<repo>/build/windows}/
#                        wine/plain, created on first use (wineboot -i, Windows 10 reported).
#   TIDEWICK_WINE_WAIT   1: after the program ends, wait for the prefix's wineserver to exit
#                        (see "Ending" below). Default 0.
#   TIDEWICK_WINEDEBUG   overrides WINEDEBUG (default -all) when chasing a Wine problem.
#
# Exit status. Wine hands the Windows exit code to Linux through exit(), and a Linux exit status
# has 8 bits only. Measured with Wine 8.0 here: 0..255 arrive unchanged (0, 1, 2, 255); larger
# values arrive as their low byte (3010 -> 194, 1641 -> 105, 0xC0000005 -> 5,
# 0x80000003 -> 3, 0xFFFFFFFF -> 255), except that a nonzero code whose low byte is 0 arrives as
# 1 (256, 512, 0xC0000100 -> 1), so a failure never reads as success. A Windows parent inside
# the prefix (CreateProcessW + GetExitCodeProcess, or cmd's %errorlevel%) sees the full 32-bit
# value. Tests that must check codes above 255 have to observe them from inside Windows.
# The script itself fails with 125 when it cannot prepare the run (bad arguments, missing
# prefix, prefix creation failed).
#
# Ending. `wine` returns as soon as the program ends. The prefix's wineserver (and the services
# it started) stays alive for a few seconds afterwards, but it holds none of our standard
# handles, so a caller reading our output through a pipe is not kept waiting. We deliberately
# do NOT run `wineserver -w` by default: it waits for *every* process of the prefix, so with a
# shared prefix it would block until unrelated tests end, and it adds the server's linger time
# to each run. Nor do we ever `wineserver -k`: other tests may be using the same server. Writes
# the program made to the registry are held by the running wineserver and are seen at once by
# any later program of the same prefix; they reach system.reg/user.reg on disk when the server
# saves them. A caller that reads those files directly, or that must outwait processes the
# program left running (uninstallers that re-launch themselves), sets TIDEWICK_WINE_WAIT=1.
set -u

die() {
    echo "wine-run.sh: $*" >&2
    exit 125
}

[ $# -ge 1 ] || die "usage: wine-run.sh EXE [ARGS...]"
exe=$1
shift
[ -f "$exe" ] || die "no such program: $exe"

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd) || die "cannot find the repository"
wine=${TIDEWICK_WINE:-wine}
command -v "$wine" >/dev/null || die "'$wine' not found (install wine64)"

export WINEDEBUG=${TIDEWICK_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creates the plain prefix once. Several tests may start at the same moment, so creation runs
# under an exclusive lock, and a ready marker written last tells a finished prefix from one
# whose creation was interrupted (which is thrown away and made again).
ensure_plain_prefix() {
    local prefix=$1
    mkdir -p "$(dirname "$prefix")" || die "cannot create $(dirname "$prefix")"
    exec 9>"$prefix.lock" || die "cannot open $prefix.lock"
    flock 9 || die "cannot lock $prefix.lock"
    if [ ! -f "$prefix/.tidewick-ready" ]; then
        rm -rf "$prefix"
        echo "wine-run.sh: creating test prefix $prefix" >&2
        WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 || die "wineboot -i failed for $prefix"
        WINEPREFIX=$prefix winecfg /v win10 >/dev/null 2>&1 || die "winecfg /v win10 failed"
        # Nobody else uses the prefix while we hold the lock, so waiting for its server here
        # only makes sure the new registry is complete on disk.
        WINEPREFIX=$prefix wineserver -w
        touch "$prefix/.tidewick-ready" || die "cannot mark $prefix ready"
    fi
    flock -u 9
    exec 9>&-
}

if [ -n "${TIDEWICK_WINEPREFIX:-}" ]; then
    [ -d "$TIDEWICK_WINEPREFIX" ] || die "TIDEWICK_WINEPREFIX $TIDEWICK_WINEPREFIX does not exist"
    export WINEPREFIX=$TIDEWICK_WINEPREFIX
else
    export WINEPREFIX=${TIDEWICK_BUILD_DIR:-$repo/build/windows}/wine/plain
    ensure_plain_prefix "$WINEPREFIX"
fi

"$wine" "$exe" "$@"
rc=$?

if [ "${TIDEWICK_WINE_WAIT:-0}" = 1 ]; then
    wineserver -w
fi
exit "$rc"
