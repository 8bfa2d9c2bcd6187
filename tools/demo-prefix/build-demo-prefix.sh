#!/usr/bin/env bash
# build-demo-prefix.sh DEST_PREFIX_DIR [BIN_DIR]
#
# Creates a fresh Wine prefix at DEST_PREFIX_DIR and installs the demo programs into it for
# real: NSIS installers (programs.txt, compiled from demo-app.nsi), two MSI packages (msi/*.wxs,
# installed by msiexec) and the registry-only entries of registry-only.reg. Installers are built
# in a temporary folder at every run. BIN_DIR (default <repo>/build/windows/bin) must hold
# unins000.exe, which the Inno-style programs install beside their ini.
#
# DEST must not exist, be empty, or be a demo prefix made by this script earlier (it is then
# wiped). Every step must succeed; the script stops at the first failure. Before it returns it
# waits for the prefix's wineserver to end, so the registry is saved in DEST's .reg files.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

die() {
    echo "build-demo-prefix: $*" >&2
    exit 1
}

[ $# -ge 1 ] && [ $# -le 2 ] || die "usage: build-demo-prefix.sh DEST_PREFIX_DIR [BIN_DIR]"
dest=$1
bin_dir=${2:-$repo/build/windows/bin}
[ -f "$bin_dir/unins000.exe" ] || die "$bin_dir/unins000.exe not found (build the windows preset first)"
[ -f "$bin_dir/ask-uninstall.exe" ] || die "$bin_dir/ask-uninstall.exe not found (build the windows preset first)"
for tool in wine wineboot winecfg wineserver makensis wixl flock; do
    command -v "$tool" >/dev/null || die "'$tool' is missing"
done

marker=.tidewick-demo-prefix
started=$(date +%s)

# --- a fresh, empty destination -----------------------------------------------------------
# shellcheck source=tools/wine-env.sh
. "$repo/tools/wine-env.sh"
use_wine_prefix "$dest"
dest=$WINEPREFIX
if [ -e "$dest" ]; then
    [ -d "$dest" ] || die "$dest exists and is not a folder"
    if [ -n "$(ls -A "$dest")" ]; then
        [ -f "$dest/$marker" ] || die "$dest is not empty and is no demo prefix; refusing to touch it"
        echo "build-demo-prefix: replacing the old demo prefix in $dest"
        stop_wineserver "$dest"
        wineserver -w 2>/dev/null || true
        rm -rf "$dest"
    fi
fi
mkdir -p "$dest"

work=$(mktemp -d /tmp/tidewick-demo.XXXXXX)
# On any failure, stop this prefix's server (it is ours alone) so nothing keeps running.
cleanup() {
    local rc=$?
    rm -rf "$work"
    if [ $rc -ne 0 ]; then
        stop_wineserver "$dest"
        echo "build-demo-prefix: FAILED (the prefix in $dest is incomplete)" >&2
    fi
}
trap cleanup EXIT
trap 'echo "build-demo-prefix: command failed at line $LINENO: $BASH_COMMAND" >&2' ERR

# --- the prefix ---------------------------------------------------------------------------
step() { echo "build-demo-prefix: $*"; }

step "creating the prefix in $dest"
wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; die "wineboot -i failed"; }
winecfg /v win10 >/dev/null 2>&1 || die "winecfg /v win10 failed"
# Written early so that a failed build can be replaced by the next run.
echo "demo prefix built by tools/demo-prefix/build-demo-prefix.sh" >"$dest/$marker"

# Windows path of a Linux file: Wine maps / to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Writes a payload of KIB KiB of deterministic text plus a readme into folder DIR.
make_payload() {
    local dir=$1 name=$2 version=$3 kib=$4
    mkdir -p "$dir"
    printf '%s %s\r\nA demo program of the Tidewick demo prefix.\r\n' "$name" "$version" >"$dir/readme.txt"
    head -c $((kib * 1024)) < <(yes "$name $version demo data") >"$dir/app.dat"
}

