#!/usr/bin/env bash
# Fails unless both Windows executables load no DLL but the system's own, and each has the
# subsystem it must have.
#
#   check-imports.sh [BIN_DIR]     checks BIN_DIR/tidewick.exe and tidewick-cmd.exe
#                                  (default build/windows/bin)
#   check-imports.sh --self-test   shows that a foreign DLL and a wrong subsystem are caught
#
# Tidewick runs as administrator. A DLL that is not part of Windows would be looked for beside
# the executable and along the search path, where it may not be what we built with, so every
# other library is linked in statically. The list below is the DLLs Windows itself provides
# that the programs need; add one only when it ships with every supported Windows. The API set
# names (api-ms-win-*) are the system's too.
#
# tidewick.exe is a Windows GUI program (subsystem 2: no console window at start) and
# tidewick-cmd.exe a console program (subsystem 3: its output goes to the console).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

SYSTEM_DLLS=(
    kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
    ws2_32.dll bcrypt.dll winhttp.dll crypt32.dll comctl32.dll shlwapi.dll msvcrt.dll
    userenv.dll
)

is_system_dll() {
    local dll=${1,,} known
    [[ $dll == api-ms-win-* ]] && return 0
    for known in "${SYSTEM_DLLS[@]}"; do
        [ "$dll" = "$known" ] && return 0
    done
    return 1
}

# check EXE SUBSYSTEM_NUMBER SUBSYSTEM_NAME: prints one line per fault, returns 1 on any.
check() {
    local exe=$1 want=$2 want_name=$3 dump dll subsystem faults=0
    if [ ! -f "$exe" ]; then
        echo "check-imports: FAIL $exe does not exist (build the windows preset first)"
        return 1
    fi
    if ! dump=$("$objdump" -p "$exe" 2>&1); then
        echo "check-imports: FAIL $objdump cannot read $exe: $dump"
        return 1
    fi
    # Imported and delay-loaded DLLs alike.
    while read -r dll; do
        [ -n "$dll" ] || continue
        if ! is_system_dll "$dll"; then
            echo "check-imports: FAIL $(basename "$exe") imports $dll, which is not a system DLL" \
                 "(link its library statically)"
            faults=1
        fi
    done < <(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$dump")
    subsystem=$(sed -n 's/^Subsystem[[:space:]]*\([0-9a-fA-F]*\).*/\1/p' <<<"$dump" | head -n 1)
    if [ -z "$subsystem" ]; then
        echo "check-imports: FAIL $(basename "$exe") has no subsystem in its header"
        faults=1
    elif [ $((16#$subsystem)) -ne "$want" ]; then
        echo "check-imports: FAIL $(basename "$exe") has subsystem $((16#$subsystem))," \
             "not $want ($want_name)"
        faults=1
    fi
    return $faults
}

check_programs() {
    local bin=$1 status=0
    check "$bin/tidewick.exe" 2 "Windows GUI" || status=1
    check "$bin/tidewick-cmd.exe" 3 "console" || status=1
    if [ $status -eq 0 ]; then
        echo "check-imports: tidewick.exe and tidewick-cmd.exe import system DLLs only and have" \
             "their subsystems"
    fi
    return $status
}

# Builds two tiny programs, one importing zlib1.dll and built for the console where a GUI
# program is wanted, and expects both faults to be named.
self_test() {
    command -v x86_64-w64-mingw32-gcc >/dev/null || { echo "self-test: no MinGW compiler"; return 1; }
    local tmp out
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    printf '#include <zlib.h>\nint main(void) { return (int)zlibVersion()[0]; }\n' >"$tmp/z.c"
    printf 'int main(void) { return 0; }\n' >"$tmp/plain.c"
    x86_64-w64-mingw32-gcc -o "$tmp/tidewick.exe" "$tmp/z.c" -lz  # the import library
    x86_64-w64-mingw32-gcc -mwindows -o "$tmp/tidewick-cmd.exe" "$tmp/plain.c"
    if out=$(check_programs "$tmp"); then
        echo "self-test: the faults were not caught"
        return 1
    fi
    grep -q "tidewick.exe imports zlib1.dll" <<<"$out" || { echo "self-test: zlib1.dll not named: $out"; return 1; }
    grep -q "tidewick.exe has subsystem 3, not 2" <<<"$out" || { echo "self-test: GUI subsystem not checked: $out"; return 1; }
    grep -q "tidewick-cmd.exe has subsystem 2, not 3" <<<"$out" || { echo "self-test: console subsystem not checked: $out"; return 1; }
    x86_64-w64-mingw32-gcc -mwindows -o "$tmp/tidewick.exe" "$tmp/plain.c"
    x86_64-w64-mingw32-gcc -o "$tmp/tidewick-cmd.exe" "$tmp/plain.c"
    out=$(check_programs "$tmp") || { echo "self-test: clean programs refused: $out"; return 1; }
    echo "check-imports self-test: foreign DLL and both subsystems caught, clean programs pass"
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
else
    check_programs "${1:-$repo/build/windows/bin}"
fi
