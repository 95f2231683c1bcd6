#!/usr/bin/env bash
# Runs the bench program against the module emulator: starts varnok-sim with its default cards on
# a pseudo-terminal, maps COM1 to it (VARNOK_COM1), runs varnok-test, and stops the emulator when
# the program ends. While it runs, lines typed here go to the emulator ("help" lists them: place a
# card, remove it, let one arrive after a delay, inject faults).
# Without a display it runs the program under Xvfb: it opens the port, saves a screenshot of the
# window, prints where it is and ends.
# Usage: tools/run-bench.sh [build directory, default build]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
sim="$build/sim/varnok-sim"
program="$build/testtool/varnok-test"
for binary in "$sim" "$program"; do
    [ -x "$binary" ] || { echo "missing $binary: build first (cmake --build $build)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/varnok-bench.XXXXXX)
link="$work/com1"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The emulator reads its commands from this terminal (fd 3 keeps it for the background job).
exec 3<&0
"$sim" --link "$link" <&3 &
sim_pid=$!
for _ in $(seq 100); do
    [ -L "$link" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "the emulator did not start" >&2; exit 1; }
    sleep 0.05
done
[ -L "$link" ] || { echo "the emulator made no terminal at $link" >&2; exit 1; }

export VARNOK_COM1="$link"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "VARNOK Test on COM1 = $link (emulator pid $sim_pid); type emulator commands here, 'help' lists them"
    "$program"
else
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work/runtime}"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    shots="$build/screenshots"
    mkdir -p "$shots"
    shot="$shots/varnok-test.png"
    echo "no display: running under Xvfb, opening COM1 = $link and saving a screenshot"
    xvfb-run -a -s "-screen 0 1280x1024x24" "$program" --screenshot "$shot"
    echo "screenshot of the window: $shot"
fi