# --- NSIS programs: compile all installers (two at a time), then install one by one --------
mapfile -t programs < <(grep -v '^#' "$here/programs.txt" | grep -v '^[[:space:]]*$')
installers=()
orphans=()
n=0
for line in "${programs[@]}"; do
    IFS='|' read -r name publisher version key dirname scope view options kib <<<"$line"
    n=$((n + 1))
    payload=$work/payload-$n
    make_payload "$payload" "$name" "$version" "$kib"
    defs=(-DNAME="$name" -DPUBLISHER="$publisher" -DVERSION="$version" -DKEY="$key"
          -DDIRNAME="$dirname" -DSCOPE="$scope" -DVIEW="$view" -DPAYLOAD="$payload"
          -DOUTFILE="$work/setup-$n.exe")
    for opt in $options; do
        case $opt in
            quiet) defs+=(-DQUIET) ;;
            size=*) defs+=(-DSIZE="${opt#size=}") ;;
            date=*) defs+=(-DINSTALLDATE="${opt#date=}") ;;
            nolocation) defs+=(-DNOLOCATION) ;;
            unquoted) defs+=(-DUNQUOTED) ;;
            inno=*)
                ini=$here/inno/${opt#inno=}
                [ -f "$ini" ] || die "missing $ini"
                cp "$bin_dir/unins000.exe" "$payload/unins000.exe"
                cp "$ini" "$payload/unins000.ini"
                defs+=(-DINNO -DLOGDIR='C:\ProgramData\TidewickDemo')
                ;;
            orphan) orphans+=("$scope|$view|$dirname") ;;
            leaves) defs+=(-DLEAVES) ;;
            *) die "programs.txt: unknown option '$opt' for $name" ;;
        esac
    done
    printf '%s\0' "${defs[@]}" >"$work/defs-$n"
    installers+=("$n|$name|$view")
done

step "compiling ${#installers[@]} NSIS installers"
compile() {
    local n=$1 work=$2 script=$3
    local defs=()
    mapfile -d '' -t defs <"$work/defs-$n"
    makensis -V1 "${defs[@]}" "$script" >"$work/makensis-$n.log" 2>&1 ||
        { cat "$work/makensis-$n.log" >&2; echo "makensis failed for installer $n" >&2; return 1; }
}
export -f compile
printf '%s\n' "${installers[@]%%|*}" |
    xargs -P 2 -I{} bash -c 'compile "$1" "$2" "$3"' _ {} "$work" "$here/demo-app.nsi" ||
    die "compiling the NSIS installers failed"

for entry in "${installers[@]}"; do
    IFS='|' read -r n name view <<<"$entry"
    step "installing $name ($view-bit view)"
    wine "$work/setup-$n.exe" /S || die "the installer of $name failed (exit $?)"
done

