#!/usr/bin/env bash
# Usage: check_exe.sh OBJDUMP WINDRES EXE i686|x86_64
# Passes when EXE is VARNOK Test.exe as a bare Windows runs it: a GUI program of the given
# machine that imports nothing but system DLLs (the C and C++ run-times linked in, no MinGW DLL),
# with its resources: dialogs 102 and 100, string 101 (the About item), icon 128, bitmap 131.
set -euo pipefail
objdump_tool=$1
windres_tool=$2
exe=$3
machine=$4

failed=0
fail() { echo "FAILED: $exe: $*"; failed=1; }

case "$machine" in
    i686) kind='PE32 executable (GUI) Intel 80386' ;;
    x86_64) kind='PE32+ executable (GUI) x86-64' ;;
    *) echo "usage: check_exe.sh OBJDUMP WINDRES EXE i686|x86_64" >&2; exit 2 ;;
esac
file -b "$exe" | grep -q "^$kind" || fail "is no $kind program: $(file -b "$exe")"

# DLLs every Windows has; anything else (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll)
# would have to be shipped beside the program.
system_dlls='^(kernel32|user32|gdi32|gdiplus|comctl32|comdlg32|shell32|ole32|advapi32|msvcrt)\.dll$'
while read -r dll; do
    lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
    [[ "$lower" =~ $system_dlls ]] || fail "imports $dll, which is no system DLL"
done < <("$objdump_tool" -p "$exe" | awk '/DLL Name:/ { print $3 }')

resources=$("$windres_tool" -i "$exe" -O rc)
for dialog in 100 102; do
    grep -q "^$dialog DIALOGEX " <<<"$resources" || fail "has no dialog $dialog"
done
# String 101 is in block 7 of the string table (ids 96-111); its text begins 关于 VARNOK Test.
grep -A3 'Type: stringtable' <<<"$resources" | grep -q 'Name: 7\.' ||
    fail "has no string table block of string 101"
grep -q '101, L"\\x5173\\x4e8e VARNOK Test(&A)\.\.\."' <<<"$resources" ||
    fail "has no string 101 \"关于 VARNOK Test(&A)...\""
grep -A3 'Type: group icon' <<<"$resources" | grep -q 'Name: 128\.' || fail "has no icon 128"
grep -A3 'Type: bitmap' <<<"$resources" | grep -q 'Name: 131\.' || fail "has no bitmap 131"

if [ "$failed" != 0 ]; then
    exit 1
fi
echo "$exe: $kind, system DLLs only, dialogs 100 and 102, string 101, icon 128, bitmap 131"
