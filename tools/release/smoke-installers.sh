#!/usr/bin/env bash
# smoke-installers.sh OUT_DIR — builds the two demo installers the Windows smoke test
# (docs/windows-smoke-test.md) installs and then removes with Tidewick: an NSIS program with a
# quiet uninstall command (Kodiak Tunes) and an MSI package (Pebblestream Player). Both are the
# demo prefix's own (tools/demo-prefix), with invented names.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
demo=$repo/tools/demo-prefix
out=${1:?usage: smoke-installers.sh OUT_DIR}
for tool in makensis wixl; do
    command -v "$tool" >/dev/null || { echo "smoke-installers.sh: '$tool' is missing" >&2; exit 2; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

payload() {  # payload DIR NAME: a readme and 64 KiB of data
    mkdir -p "$1"
    printf '%s\r\nA demo program for the Tidewick smoke test.\r\n' "$2" >"$1/readme.txt"
    head -c 65536 < <(yes "$2 demo data") >"$1/app.dat"
}

payload "$work/kodiak" "Kodiak Tunes"
makensis -V1 -DNAME="Kodiak Tunes" -DPUBLISHER="Marrowfield Audio" -DVERSION=3.1.4 \
    -DKEY=KodiakTunes -DDIRNAME="Kodiak Tunes" -DSCOPE=machine -DVIEW=64 -DQUIET -DSIZE=2048 \
    -DPAYLOAD="$work/kodiak" -DOUTFILE="$out/kodiak-tunes-setup.exe" "$demo/demo-app.nsi"

payload "$work/msi" "Pebblestream Player"
cp "$demo/msi/pebblestream-player.wxs" "$work/msi/"
(cd "$work/msi" && wixl -a x64 -o "$out/pebblestream-player.msi" pebblestream-player.wxs)

echo "smoke-installers.sh: wrote $out/kodiak-tunes-setup.exe and $out/pebblestream-player.msi"
