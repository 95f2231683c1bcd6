#!/usr/bin/env bash
# Makes the Windows kit from the MinGW cross builds, lists it and checks what is in it:
#
#   varnok-drive-<version>-windows.zip
#     VARNOK Test.exe, VARNOK Drive.dll, libvarnok_drive.dll.a, varnok_drive.def, varnok_drive.h,
#     README.txt
#     x64/VARNOK Test.exe, x64/VARNOK Drive.dll
#
# The DLLs lose their debug information on the way in, the programs their symbols too (the
# build's own keep them). From the unpacked zip: both DLLs export exactly the 17 names at ordinals
# 1-17 and import only system DLLs (wintest/check_dll_exports.sh), a 32-bit host built from the
# kit's header and import library resolves every call to a stdcall symbol
# (wintest/check_i686_link.sh), and both programs are GUI programs of their machine that import
# only system DLLs and carry their resources (wintest/check_exe.sh).
#
# Usage: packaging/make-windows-kit.sh [i686 build] [x86_64 build] [output folder]
#   defaults: build-win, build-win64 (configured here with the MinGW toolchain files when they do
#   not exist yet) and build-kit; only the varnok_drive and varnok_test_exe targets are built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build32=$(realpath -m "${1:-$top/build-win}")
build64=$(realpath -m "${2:-$top/build-win64}")
out=$(realpath -m "${3:-$top/build-kit}")

for pair in "$build32:mingw-i686" "$build64:mingw-x86_64"; do
    dir=${pair%%:*}
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/${pair##*:}.cmake"
    fi
    cmake --build "$dir" --target varnok_drive varnok_test_exe
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build32/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build32/CMakeCache.txt" >&2; exit 1; }
name="varnok-drive-$version-windows"
zip_file="$out/$name.zip"

work=$(mktemp -d /tmp/varnok-kit.XXXXXX)
trap 'rm -rf "$work"' EXIT
kit="$work/$name"
mkdir -p "$kit/x64"
i686-w64-mingw32-strip --strip-debug -o "$kit/VARNOK Drive.dll" "$build32/driver/VARNOK Drive.dll"
cp "$build32/driver/libvarnok_drive.dll.a" "$kit/"
cp "$top/driver/include/varnok_drive.def" "$top/driver/include/varnok_drive.h" "$kit/"
x86_64-w64-mingw32-strip --strip-debug -o "$kit/x64/VARNOK Drive.dll" \
    "$build64/driver/VARNOK Drive.dll"
i686-w64-mingw32-strip --strip-all -o "$kit/VARNOK Test.exe" "$build32/testtool/VARNOK Test.exe"
x86_64-w64-mingw32-strip --strip-all -o "$kit/x64/VARNOK Test.exe" \
    "$build64/testtool/VARNOK Test.exe"
# Windows line ends, so that Notepad shows the text as written.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$top/packaging/windows/README.txt" >"$kit/README.txt"

mkdir -p "$out"
rm -f "$zip_file"
(cd "$work" && TZ=UTC zip -q -X -r "$zip_file" "$name")
echo "$zip_file:"
unzip -l "$zip_file"

# The checks read the kit as a user gets it: unpacked from the zip.
unpacked="$work/unpacked"
mkdir "$unpacked"
unzip -q "$zip_file" -d "$unpacked"
got="$unpacked/$name"
expected_files=$(printf '%s\n' "README.txt" "VARNOK Drive.dll" "VARNOK Test.exe" \
    "libvarnok_drive.dll.a" "varnok_drive.def" "varnok_drive.h" "x64/VARNOK Drive.dll" \
    "x64/VARNOK Test.exe" | sort)
actual_files=$(cd "$got" && find . -type f | sed 's|^\./||' | sort)
if [ "$actual_files" != "$expected_files" ]; then
    echo "FAILED: the kit's files differ (< expected, > actual):"
    diff <(echo "$expected_files") <(echo "$actual_files") || true
    exit 1
fi
file "$got/VARNOK Drive.dll" | grep -q 'PE32 executable (DLL).*Intel 80386' ||
    { echo "FAILED: VARNOK Drive.dll is no 32-bit DLL: $(file -b "$got/VARNOK Drive.dll")"; exit 1; }
file "$got/x64/VARNOK Drive.dll" | grep -q 'PE32+ executable (DLL).*x86-64' ||
    { echo "FAILED: x64/VARNOK Drive.dll is no 64-bit DLL: $(file -b "$got/x64/VARNOK Drive.dll")"; exit 1; }
"$top/wintest/check_dll_exports.sh" i686-w64-mingw32-objdump "$got/VARNOK Drive.dll"
"$top/wintest/check_dll_exports.sh" x86_64-w64-mingw32-objdump "$got/x64/VARNOK Drive.dll"
i686-w64-mingw32-gcc -I"$got" -o "$work/link_host.exe" "$top/wintest/link_host_i686.c" \
    "$got/libvarnok_drive.dll.a" -Wl,--disable-stdcall-fixup -static-libgcc
"$top/wintest/check_i686_link.sh" i686-w64-mingw32-objdump i686-w64-mingw32-gcc "$got" \
    "$got/libvarnok_drive.dll.a" "$work/link_host.exe"
"$top/wintest/check_exe.sh" i686-w64-mingw32-objdump i686-w64-mingw32-windres \
    "$got/VARNOK Test.exe" i686
"$top/wintest/check_exe.sh" x86_64-w64-mingw32-objdump x86_64-w64-mingw32-windres \
    "$got/x64/VARNOK Test.exe" x86_64
echo "kit checked: $zip_file"
