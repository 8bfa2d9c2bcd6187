#!/usr/bin/env bash
# release.sh — builds Tidewick with the release key, makes its installer, signs it and writes
# the release manifest.
#
#   release.sh --version V --base-url URL --public-key FILE --secret-key FILE --out DIR
#              [--notes TEXT] [--build-dir DIR] [--no-build] [--updates-off]
#
# --base-url   the project's release address (https://host/path, no trailing slash). Each
#              release's files are published at <base-url>/releases/download/v<V>/<file>, and
#              the newest release's at <base-url>/releases/latest/download/<file>, which is the
#              update endpoint built into the program: <base-url>/releases/latest/download/latest.json.
# --public-key the minisign public key file that verifies updates. It is checked first, then
#              built into the program (CMake's TIDEWICK_UPDATE_KEY_FILE, with the endpoint as
#              TIDEWICK_UPDATE_ENDPOINT); the signature made below must verify with it.
# --secret-key the matching minisign secret key. It never belongs in the repository: keep it
#              elsewhere. A password-protected key makes minisign ask for the password.
# --build-dir  where the release is built (default build/release; the windows preset, with the
#              key and the endpoint). Only tidewick.exe and tidewick-cmd.exe are built.
# --no-build   package the executables already in the build directory's bin (or
#              $TIDEWICK_RELEASE_BIN); they must carry this key and endpoint.
# --updates-off for installer tests only: package executables built without a release key
#              (the installed program then has updates off).
#
# Writes to DIR, to be published as the assets of release v<V>: tidewick-<V>-setup.exe, its
# .minisig (trusted comment "timestamp:<unix seconds> file:tidewick-<V>-setup.exe version:<V>"),
# and latest.json, whose package address is <base-url>/releases/download/v<V>/tidewick-<V>-setup.exe.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

die() { echo "release.sh: $*" >&2; exit 2; }

version= base_url= public_key= secret_key= out= notes= build=1 updates_off=0
build_dir=$repo/build/release
while [ $# -gt 0 ]; do
    case $1 in
        --version) version=$2; shift 2 ;;
        --base-url) base_url=${2%/}; shift 2 ;;
        --public-key) public_key=$2; shift 2 ;;
        --secret-key) secret_key=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --notes) notes=$2; shift 2 ;;
        --build-dir) build_dir=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        --updates-off) updates_off=1; shift ;;
        *) die "unknown argument: $1" ;;
    esac
done
[ -n "$version" ] && [ -n "$base_url" ] && [ -n "$public_key" ] && [ -n "$secret_key" ] &&
    [ -n "$out" ] ||
    die "usage: release.sh --version V --base-url URL --public-key FILE --secret-key FILE --out DIR"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]] || die "not a version: $version"
[[ $base_url =~ ^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%-]+)*$ ]] ||
    die "the base URL must be https://host/path (no query, no trailing file name): $base_url"
[ -f "$public_key" ] || die "no such public key file: $public_key"
[ -f "$secret_key" ] || die "no such secret key file: $secret_key"
# The key is checked before anything is built: one that cannot verify a release stops here.
key_base64=$(python3 "$repo/tools/release/update_key.py" "$public_key" 2>&1) || die "$key_base64"
public_key=$(cd "$(dirname "$public_key")" && pwd)/$(basename "$public_key")
endpoint=$base_url/releases/latest/download/latest.json
command -v makensis >/dev/null || die "makensis not found (install nsis)"
command -v minisign >/dev/null || die "minisign not found (install minisign)"
[ $build = 0 ] || [ $updates_off = 0 ] || die "--updates-off goes with --no-build"

if [ $build = 1 ]; then
    cmake --preset windows -B "$build_dir" -DTIDEWICK_BENCHMARKS=OFF \
        -DTIDEWICK_UPDATE_KEY_FILE="$public_key" -DTIDEWICK_UPDATE_ENDPOINT="$endpoint" >/dev/null
    cmake --build "$build_dir" --target tidewick tidewick-cmd -j2
fi
bin=${TIDEWICK_RELEASE_BIN:-$build_dir/bin}
for f in tidewick.exe tidewick-cmd.exe; do
    [ -f "$bin/$f" ] || die "missing $bin/$f (build the release first, without --no-build)"
done
# The program must verify with this key and look for updates where this release goes.
if [ $updates_off = 0 ]; then
    grep -qaF "$key_base64" "$bin/tidewick.exe" && grep -qaF "$endpoint" "$bin/tidewick.exe" ||
        die "$bin/tidewick.exe was not built with this public key and the endpoint $endpoint"
fi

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
if ! minisign -V -q -p "$public_key" -m "$out/$installer" -x "$out/$installer.minisig" \
    >/dev/null 2>&1; then
    rm -f "$out/$installer" "$out/$installer.minisig"
    die "the secret key $secret_key does not belong to the public key $public_key"
fi

VERSION=$version NOTES=$notes URL="$base_url/releases/download/v$version/$installer" SIG="$out/$installer.minisig" \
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
echo "release.sh: wrote $out/$installer, $installer.minisig and latest.json;" \
    "publish them as the assets of release v$version at $base_url/releases/download/v$version/"
