#!/usr/bin/env bash
# Runs the 64-bit VARNOK Test.exe and the Windows serial library under wine64 on a display of its
# own (Xvfb), against the emulator of the Linux build on a pseudo-terminal that wine maps as COM1:
#
#   1. bench_driver.exe      the program driven from outside through window messages: defaults,
#                            About box, closed-port message, open port, the walk of
#                            bench_script.h with its exact log records, a card search with a card
#                            arriving late, close port; prints the start-up time to a shown window
#   2. uart_wine_test.exe    the serial library's receive rules on the Windows line
#   3. line_latency_wine.exe command latency against the line's floor at 115200 and 9600 bit/s
#   4. VARNOK Test.exe --screenshot PICTURE in a wine desktop (when PICTURE is given)
#
# The wine prefix is WIN64-BUILD/wineprefix, the one the DLL's host runs in (made at its first
# start, reused). Its registry gets COM1 = the emulator's link (HKLM\Software\Wine\Ports; a link in
# dosdevices alone is put back to /dev/ttyS0 by wine's mount manager) and 宋体 = WenQuanYi Zen Hei
# Sharp, whose bitmaps draw Chinese at 9 points as 宋体 does. The window runs in Chinese, as on a
# Chinese Windows: wine takes the interface language from LC_ALL (zh_CN.UTF-8, installed or not).
#
# Usage: wintest/wine_tests.sh WIN64-BUILD LINUX-BUILD [PICTURE]
set -euo pipefail
win=$(realpath "$1")
linux=$(realpath "$2")
picture=${3:+$(realpath -m "$3")}

wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
sim="$linux/sim/varnok-sim"
program="$win/testtool/VARNOK Test.exe"
for needed in "$wine" "$server" "$sim" "$program" "$win/wintest/bench_driver.exe" \
    "$win/wintest/uart_wine_test.exe" "$win/wintest/line_latency_wine.exe"; do
    [ -e "$needed" ] || { echo "missing $needed" >&2; exit 1; }
done

export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d /tmp/varnok-wine.XXXXXX)
xvfb_pid=""
holder_pid=""
sim_pid=""
stop_emulator() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
    fi
}
cleanup() {
    stop_emulator
    "$server" -k 2>/dev/null || true
    for pid in "$holder_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Windows' name of a path of ours: wine's drive Z: is /.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A display of its own: Xvfb picks a free number and says which.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; } >&2
export DISPLAY=":$(head -1 "$work/display")"

# The emulator at RATE (default 57600), its console a FIFO held open here and its output a file.
link="$work/com1"
start_emulator() {
    "$sim" --link "$link" "$@" <"$work/console" >"$work/console.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 200); do
        grep -q "$link ->" "$work/console.out" 2>/dev/null && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "the emulator did not start:" >&2
    cat "$work/console.out" >&2
    exit 1
}
mkfifo "$work/console"
sleep infinity >"$work/console" &
holder_pid=$!

# The prefix's COM1 and fonts; the server restarted so that the mount manager maps COM1 anew.
"$server" -k 2>/dev/null || true
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$link" /f >/dev/null
for face in 宋体 SimSun NSimSun; do
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v "$face" /t REG_SZ /d "WenQuanYi Zen Hei Sharp" /f >/dev/null
done
"$server" -k 2>/dev/null || true
"$server" -w 2>/dev/null || true
# One server for all the runs, its messages in a file: it holds COM1 open for the programs, and
# when the emulator closes its end of the terminal, the hang-up makes it list its objects.
"$server" -p >"$work/wineserver.log" 2>&1

failed=0
run() {  # run NAME COMMAND...: a Windows program under wine, its status counted
    local name=$1
    shift
    echo "---- $name"
    local status=0
    env LC_ALL=zh_CN.UTF-8 timeout 600 "$wine" "$@" || status=$?
    if [ "$status" != 0 ]; then
        echo "FAILED: $name (exit status $status)"
        failed=1
    fi
}

start_emulator
run "VARNOK Test.exe driven through its window messages" "$win/wintest/bench_driver.exe" \
    "$(winpath "$program")" "$(winpath "$work/console")" "$(winpath "$work/console.out")"
run "serial library under wine: receive rules" "$win/wintest/uart_wine_test.exe" \
    "$(winpath "$work/console")" "$(winpath "$work/console.out")"
stop_emulator

for rate in 115200 9600; do
    start_emulator --rate "$rate" --processing 1
    run "command latency through wine at $rate bit/s" "$win/wintest/line_latency_wine.exe" "$rate"
    stop_emulator
done

if [ -n "$picture" ]; then
    start_emulator
    echo "---- picture of the window"
    # A wine desktop draws the window's frame and title; without a window manager there is none.
    rm -f "$picture"
    status=0
    env LC_ALL=zh_CN.UTF-8 timeout 120 "$wine" explorer /desktop=varnok,1100x900 "$program" \
        --screenshot "$(winpath "$picture")" || status=$?
    if [ "$status" != 0 ] || [ ! -s "$picture" ]; then
        echo "FAILED: no picture of the window (exit status $status)"
        failed=1
    else
        echo "picture of the window: $picture"
    fi
    stop_emulator
fi

if [ "$failed" != 0 ]; then
    echo "FAILED: Windows tests under wine"
    exit 1
fi
echo "Windows tests under wine passed"
