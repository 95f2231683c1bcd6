#!/usr/bin/env bash
# Usage: check_so_no_init.sh READELF NM LIBRARY
# Passes when loading and unloading the library runs no code of its own and loads no library
# but the C library: its initialiser table holds only the toolchain's one entry (frame_dummy),
# it registers no destructor and guards no function-local static (no __cxa_atexit, atexit or
# __cxa_guard_acquire), and it needs libc alone (no C++ runtime with initialisers of its own).
set -euo pipefail
readelf_tool=$1
nm_tool=$2
library=$3

sections=$("$readelf_tool" -W -S "$library")
init_hex=$(awk '$2 == ".init_array" { print $6 }' <<<"$sections")
init_size=$((16#${init_hex:-0}))
pointer_size=$(awk '/Class:/ { print ($2 == "ELF64") ? 8 : 4 }' <<<"$("$readelf_tool" -h "$library")")
failed=0
if [ "$init_size" -gt "$pointer_size" ]; then
    echo "$library: .init_array holds $((init_size / pointer_size)) entries (the toolchain's one expected)"
    failed=1
fi
imports=$("$nm_tool" -D --undefined-only "$library")
for name in __cxa_atexit atexit __cxa_guard_acquire; do
    if grep -qw "$name" <<<"$imports"; then
        echo "$library: imports $name"
        failed=1
    fi
done
needed=$("$readelf_tool" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for name in $needed; do
    case $name in
        libc.so.*) ;;
        *)
            echo "$library: needs $name"
            failed=1
            ;;
    esac
done
if [ "$failed" != 0 ]; then
    exit 1
fi
echo "$library: no code of its own runs at load or unload"
