#!/usr/bin/env bash
# Runs the page's browser tests in Debian's Chromium. Screenshots go to
# build/page-artifacts/ at the top of the checkout.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"

if [ ! -x /usr/bin/chromium ]; then
  echo "page tests need Debian's chromium at /usr/bin/chromium (apt-get install chromium)" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
mkdir -p "$top/build/page-artifacts"

cd "$here"
exec node --test --test-concurrency=2 ./*.test.mjs
