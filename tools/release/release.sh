#!/usr/bin/env bash
# release.sh — builds Tidewick's installer, signs it and writes the release manifest.
#
#   release.sh --version V --base-url URL --secret-key FILE --out DIR [--notes TEXT] [--no-build]
#   release.sh --public-key FILE     prints the key as the program's configuration takes it
#
# --base-url  where the installer and latest.json will be published (https://...), without the
#             file name; the manifest names "<base-url>/tidewick-<V>-setup.exe"
# --secret-key a minisign secret key. It never belongs in the repository: keep it elsewhere. A
#             password-protected key makes minisign ask for the password.
# --no-build  use the executables already in build/windows/bin
#
# Writes to DIR: tidewick-<V>-setup.exe, its .minisig (trusted comment
# "timestamp:<unix seconds> file:tidewick-<V>-setup.exe version:<V>"), and latest.json.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

die() { echo "release.sh: $*" >&2; exit 2; }

version= base_url= secret_key= out= notes= build=1
while [ $# -gt 0 ]; do
    case $1 in
        --version) version=$2; shift 2 ;;
        --base-url) base_url=${2%/}; shift 2 ;;
        --secret-key) secret_key=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --notes) notes=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        --public-key)
            [ -f "$2" ] || die "no such file: $2"
            base64 -w0 "$2"; echo; exit 0 ;;
        *) die "unknown argument: $1" ;;
    esac
done
[ -n "$version" ] && [ -n "$base_url" ] && [ -n "$secret_key" ] && [ -n "$out" ] ||
    die "usage: release.sh --version V --base-url URL --secret-key FILE --out DIR"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]] || die "not a version: $version"
[[ $base_url == https://* ]] || die "the base URL must be https: $base_url"
[ -f "$secret_key" ] || die "no such key: $secret_key"
command -v makensis >/dev/null || die "makensis not found (install nsis)"
command -v minisign >/dev/null || die "minisign not found (install minisign)"

if [ $build = 1 ]; then
    bash "$repo/tools/build.sh" windows
fi
bin=${TIDEWICK_RELEASE_BIN:-$repo/build/windows/bin}
for f in tidewick.exe tidewick-cmd.exe; do
    [ -f "$bin/$f" ] || die "missing $bin/$f (build the windows preset first)"
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
installer="tidewick-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSRCDIR="$bin" -DOUTFILE="$out/$installer" \
    "$repo/tools/release/tidewick.nsi" >/dev/null

rm -f "$out/$installer.minisig"
# The trusted comment is signed too: Tidewick installs the package only when it names the
# version and the file the manifest offers, so a genuine older installer cannot be passed off
# as a newer release.
minisign -S -s "$secret_key" -m "$out/$installer" -x "$out/$installer.minisig" \
    -t "timestamp:$(date +%s) file:$installer version:$version" >/dev/null

VERSION=$version NOTES=$notes URL="$base_url/$installer" SIG="$out/$installer.minisig" \
OUT="$out/latest.json" python3 - <<'PY'
import base64, datetime, json, os
with open(os.environ["SIG"], "rb") as f:
    signature = base64.b64encode(f.read()).decode()
manifest = {
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"windows-x86_64": {"url": os.environ["URL"], "signature": signature}},
}
with open(os.environ["OUT"], "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
echo "release.sh: wrote $out/$installer, $installer.minisig and latest.json"