# --- MSI packages -----------------------------------------------------------------------
msi_payload=$work/msi
for wxs in "$here"/msi/*.wxs; do
    base=$(basename "$wxs" .wxs)
    rm -rf "$msi_payload" && mkdir -p "$msi_payload"
    make_payload "$msi_payload" "$base" "msi" 64
    cp "$wxs" "$msi_payload/"
    (cd "$msi_payload" && wixl -a x64 -o "$work/$base.msi" "$base.wxs") >"$work/wixl.log" 2>&1 ||
        { cat "$work/wixl.log" >&2; die "wixl failed for $base"; }
    step "installing $base.msi with msiexec"
    wine msiexec /i "$(winpath "$work/$base.msi")" /qn /norestart || die "msiexec /i $base.msi failed (exit $?)"
done

# --- registry-only entries and the orphan --------------------------------------------------
step "importing registry-only.reg"
cp "$here/registry-only.reg" "$work/registry-only.reg"
wine reg import "$(winpath "$work/registry-only.reg")" >/dev/null 2>&1 || die "reg import failed"

# --- the program whose uninstaller asks in a window ---------------------------------------
ask_dir="$dest/drive_c/Program Files/Wrenfield Survey Kit"
mkdir -p "$ask_dir"
cp "$bin_dir/ask-uninstall.exe" "$ask_dir/ask-uninstall.exe"
printf 'Wrenfield Survey Kit 1.1\r\nA demo program of the Tidewick demo prefix.\r\n' >"$ask_dir/readme.txt"
# Its uninstall command, written as a .reg file (every backslash and quote escaped).
python3 - "$work/ask.reg" <<'PY'
import sys
key = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\WrenfieldSurveyKit"
folder = r"C:\Program Files\Wrenfield Survey Kit"
command = f'"{folder}\\ask-uninstall.exe" --key HKLM\\{key} --title "Wrenfield Survey Kit Uninstall"'
esc = lambda text: text.replace("\\", "\\\\").replace('"', '\\"')
lines = ["Windows Registry Editor Version 5.00", "", f"[HKEY_LOCAL_MACHINE\\{key}]",
         '"DisplayName"="Wrenfield Survey Kit"', '"Publisher"="Wrenfield Field Tools"',
         '"DisplayVersion"="1.1"', '"EstimatedSize"=dword:00000040',
         f'"InstallLocation"="{esc(folder)}"', f'"UninstallString"="{esc(command)}"', ""]
open(sys.argv[1], "w", newline="\r\n").write("\n".join(lines))
PY
step "registering Wrenfield Survey Kit (its uninstaller asks in a window)"
wine reg import "$(winpath "$work/ask.reg")" >/dev/null 2>&1 || die "reg import of ask.reg failed"

user_dir=$(cd "$dest/drive_c/users" && ls -d */ | grep -vx 'Public/' | head -n 1)
user_dir=${user_dir%/}
for o in "${orphans[@]}"; do
    IFS='|' read -r scope view dirname <<<"$o"
    if [ "$scope" = user ]; then
        folder="$dest/drive_c/users/$user_dir/AppData/Local/Programs/$dirname"
    elif [ "$view" = 32 ]; then
        folder="$dest/drive_c/Program Files (x86)/$dirname"
    else
        folder="$dest/drive_c/Program Files/$dirname"
    fi
    [ -f "$folder/uninstall.exe" ] || die "expected $folder/uninstall.exe"
    rm -f "$folder/uninstall.exe"
    step "deleted the uninstaller of $dirname (orphaned entry)"
done

# --- check and summary -----------------------------------------------------------------
uninstall='Microsoft\Windows\CurrentVersion\Uninstall'
declare -A hive_key=(
    [HKLM]="HKLM\\Software\\$uninstall"
    [HKLM-WOW64]="HKLM\\Software\\WOW6432Node\\$uninstall"
    [HKCU]="HKCU\\Software\\$uninstall"
    [HKCU-WOW64]="HKCU\\Software\\WOW6432Node\\$uninstall"
)
summary=$work/summary
: >"$summary"
for hive in HKLM HKLM-WOW64 HKCU HKCU-WOW64; do
    wine reg query "${hive_key[$hive]}" /s 2>/dev/null | tr -d '\r' |
        awk -v hive="$hive" '
            /^HKEY_/ { n = split($0, parts, "\\"); key = parts[n]; next }
            /^    DisplayName +REG_/ { sub(/^    DisplayName +REG_[A-Z_]+ +/, ""); printf "  %-11s %-45s %s\n", hive, key, $0 }
        ' >>"$summary" || true
done
# Every NSIS program, both MSI packages and the registry entries must be there.
expect_keys=()
for line in "${programs[@]}"; do
    IFS='|' read -r _ _ _ key _ <<<"$line"
    expect_keys+=("$key")
done
expect_keys+=('{6F2C7E91-3B5A-4D8E-9C41-2A7B5D0E8F13}' '{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}'
              LatticePrintHelper KB5005565 '{3B7E1C52-9A4D-4F0B-8C26-D15E7A90B4F8}' PinwheelDeskTimer
              WrenfieldSurveyKit)
for key in "${expect_keys[@]}"; do
    grep -qF " $key " "$summary" || die "no Uninstall entry $key after the installs"
done

step "waiting for the prefix's wineserver to save the registry"
wineserver -w

echo
echo "Demo prefix ready: $dest  ($(wc -l <"$summary") Uninstall entries," \
    "$(($(date +%s) - started)) s)"
cat "$summary"
