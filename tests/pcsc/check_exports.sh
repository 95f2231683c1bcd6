#!/bin/sh
# The driver exports the ten IFDH functions of API v3 and nothing else.
# check_exports.sh NM LIBRARY
set -eu
expected="IFDHCloseChannel
IFDHControl
IFDHCreateChannel
IFDHCreateChannelByName
IFDHGetCapabilities
IFDHICCPresence
IFDHPowerICC
IFDHSetCapabilities
IFDHSetProtocolParameters
IFDHTransmitToICC"
actual=$("$1" -D --defined-only "$2" | awk '{ print $3 }' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exports of $2:"
    echo "$actual"
    echo "expected:"
    echo "$expected"
    exit 1
fi
echo "$2 exports the ten IFDH functions"
