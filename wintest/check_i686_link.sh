#!/usr/bin/env bash
# Usage: check_i686_link.sh OBJDUMP CC INCLUDE_DIR IMPORT_LIBRARY HOST_EXE
# Checks the 32-bit link proof:
#  - the host built from the public header imports the 17 undecorated names from
#    "VARNOK Drive.dll" (the import library maps each _Name@N to the DLL's export);
#  - the link without stdcall fix-ups really is strict: declarations with the wrong convention or
#    argument width do not link, the right one does.
set -euo pipefail
objdump_tool=$1
cc=$2
include_dir=$3
import_library=$4
host=$5

expected=$(sort <<'NAMES'
OutSideRegister
VARNOK_SETBDR
GetDvcInfo
SET_Beep
SET_LED
RF_OPEN
RF_OFF
Slot_PowerON
Slot_PowerOFF
Active_ICCard
Send_APDU
M1_AuthKey
M1_ReadBlock
M1_WriteBlock
M1_SetValue
M1_ReadValue
M1_OperValue
NAMES
)
# The dump is read whole before it is filtered: an awk that stops reading at the end of the table
# would leave objdump writing into a closed pipe, and SIGPIPE would fail this script under pipefail.
dump=$("$objdump_tool" -p "$host")
imported=$(awk '
    /^\tDLL Name: VARNOK Drive\.dll$/ { table = 1; getline; next }
    table && /^$/ { exit }
    table { print $NF }' <<<"$dump" | sort)
if [ "$imported" != "$expected" ]; then
    echo "FAILED: $host imports from VARNOK Drive.dll differ (< expected, > actual):"
    diff <(echo "$expected") <(echo "$imported") || true
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
try_link() {  # try_link NAME DECLARATION CALL
    printf '#include <stdint.h>\n%s\nint main(void) { return %s; }\n' "$2" "$3" >"$work/$1.c"
    "$cc" -I"$include_dir" -o "$work/$1.exe" "$work/$1.c" "$import_library" \
        -Wl,--disable-stdcall-fixup >"$work/$1.log" 2>&1
}
if ! try_link right 'uint8_t __stdcall M1_OperValue(uint8_t, uint8_t, int32_t, uint8_t);' \
        'M1_OperValue(0xC1, 5, 1, 5)'; then
    echo "FAILED: the right stdcall declaration did not link:"; cat "$work/right.log"; exit 1
fi
if try_link cdecl 'uint8_t __cdecl RF_OPEN(void);' 'RF_OPEN()'; then
    echo "FAILED: a cdecl declaration of RF_OPEN linked"; exit 1
fi
if try_link width 'uint8_t __stdcall SET_Beep(uint32_t, uint32_t, uint8_t);' 'SET_Beep(1, 2, 3)'; then
    echo "FAILED: SET_Beep with 12 bytes of arguments linked"; exit 1
fi
echo "$host imports the 17 names; the link rejects a wrong convention (_RF_OPEN) and width (_SET_Beep@12)"
