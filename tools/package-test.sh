#!/usr/bin/env bash
# Builds the Debian packages as the README does, checks them with lintian, installs them with apt,
# uses what they installed from outside the source tree, and removes them again:
#   - a build for /usr without the tests and benchmarks (BUILD_TESTING=OFF: none in its plan);
#     cpack makes the five packages <package>_<version>_<architecture>.deb, each with the files a
#     user looks for in it;
#   - lintian: any error, and any hardening tag (every ELF file fortified, bound at start), fails;
#   - the command-line tool's and the PC/SC driver's packages need no Qt: neither they nor
#     anything they depend on, all the way down, is a Qt package or a font;
#   - apt installs all five (with their dependencies);
#   - the driver library: SONAME, exactly the 17 exports, pkg-config; the consumer project of
#     tests/packaging built with find_package(VarnokDrive) and with pkg-config, and run; the
#     installed example host built the same way and run against the installed emulator;
#   - varnok against the installed emulator; its bash completion loads as bash-completion loads
#     it and completes;
#   - the PC/SC driver named by the installed reader.conf example, in a private pcscd against the
#     installed emulator (the reader tests of tests/pcsc);
#   - the desktop entry validates, and its command starts the bench program (under Xvfb, with the
#     emulator as COM1, until it has saved a screenshot), in Chinese and on an English desktop in
#     English; the AppStream metainfo validates;
#   - the icons have the sizes their folders say; the man pages format without warnings;
#   - apt removes the packages, and none of their files and folders remain.
# Needs root or sudo for apt. Usage: tools/package-test.sh [build directory, default build-package]
# (the build directory is configured for the packages: prefix /usr, BUILD_TESTING=OFF).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-package}")
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
packages=(varnok varnok-test libifd-varnok libvarnok-drive1 libvarnok-drive-dev)

