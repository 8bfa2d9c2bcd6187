#!/usr/bin/env bash
# Configures and builds one preset (native or windows), two jobs at a time.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for preset in "$@"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
