#!/usr/bin/env bash
# Fails when a C++ source of ours differs from what the root .clang-format makes of it.
# Generated tables are left alone. `clang-format -i FILE` fixes a file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc' | grep -v '\.inc$' |
                     grep -v 'src/text/unicode_tables')
if clang-format --dry-run --Werror "${files[@]}" 2>/tmp/tidewick-format.$$; then
    echo "check-format: ${#files[@]} files formatted"
    rm -f /tmp/tidewick-format.$$
else
    grep 'error:' /tmp/tidewick-format.$$ | cut -d: -f1 | sort | uniq -c |
        sed 's/^/check-format: not formatted: /'
    rm -f /tmp/tidewick-format.$$
    exit 1
fi
