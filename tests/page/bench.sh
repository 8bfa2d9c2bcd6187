#!/usr/bin/env bash
# Benchmark of the page's render pass against a no-logic baseline, in Chromium.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
cd "$here"
exec node bench.mjs
