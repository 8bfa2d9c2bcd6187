#!/usr/bin/env bash
# wine-run.sh EXE [ARGS...] — runs a 64-bit Windows program under Wine for the tests.
# EXE is a Linux path of an .exe, or the bare name of a program of the prefix (cmd, reg, msiexec).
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
# The Wine settings themselves (WINEDEBUG, WINEDLLOVERRIDES) come from tools/wine-env.sh.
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
# Ending. The script returns when the program has ended and its output is passed on; the
# prefix's wineserver, its services and anything the program left running (an uninstaller's
# re-launched copy) may live on, but none of them holds the caller's pipes (see below). We
# deliberately do NOT run `wineserver -w` by default: it waits for *every* process of the
# prefix, so with a shared prefix it would block until unrelated tests end, and it adds the
# server's linger time (about 3 s) to each run. Nor do we ever `wineserver -k`: other tests may
# be using the same server. Registry writes are held by the running wineserver and are seen at
# once by any later program of the same prefix; they reach system.reg/user.reg on disk when
# the server saves them. A caller that reads those files directly, or that must outwait
# processes the program left running, sets TIDEWICK_WINE_WAIT=1.
set -u

die() {
    echo "wine-run.sh: $*" >&2
    exit 125
}

[ $# -ge 1 ] || die "usage: wine-run.sh EXE [ARGS...]"
exe=$1
shift
# A path must name a file; a bare name (cmd, reg, msiexec) is a program of the prefix itself.
case $exe in
    */*) [ -f "$exe" ] || die "no such program: $exe" ;;
esac

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd) || die "cannot find the repository"
wine=${TIDEWICK_WINE:-wine}
command -v "$wine" >/dev/null || die "'$wine' not found (install wine64)"

# shellcheck source=tools/wine-env.sh
. "$repo/tools/wine-env.sh" || die "cannot read $repo/tools/wine-env.sh"

# Creates the plain prefix WINEPREFIX once. Several tests may start at the same moment, so
# creation runs under an exclusive lock, and a ready marker written last tells a finished prefix
# from one whose creation was interrupted (which is thrown away and made again).
ensure_plain_prefix() {
    local prefix=$WINEPREFIX
    mkdir -p "$(dirname "$prefix")" || die "cannot create $(dirname "$prefix")"
    exec 9>"$prefix.lock" || die "cannot open $prefix.lock"
    flock 9 || die "cannot lock $prefix.lock"
    if [ ! -f "$prefix/.tidewick-ready" ]; then
        rm -rf "$prefix"
        echo "wine-run.sh: creating test prefix $prefix" >&2
        wineboot -i >/dev/null 2>&1 || die "wineboot -i failed for $prefix"
        winecfg /v win10 >/dev/null 2>&1 || die "winecfg /v win10 failed"
        # Nobody else uses the prefix while we hold the lock, so waiting for its server here
        # only makes sure the new registry is complete on disk.
        wineserver -w
        touch "$prefix/.tidewick-ready" || die "cannot mark $prefix ready"
    fi
    flock -u 9
    exec 9>&-
}

if [ -n "${TIDEWICK_WINEPREFIX:-}" ]; then
    [ -d "$TIDEWICK_WINEPREFIX" ] || die "TIDEWICK_WINEPREFIX $TIDEWICK_WINEPREFIX does not exist"
    dir=$(cd "$TIDEWICK_WINEPREFIX" && pwd) || die "cannot enter $TIDEWICK_WINEPREFIX"
    use_wine_prefix "$dir"
else
    use_wine_prefix "${TIDEWICK_BUILD_DIR:-$repo/build/windows}/wine/plain"
    ensure_plain_prefix
fi

# Every process Wine starts inherits the Unix standard output and error of its parent (error
# always: it is Wine's debug channel). Services started with the prefix's wineserver, and
# copies an uninstaller re-launches before it exits, would then hold the caller's pipes open
# and keep it waiting (measured: a capture of stderr lasted until a re-launched copy ended,
# seconds after the program itself). So the program writes into two temporary files and
# `tail --pid` streams them to our own output until the program has ended and the files are
# drained; processes left behind write into the unlinked files, never into the caller's pipes.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.out.XXXXXX") || die "mktemp failed"
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.err.XXXXXX") || die "mktemp failed"
"$wine" "$exe" "$@" <&0 >"$out" 2>"$err" &
pid=$!
trap 'kill "$pid" 2>/dev/null' INT TERM HUP
tail -q -s 0.1 -n +1 -f --pid="$pid" "$out" &
tail_out=$!
tail -q -s 0.1 -n +1 -f --pid="$pid" "$err" >&2 &
tail_err=$!
rc=
while [ -z "$rc" ]; do
    wait "$pid"
    status=$?
    # A trapped signal interrupts wait with a status above 128 while the program still runs.
    kill -0 "$pid" 2>/dev/null || rc=$status
done
wait "$tail_out" "$tail_err"
rm -f "$out" "$err"

if [ "${TIDEWICK_WINE_WAIT:-0}" = 1 ]; then
    wineserver -w
fi
exit "$rc"
