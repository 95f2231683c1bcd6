#!/usr/bin/env bash
# Usage: check_so_exports.sh NM LIBRARY
# Passes when the library's dynamic symbol table defines the 17 driver functions and nothing else.
set -euo pipefail
nm_tool=$1
library=$2

expected=$(sort <<'NAMES'
T OutSideRegister
T VARNOK_SETBDR
T GetDvcInfo
T SET_Beep
T SET_LED
T RF_OPEN
T RF_OFF
T Slot_PowerON
T Slot_PowerOFF
T Active_ICCard
T Send_APDU
T M1_AuthKey
T M1_ReadBlock
T M1_WriteBlock
T M1_SetValue
T M1_ReadValue
T M1_OperValue
NAMES
)
# "address type name" -> "type name"
actual=$("$nm_tool" -D --defined-only "$library" | awk '{ print $(NF-1), $NF }' | sort)

if [ "$actual" != "$expected" ]; then
    echo "exports of $library differ from the 17 driver functions (< expected, > actual):"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "$library exports exactly the 17 driver functions"
