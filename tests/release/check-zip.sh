#!/usr/bin/env bash
# The portable zip: exactly Kestrana.exe, Kestrana.com and Kestrana.txt, side
# by side; the program a 64-bit Windows program with windows and no console,
# its console twin a 64-bit console program, both importing nothing but the
# DLLs that every Windows has (so they run with no DLL beside them); the
# program's version resource names it Kestrana.exe; the text readable in
# Notepad.
#
#   check-zip.sh <Kestrana-x.y-win64.zip> <objdump for PE files>
set -euo pipefail
# A command that ends the check says so: which line, which command, which
# status (set -e alone would end it without a word).
trap 'status=$?; echo "FAIL: line $LINENO: \"$BASH_COMMAND\" ended with exit status $status" >&2' ERR
zip=${1:?usage: check-zip.sh <zip> <objdump>}
objdump=${2:?usage: check-zip.sh <zip> <objdump>}

# Windows' own DLLs; anything else (libstdc++-6.dll, libwinpthread-1.dll,
# libgcc_s_seh-1.dll, a Qt DLL) would have to ship beside the program.
system_dlls=(advapi32.dll comctl32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll
    ntdll.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll
    winmm.dll ws2_32.dll wsock32.dll)

failures=0
die() {
    echo "FAIL: $*"
    exit 1
}
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

entries=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[[ $entries == "Kestrana.com Kestrana.exe Kestrana.txt " ]] || die "the zip holds: $entries"
unzip -q "$zip" -d "$work"

# check_program <file> <subsystem number> <what that subsystem means>
check_program() {
    local headers imports dll
    headers=$("$objdump" -p "$work/$1")
    grep -q 'file format pei-x86-64' <<<"$headers" || fail "$1 is not a 64-bit program"
    grep -Eq "^Subsystem[[:space:]]+0+$2[[:space:]]" <<<"$headers" || fail "$1 is not $3"
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]')
    [[ -n $imports ]] || fail "no imports found in $1"
    for dll in $imports; do
        [[ " ${system_dlls[*]} " == *" $dll "* ]] || fail "$1 imports $dll, which is not a system DLL"
    done
    echo "$1 ($(stat -c %s "$work/$1") bytes) imports: ${imports//$'\n'/ }"
}
check_program Kestrana.exe 2 "a program of the Windows GUI subsystem (it would open a console)"
# a prompt waits for a console program, and takes Kestrana.com for "Kestrana"
check_program Kestrana.com 3 "a program of the console subsystem (a prompt would not wait for it)"

# The version resource names the file it ships as: a String entry of the
# resource is the key in UTF-16, its end, padding to 32 bits, the value.
original=$(python3 - "$work/Kestrana.exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
key = "OriginalFilename\0".encode("utf-16-le")
at = data.find(key)
if at < 0:
    sys.exit(0)
at += len(key)
at += -at % 4
end = at
while data[end:end + 2] != b"\0\0":
    end += 2
print(data[at:end].decode("utf-16-le"))
PY
)
[[ $original == Kestrana.exe ]] || fail "the version resource's OriginalFilename is '$original', not Kestrana.exe"

text="$work/Kestrana.txt"
grep -q 'Kestrana\.ini' "$text" || fail "Kestrana.txt does not say where the mappings are kept"
lines=$(wc -l <"$text")
if ((lines == 0 || $(grep -c $'\r$' "$text") != lines)) || [[ $(tail -c 1 "$text") != "" ]]; then
    fail "Kestrana.txt has lines that do not end with CR LF"
fi

((failures == 0)) || exit 1
echo "the zip holds Kestrana.exe, Kestrana.com and Kestrana.txt; the programs import only system DLLs"
