#!/usr/bin/env bash
# Installs whatever Tidewick's build, demo and tests need on Debian 12 and is not there yet.
# Runs apt only when a package is missing, so a second run costs a second or two.
set -euo pipefail

packages=(
    cmake ninja-build g++ python3 git clang-format
    g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    wine wine64 nsis wixl xvfb xauth xdotool openbox
    nlohmann-json3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
    unicode-data chromium
    zlib1g-dev libz-mingw-w64-dev libwebkit2gtk-4.1-dev x11-apps x11-utils
    libgcrypt20-dev libgcrypt-mingw-w64-dev minisign openssl
    ansible-core
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js may come from elsewhere than Debian (with npm inside); only ask apt when it is absent.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi
