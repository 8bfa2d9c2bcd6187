#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test tier:
#   unit (native, sanitizers) · win (Windows build under Wine, real installers) · page (Chromium)
# Each Wine test run starts from fresh prefixes.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

bash tools/install-deps.sh
bash tools/build.sh native windows

status=0
echo "== guards: include directions, formatting, imported DLLs =="
python3 tools/check-layers.py || status=1
python3 tools/check-layers.py --self-test >/dev/null || { echo "check-layers self-test failed"; status=1; }
bash tools/check-format.sh || status=1
bash tools/check-imports.sh || status=1
bash tools/check-imports.sh --self-test || status=1

echo "== unit tier (native) =="
ctest --preset native || status=1

echo "== win tier (Wine) =="
rm -rf build/windows/wine
ctest --preset windows || status=1

echo "== page tier (Chromium) =="
bash tests/page/run.sh || status=1

[ $status -eq 0 ] && echo "all tiers passed" || echo "some tier failed"
exit $status
