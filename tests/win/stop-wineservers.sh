#!/usr/bin/env bash
# stop-wineservers.sh DIR — stops the wineserver of every Wine prefix directly below DIR (and of
# DIR itself), so that a test run leaves no Wine process behind. Prefixes of other runs and the
# user's own ~/.wine are not touched.
set -u
# shellcheck source=tools/wine-env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/wine-env.sh"
dir=${1:?usage: stop-wineservers.sh DIR}
[ -d "$dir" ] || exit 0
for prefix in "$dir" "$dir"/*/; do
    prefix=${prefix%/}
    [ -f "$prefix/system.reg" ] || continue
    stop_wineserver "$prefix"
done
exit 0
