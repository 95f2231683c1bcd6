#!/usr/bin/env bash
# Usage: check_dll_exports.sh OBJDUMP DLL
# Passes when the DLL exports exactly the 17 driver functions, undecorated, at ordinals 1-17 in
# the order of the command table, and imports nothing but system DLLs.
set -euo pipefail
objdump_tool=$1
dll=$2

expected=$(cat <<'NAMES'
1 OutSideRegister
2 VARNOK_SETBDR
3 GetDvcInfo
4 SET_Beep
5 SET_LED
6 RF_OPEN
7 RF_OFF
8 Slot_PowerON
9 Slot_PowerOFF
10 Active_ICCard
11 Send_APDU
12 M1_AuthKey
13 M1_ReadBlock
14 M1_WriteBlock
15 M1_SetValue
16 M1_ReadValue
17 M1_OperValue
NAMES
)

dump=$("$objdump_tool" -p "$dll")
failed=0
fail() { echo "FAILED: $*"; failed=1; }

base=$(awk '/^Ordinal Base/ { print $3 }' <<<"$dump")
[ "$base" = 1 ] || fail "ordinal base is '$base', not 1"

# "Number in:" gives both table sizes in hex.
address_hex=$(awk '/^\tExport Address Table[ \t]+[0-9a-fA-F]+$/ { print $NF; exit }' <<<"$dump")
name_hex=$(awk '/^\t\[Name Pointer\/Ordinal\] Table/ { print $NF; exit }' <<<"$dump")
address_count=$((16#${address_hex:-0}))
name_count=$((16#${name_hex:-0}))
[ "$address_count" = 17 ] || fail "$address_count entries in the export address table, not 17"
[ "$name_count" = 17 ] || fail "$name_count exported names, not 17"

# "[Ordinal/Name Pointer] Table" lists "[index] name", index = ordinal - base.
actual=$(awk -v base="${base:-1}" '
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && /^$/ { exit }
    table { gsub(/[][]/, " "); print $1 + base, $2 }' <<<"$dump" | sort -n)
if [ "$actual" != "$expected" ]; then
    fail "exported ordinals and names differ (< expected, > actual):"
    diff <(echo "$expected") <(echo "$actual") || true
fi

# Imports: the system's kernel and C runtime only.
while read -r imported; do
    case "${imported,,}" in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) fail "imports $imported" ;;
    esac
done < <(sed -n 's/^\tDLL Name: //p' <<<"$dump")

[ "$failed" = 0 ] || exit 1
echo "$dll: ordinals 1-17 carry the 17 names, nothing else exported; imports: $(sed -n 's/^\tDLL Name: //p' <<<"$dump" | paste -sd ' ')"
