#!/usr/bin/env bash
# scan-bench.sh [ENTRIES] [ROUNDS] — times the registry scan against its floor loop in a scratch
# Wine prefix (made and removed here). Build the windows preset first.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prefix=$(mktemp -d /tmp/tidewick-scan-bench.XXXXXX)
# shellcheck source=tools/wine-env.sh
. "$repo/tools/wine-env.sh"
use_wine_prefix "$prefix"
trap 'stop_wineserver "$prefix"; rm -rf "$prefix"' EXIT
wineboot -i >/dev/null 2>&1
TIDEWICK_WINEPREFIX=$prefix "$repo/tests/win/wine-run.sh" "$repo/build/windows/bin/scan_bench.exe" "$@"
