#!/usr/bin/env bash
# Installs what is missing, builds Tidewick for Windows, prepares a Wine prefix with real demo
# programs (once; delete build/demo-prefix to make it again) and shows what Tidewick sees there.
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
exit $status
