#!/usr/bin/env bash
# The release script's checks, before anything is built or published, and the release's layout:
# a key file that cannot verify a release, a bad base address, a secret key of another pair,
# executables built without this key, and where the manifest sends the program for the package.
# The build itself is left out (--no-build with stand-in executables); the HTTPS update test runs
# a release verified by the key built in.
#
# usage: release_script_test.sh
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
release=$repo/tools/release/release.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

minisign -G -W -p "$tmp/k.pub" -s "$tmp/k.key" >/dev/null
minisign -G -W -p "$tmp/other.pub" -s "$tmp/other.key" >/dev/null
printf 'untrusted comment: minisign public key 0000000000000000\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n' >"$tmp/zero.pub"
printf 'untrusted comment: minisign public key\nRUQAAAAAAAAAAFhmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZm\n' >"$tmp/ed.pub"
printf 'untrusted comment: minisign public key\nRWQAAAAAAAAAAFhmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY=\n' >"$tmp/short.pub"
base=https://example.test/tidewick
mkdir -p "$tmp/bin"

# release ARGS...: runs the script on the stand-in executables; its status, stderr in $tmp/err
release() {
    TIDEWICK_RELEASE_BIN=$tmp/bin bash "$release" --version 0.1.8 --build-dir "$tmp/build" \
        --out "$tmp/out" "$@" >"$tmp/outlog" 2>"$tmp/err"
}
# refused LABEL EXPECTED-TEXT ARGS...: the script stops with status 2 and the text, having
# built and written nothing
refused() {
    local label=$1 expected=$2
    shift 2
    rm -rf "$tmp/out" "$tmp/build"
    release "$@"
    local status=$?
    [ $status = 2 ] || fail "$label: status $status"
    grep -qF -- "$expected" "$tmp/err" || fail "$label: no \"$expected\" in: $(cat "$tmp/err")"
    [ ! -e "$tmp/build" ] || fail "$label: the build directory was made"
    [ -z "$(ls -A "$tmp/out" 2>/dev/null)" ] || fail "$label: files were written: $(ls "$tmp/out")"
}

# No executables yet: every key problem is found before the build would start.
refused "missing key file" "no such public key file: $tmp/none.pub" \
    --no-build --base-url "$base" --public-key "$tmp/none.pub" --secret-key "$tmp/k.key"
refused "the secret key as the public one" "is it the secret key?" \
    --base-url "$base" --public-key "$tmp/k.key" --secret-key "$tmp/k.key"
refused "the all-zero key" "the key cannot verify anything: its point is not of the group's prime order" \
    --base-url "$base" --public-key "$tmp/zero.pub" --secret-key "$tmp/k.key"
refused "a key of another algorithm" "not an Ed25519 minisign key" \
    --base-url "$base" --public-key "$tmp/ed.pub" --secret-key "$tmp/k.key"
refused "a short key" "the key has 41 bytes instead of 42" \
    --base-url "$base" --public-key "$tmp/short.pub" --secret-key "$tmp/k.key"
refused "plain http" "the base URL must be https://host/path" \
    --base-url http://example.test/tidewick --public-key "$tmp/k.pub" --secret-key "$tmp/k.key"
refused "a file name in the base" "the base URL must be https://host/path" \
    --base-url "$base/latest.json?x=1" --public-key "$tmp/k.pub" --secret-key "$tmp/k.key"

# CMake refuses the same key file, and an endpoint of another form, when it configures.
configure() {
    rm -rf "$tmp/cfg"
    cmake -S "$repo" -B "$tmp/cfg" -G Ninja "$@" >"$tmp/cfglog" 2>&1
}
configure -DTIDEWICK_UPDATE_KEY_FILE="$tmp/zero.pub" \
    -DTIDEWICK_UPDATE_ENDPOINT=$base/releases/latest/download/latest.json &&
    fail "CMake took the all-zero key"
grep -qF "the key cannot verify anything" "$tmp/cfglog" ||
    fail "CMake's error for the all-zero key: $(tail -5 "$tmp/cfglog")"
configure -DTIDEWICK_UPDATE_KEY_FILE="$tmp/k.pub" -DTIDEWICK_UPDATE_ENDPOINT=$base/latest.json &&
    fail "CMake took an endpoint of another form"
grep -qF "TIDEWICK_UPDATE_ENDPOINT must have the form" "$tmp/cfglog" ||
    fail "CMake's error for the endpoint: $(tail -5 "$tmp/cfglog")"
configure -DTIDEWICK_UPDATE_KEY_FILE="$tmp/k.pub" && fail "CMake took a key without an endpoint"
grep -qF "go together" "$tmp/cfglog" || fail "CMake's error for a lone key: $(tail -5 "$tmp/cfglog")"

# Executables that do not carry the key and the endpoint are not released.
printf 'MZ stand-in built without a key' >"$tmp/bin/tidewick.exe"
printf 'MZ stand-in' >"$tmp/bin/tidewick-cmd.exe"
refused "executables without the key" "tidewick.exe was not built with this public key" \
    --no-build --base-url "$base" --public-key "$tmp/k.pub" --secret-key "$tmp/k.key"

# With them: a secret key of another pair is refused after signing, and nothing is left.
key_base64=$(python3 "$repo/tools/release/update_key.py" "$tmp/k.pub")
[ ${#key_base64} = 152 ] || fail "the key's built-in form has ${#key_base64} characters"
printf 'MZ stand-in %s %s' "$key_base64" "$base/releases/latest/download/latest.json" \
    >"$tmp/bin/tidewick.exe"
refused "another pair's secret key" "does not belong to the public key" \
    --no-build --base-url "$base" --public-key "$tmp/k.pub" --secret-key "$tmp/other.key"

# The release: the manifest sends the program to this release's own download address.
rm -rf "$tmp/out"
if release --no-build --base-url "$base/" --public-key "$tmp/k.pub" --secret-key "$tmp/k.key"; then
    url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["platforms"]["windows-x86_64"]["url"])' "$tmp/out/latest.json")
    [ "$url" = "$base/releases/download/v0.1.8/tidewick-0.1.8-setup.exe" ] ||
        fail "the manifest's package address: $url"
    minisign -V -q -p "$tmp/k.pub" -m "$tmp/out/tidewick-0.1.8-setup.exe" ||
        fail "the installer's signature does not verify"
else
    fail "the release with the right key: $(cat "$tmp/err")"
fi

[ $failures = 0 ] && echo "release_script: all checks passed"
exit $((failures > 0))
