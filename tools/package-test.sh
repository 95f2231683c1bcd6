#!/usr/bin/env bash
# Builds the Debian package, installs it with apt, uses what it installed from outside the source
# tree, and removes it again:
#   - cpack makes varnok_<version>_<architecture>.deb from a build configured for /usr, with
#     every program, library and file a user looks for;
#   - apt installs it (with its dependencies);
#   - the driver library: SONAME, exactly the 17 exports, pkg-config; the consumer project of
#     tests/packaging built with find_package(VarnokDrive) and with pkg-config, and run; the
#     installed example host built the same way and run against the installed emulator;
#   - varnok against the installed emulator;
#   - the PC/SC driver named by the installed reader.conf example, in a private pcscd against the
#     installed emulator (the reader tests of tests/pcsc);
#   - the desktop entry validates, and its command starts the bench program (under Xvfb, with the
#     emulator as COM1, until it has saved a screenshot);
#   - the icons have the sizes their folders say; the man pages format without warnings;
#   - apt removes the package, and none of its files and folders remain.
# Needs root or sudo for apt. Usage: tools/package-test.sh [build directory, default build-package]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-package}")
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

work=$(mktemp -d /tmp/varnok-package-test.XXXXXX)
sim_pid=""
installed=0
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    if [ "$installed" = 1 ]; then
        echo "removing the package after a failure"
        DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove --purge -y -qq varnok || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
step() { printf '\n-- %s\n' "$*"; }

step "build and package"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages")
mapfile -t debs < <(find "$build/packages" -maxdepth 1 -name 'varnok_*.deb')
[ ${#debs[@]} = 1 ] || { echo "FAILED: expected one varnok_*.deb in $build/packages, found ${#debs[@]}"; exit 1; }
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
architecture=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "varnok_${version}_${architecture}.deb" ] ||
    fail "package file $(basename "$deb") is not varnok_${version}_${architecture}.deb"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
# "mode owner size date time ./path[ -> target]" -> "/path"
contents=$(dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}\.//; s/ -> .*$//')
echo "$contents"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for path in /usr/bin/varnok /usr/bin/varnok-sim /usr/bin/varnok-test \
    "/usr/lib/$multiarch/libvarnok_drive.so.1.0.0" "/usr/lib/$multiarch/varnok/libvarnok_uart.so" \
    "/usr/lib/$multiarch/pkgconfig/varnok-drive.pc" \
    "/usr/lib/$multiarch/cmake/VarnokDrive/VarnokDriveConfig.cmake" /usr/include/varnok_drive.h \
    /usr/lib/pcsc/drivers/serial/libifdvarnok.so /usr/share/varnok/reader.conf.d/varnok.conf \
    /usr/share/applications/varnok-test.desktop /usr/share/man/man1/varnok.1.gz \
    /usr/share/doc/varnok/copyright "/usr/share/doc/varnok/examples/VARNOK Test.ini"; do
    grep -qxF "$path" <<<"$contents" || fail "the package has no $path"
done

# Copied out of the source tree, so that apt reads it as _apt and nothing below refers back.
cp "$deb" "$work/"
deb="$work/$(basename "$deb")"
chmod 644 "$deb"
chmod 755 "$work"

step "install with apt"
if dpkg-query -W -f='${Status}' varnok 2>/dev/null | grep -q 'install ok installed'; then
    echo "an older varnok package is installed: removing it first"
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove --purge -y -qq -o Dpkg::Use-Pty=0 varnok
fi
installed=1
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq -o Dpkg::Use-Pty=0 "$deb"
mapfile -t package_paths < <(dpkg -L varnok)

cd "$work"  # nothing below runs from the source or build tree
libdir=/usr/lib/$multiarch

step "the driver library"
library=$(readlink -f "$libdir/libvarnok_drive.so")
[ "$library" = "$libdir/libvarnok_drive.so.1.0.0" ] ||
    fail "libvarnok_drive.so leads to $library, not libvarnok_drive.so.1.0.0"
[ "$(readlink "$libdir/libvarnok_drive.so.1")" = libvarnok_drive.so.1.0.0 ] ||
    fail "libvarnok_drive.so.1 is no link to libvarnok_drive.so.1.0.0"
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libvarnok_drive.so.1 ] || fail "SONAME is '$soname', not libvarnok_drive.so.1"
"$top/tests/driver/check_so_exports.sh" nm "$library" || fail "exports of the installed library"
[ "$(pkg-config --modversion varnok-drive)" = 1.0.0 ] ||
    fail "pkg-config gives version '$(pkg-config --modversion varnok-drive)', not 1.0.0"
echo "pkg-config: $(pkg-config --cflags --libs varnok-drive)"

