# wine-env.sh — sourced (never run) by every script that starts Wine for Tidewick, so the Wine
# settings are written in this one place:
#   WINEDEBUG         -all, or TIDEWICK_WINEDEBUG when chasing a Wine problem
#   WINEDLLOVERRIDES  mscoree and mshtml off, so Wine never offers to install Mono or Gecko,
#                     then TIDEWICK_WINEDLLOVERRIDES if set (a test's own, e.g. "uxtheme=n,b")
#   WINEPREFIX        set by use_wine_prefix DIR
# Other programs (tests in Python, the demo) run Windows programs through tests/win/wine-run.sh,
# which sources this file, and stop a prefix's server through stop_wineserver below.

export WINEDEBUG=${TIDEWICK_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${TIDEWICK_WINEDLLOVERRIDES:+;$TIDEWICK_WINEDLLOVERRIDES}"

# use_wine_prefix DIR — Wine works in the prefix DIR from now on (exported, made absolute).
use_wine_prefix() {
    case $1 in
        /*) WINEPREFIX=$1 ;;
        *) WINEPREFIX=$PWD/$1 ;;
    esac
    WINEPREFIX=${WINEPREFIX%/}
    export WINEPREFIX
}

# stop_wineserver DIR — ends the wineserver of the prefix DIR and every process of that prefix,
# if one runs. Never fails. DIR may be relative: wineserver itself refuses a relative prefix, and
# the server would live on. Deleting the prefix then leaves it behind, and a copy of the same
# source made in its place joins it when the new folder gets the old one's inode number (the
# server is found by the folder's number and the server folder the copy carries along).
stop_wineserver() {
    case $1 in
        /*) WINEPREFIX=$1 wineserver -k 2>/dev/null || true ;;
        *) WINEPREFIX=$PWD/$1 wineserver -k 2>/dev/null || true ;;
    esac
}