work=$(mktemp -d /tmp/varnok-package-test.XXXXXX)
sim_pid=""
installed=0
apt_get() {
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -y -qq -o Dpkg::Use-Pty=0 "$@"
}
installed_packages() {
    local package
    for package in "${packages[@]}"; do
        if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$package"
        fi
    done
}
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    if [ "$installed" = 1 ]; then
        echo "removing the packages after a failure"
        mapfile -t left < <(installed_packages)
        [ ${#left[@]} = 0 ] || apt_get remove --purge "${left[@]}" || true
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
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF
# Nothing of tests/, bench/ or fuzz/ is in the build's plan.
test_targets=$(ninja -C "$build" -t targets all | grep -E '^(tests|bench|fuzz)/' || true)
[ -z "$test_targets" ] || fail "the package build builds tests: $(head -3 <<<"$test_targets")"
echo "build steps: $(ninja -C "$build" -t commands all | wc -l) (no test, benchmark or fuzz target)"
cmake --build "$build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
# The files each package must have, "package path" a line.
expected_files="
varnok /usr/bin/varnok
varnok /usr/bin/varnok-sim
varnok /usr/share/bash-completion/completions/varnok
varnok /usr/share/man/man1/varnok.1.gz
varnok /usr/share/man/man1/varnok-sim.1.gz
varnok /usr/share/doc/varnok/README.Debian
varnok /usr/share/doc/varnok/examples/VARNOK Test.ini
varnok-test /usr/bin/varnok-test
varnok-test $libdir/varnok/libvarnok_uart.so
varnok-test /usr/share/applications/varnok-test.desktop
varnok-test /usr/share/metainfo/com.varnok.varnok_test.metainfo.xml
varnok-test /usr/share/icons/hicolor/scalable/apps/varnok-test.svg
varnok-test /usr/share/man/man1/varnok-test.1.gz
libifd-varnok /usr/lib/pcsc/drivers/serial/libifdvarnok.so
libifd-varnok /usr/share/varnok/reader.conf.d/varnok.conf
libifd-varnok /usr/share/doc/libifd-varnok/README.Debian
libvarnok-drive1 $libdir/libvarnok_drive.so.1.0.0
libvarnok-drive1 $libdir/libvarnok_drive.so.1
libvarnok-drive-dev $libdir/libvarnok_drive.so
libvarnok-drive-dev $libdir/pkgconfig/varnok-drive.pc
libvarnok-drive-dev $libdir/cmake/VarnokDrive/VarnokDriveConfig.cmake
libvarnok-drive-dev /usr/include/varnok_drive.h
libvarnok-drive-dev /usr/share/doc/libvarnok-drive-dev/examples/varnok_example.c
"
debs=()
for package in "${packages[@]}"; do
    mapfile -t found < <(find "$build/packages" -maxdepth 1 -name "${package}_*.deb")
    if [ ${#found[@]} != 1 ]; then
        fail "expected one ${package}_*.deb in $build/packages, found ${#found[@]}"
        continue
    fi
    deb=${found[0]}
    version=$(dpkg-deb -f "$deb" Version)
    architecture=$(dpkg-deb -f "$deb" Architecture)
    [ "$(basename "$deb")" = "${package}_${version}_${architecture}.deb" ] ||
        fail "package file $(basename "$deb") is not ${package}_${version}_${architecture}.deb"
    echo
    dpkg-deb -f "$deb"
    # "mode owner size date time ./path[ -> target]" -> "/path"
    contents=$(dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}\.//; s/ -> .*$//')
    for path in "/usr/share/doc/$package/copyright" "/usr/share/doc/$package/changelog.gz"; do
        grep -qxF "$path" <<<"$contents" || fail "$package has no $path"
    done
    while read -r owner path; do
        [ "$owner" = "$package" ] || continue
        grep -qxF "$path" <<<"$contents" || fail "$package has no $path"
    done <<<"$expected_files"
    debs+=("$deb")
done
[ "$failed" = 0 ] || exit 1
# The library's package has the ldconfig trigger and no maintainer scripts that run ldconfig.
library_deb=$(printf '%s\n' "${debs[@]}" | grep '/libvarnok-drive1_')
dpkg-deb --ctrl-tarfile "$library_deb" | tar -x -O ./triggers 2>/dev/null |
    grep -qx 'activate-noawait ldconfig' || fail "libvarnok-drive1 has no ldconfig trigger"
if dpkg-deb --ctrl-tarfile "$library_deb" | tar -t | grep -qE '^\./post(inst|rm)$'; then
    fail "libvarnok-drive1 has maintainer scripts: $(dpkg-deb --ctrl-tarfile "$library_deb" | tar -t)"
fi

step "lintian"
# Every tag is shown; errors and hardening tags (of any severity) fail the run.
lintian_output=$(lintian --display-info --tag-display-limit 0 "${debs[@]}" 2>&1) || true
echo "${lintian_output:-(no tags)}"
lintian_bad=$(grep -E '^E: |: hardening-' <<<"$lintian_output" || true)
[ -z "$lintian_bad" ] || fail "lintian: $(wc -l <<<"$lintian_bad") errors or hardening tags"

step "no Qt for the command-line tool and the PC/SC driver"
for package in varnok libifd-varnok; do
    deb=$(printf '%s\n' "${debs[@]}" | grep "/${package}_")
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$package: Depends: $depends"
    if grep -qiE '(^|[ ,|])(lib)?qt|varnok-test' <<<"$depends"; then
        fail "$package depends on Qt or the bench program: $depends"
    fi
done

# Copied out of the source tree, so that apt reads them as _apt and nothing below refers back.
chmod 755 "$work"
local_debs=()
for deb in "${debs[@]}"; do
    cp "$deb" "$work/"
    chmod 644 "$work/$(basename "$deb")"
    local_debs+=("$work/$(basename "$deb")")
done

step "install with apt"
# (an older varnok package held everything: it goes too)
mapfile -t older < <(installed_packages)
if [ ${#older[@]} != 0 ]; then
    echo "older packages are installed: removing them first (${older[*]})"
    apt_get remove --purge "${older[@]}"
fi
installed=1
apt_get install "${local_debs[@]}"
declare -A package_paths
for package in "${packages[@]}"; do
    package_paths[$package]=$(dpkg -L "$package")
done

# What installing each of the two would bring in, all the way down: no Qt, no font.
for package in varnok libifd-varnok; do
    closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances "$package" | grep -vE '^ |^<' | sort -u)
    echo "$package needs $(wc -l <<<"$closure") packages"
    qt=$(grep -iE '^(lib)?qt|^fonts-|^varnok-test$' <<<"$closure" || true)
    [ -z "$qt" ] || fail "$package brings in $(echo $qt)"
done

cd "$work"  # nothing below runs from the source or build tree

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
        -DVARNOK_EXAMPLE_SOURCE=/usr/share/doc/libvarnok-drive-dev/examples/varnok_example.c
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

step "varnok's bash completion"
    completion=$(bash -c '. /usr/share/bash-completion/bash_completion
        __load_completion varnok || exit 1
        complete -p varnok
        COMP_WORDS=(varnok mifare dump --format j); COMP_CWORD=4
        COMP_LINE="varnok mifare dump --format j"; COMP_POINT=${#COMP_LINE}
        _varnok varnok j --format
        echo "${COMPREPLY[*]}"') || fail "bash-completion did not load the completion of varnok"
    echo "$completion"
    [ "$completion" = "complete -F _varnok varnok"$'\n'"json" ] ||
        fail "varnok's completion: $completion"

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
# In Chinese by default, in English on an English desktop: the message box of the opened port
# says which.
for language in C.UTF-8 en_US.UTF-8; do
    run=$(env -u LANGUAGE -u LC_MESSAGES LC_ALL="$language" LANG="$language" VARNOK_COM1="$link" \
        HOME="$work" timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
        $exec_line --screenshot "$shot") || fail "'$exec_line --screenshot' under Xvfb ($language)"
    echo "$language: $run"
    file "$shot" | grep -q 'PNG image data' || fail "no screenshot from the menu entry's command"
    rm -f "$shot"
    case $language in
        C.UTF-8) opened="message box: 串口打开成功!" ;;
        *) opened="message box: Port opened!" ;;
    esac
    grep -qxF "$opened" <<<"$run" || fail "$language: the bench program did not say '$opened'"
done

step "AppStream metainfo"
metainfo=/usr/share/metainfo/com.varnok.varnok_test.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate $metainfo"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "/usr/share/applications/$launchable" ] || fail "the metainfo launches '$launchable', which is not installed"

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
apt_get remove --purge "${packages[@]}"
installed=0
mapfile -t left < <(installed_packages)
[ ${#left[@]} = 0 ] || fail "still installed: ${left[*]}"
# Every file of the packages is gone, and so is every folder that no other package has.
left=0
for package in "${packages[@]}"; do
    while IFS= read -r path; do
        [ -z "$path" ] || [ "$path" = /. ] && continue
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            dpkg -S "$path" >/dev/null 2>&1 && continue
            echo "left behind by $package: $path/ ($(ls -A "$path" | wc -l) entries)"
            left=1
        elif [ -e "$path" ] || [ -L "$path" ]; then
            echo "left behind by $package: $path"
            left=1
        fi
    done <<<"${package_paths[$package]}"
done
[ "$left" = 0 ] || fail "files of the packages remain after their removal"

[ "$failed" = 0 ] || exit 1
echo
echo "package test passed: ${packages[*]} built, lintian-clean, installed, used and removed"