# The installed emulator, with a version text of its own, so that an answer can only come from it.
link="$work/com1"
sim_text="PACKAGE-TEST $$"
varnok-sim --link "$link" --version-text "$sim_text" </dev/null >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
    [ -L "$link" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
[ -L "$link" ] || { cat "$work/sim.err"; echo "FAILED: the installed varnok-sim made no terminal"; exit 1; }

for find_with in cmake pkg-config; do
    step "consumer project with $find_with"
    consumer_build="$work/consumer-$find_with"
    cmake -S "$top/tests/packaging" -B "$consumer_build" -G Ninja -DVARNOK_FIND_WITH="$find_with" \
        -DVARNOK_EXAMPLE_SOURCE=/usr/share/doc/varnok/examples/varnok_example.c
    cmake --build "$consumer_build"
    if [ "$find_with" = cmake ]; then
        found=$(sed -n 's/^VarnokDrive_DIR:PATH=//p' "$consumer_build/CMakeCache.txt")
        [ "$found" = "$libdir/cmake/VarnokDrive" ] || fail "find_package found $found"
    fi
    for program in consumer example-host; do
        loaded=$(ldd "$consumer_build/$program" | awk '$1 == "libvarnok_drive.so.1" { print $3 }')
        # /lib is /usr/lib on Debian 12: compare where the paths lead.
        [ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$library" ] ||
            fail "$program loads libvarnok_drive.so.1 from '$loaded', not the installed $library"
    done
    "$consumer_build/consumer" || fail "consumer built with $find_with"
    answer=$("$consumer_build/example-host" "$link" version) || fail "example host built with $find_with"
    echo "example host: $answer"
    [ "$answer" = "version: $sim_text" ] || fail "example host printed '$answer'"
done

step "varnok against varnok-sim"
    info=$(varnok --port "$link" info) || fail "varnok info ended with status $?"
    echo "$info"
    grep -qxF "version: $sim_text" <<<"$info" || fail "varnok info did not print the emulator's text"
    json=$(varnok --port "$link" --json info) || fail "varnok --json info ended with status $?"
    /usr/bin/python3 -c 'import json, sys; sys.exit(json.loads(sys.argv[1]).get("version") != sys.argv[2])' \
        "$json" "$sim_text" || fail "varnok --json info gave $json"
    # Block 0 of the emulator's default card starts with its UID.
    block=$(varnok --port "$link" mifare read 0) || fail "varnok mifare read 0 ended with status $?"
    echo "$block"
    grep -q "A1 B2 C3 D4" <<<"$block" || fail "block 0 read by varnok does not hold the card's UID"

step "the PC/SC driver in a private pcscd, against the installed emulator"
    example=/usr/share/varnok/reader.conf.d/varnok.conf
    libpath=$(awk '$1 == "LIBPATH" { print $2 }' "$example")
    [ "$libpath" = /usr/lib/pcsc/drivers/serial/libifdvarnok.so ] && [ -f "$libpath" ] ||
        fail "$example names LIBPATH '$libpath', not the installed driver"
    # The reader tests of the build, on the installed files: readers, ATRs, APDUs, Mifare blocks.
    # Debian's python, which has pyscard (python3-pyscard). They need root for pcscd's namespace:
    # without it they say so and count as skipped; as root, a skip is a failure.
    pcsc_status=0
    /usr/bin/python3 "$top/tests/pcsc/pcscd_test.py" --driver "$libpath" \
        --sim /usr/bin/varnok-sim ReadersAndApdus || pcsc_status=$?
    if [ "$pcsc_status" = 77 ] && [ "$(id -u)" != 0 ]; then
        echo "(skipped: not root)"
    elif [ "$pcsc_status" != 0 ]; then
        fail "the installed PC/SC driver in pcscd (status $pcsc_status)"
    fi

step "desktop entry"
entry=/usr/share/applications/varnok-test.desktop
desktop-file-validate "$entry" && echo "$entry validates" || fail "desktop-file-validate $entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$(command -v "${exec_line%% *}")" = /usr/bin/varnok-test ] ||
    fail "the entry's command '$exec_line' is not the installed varnok-test"
# The menu's command, as the menu runs it, on the emulator; it saves a picture and ends.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
shot="$work/varnok-test.png"
VARNOK_COM1="$link" HOME="$work" timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
    $exec_line --screenshot "$shot" || fail "'$exec_line --screenshot' under Xvfb"
file "$shot" | grep -q 'PNG image data' || fail "no screenshot from the menu entry's command"

step "icons"
for size in 16 32 48 64 128 256; do
    icon=/usr/share/icons/hicolor/${size}x${size}/apps/varnok-test.png
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
[ -f /usr/share/icons/hicolor/scalable/apps/varnok-test.svg ] || fail "no scalable icon"

step "man pages"
for page in varnok varnok-sim varnok-test; do
    path=$(man -w "$page") || { fail "no man page for $page"; continue; }
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$path" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$path formats with warnings: $warnings"
    echo "$path"
done

kill -TERM "$sim_pid"
wait "$sim_pid" || fail "varnok-sim ended with status $?"
sim_pid=""

step "remove with apt"
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove --purge -y -qq -o Dpkg::Use-Pty=0 varnok
installed=0
! dpkg-query -W -f='${Status}' varnok 2>/dev/null | grep -q 'install ok installed' ||
    fail "varnok is still installed"
# Every file of the package is gone, and so is every folder that no other package has.
left=0
for path in "${package_paths[@]}"; do
    [ "$path" = /. ] && continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        dpkg -S "$path" >/dev/null 2>&1 && continue
        echo "left behind: $path/ ($(ls -A "$path" | wc -l) entries)"
        left=1
    elif [ -e "$path" ] || [ -L "$path" ]; then
        echo "left behind: $path"
        left=1
    fi
done
[ "$left" = 0 ] || fail "files of the package remain after its removal"

[ "$failed" = 0 ] || exit 1
echo
echo "package test passed: $(basename "$deb") installed, used and removed"
