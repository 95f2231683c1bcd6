#!/usr/bin/env bash
# Renders the larger hicolor sizes of the bench program's icon from testtool/res/icon.svg (needs
# rsvg-convert, Debian librsvg2-bin). The 16 and 32 pixel pictures are testtool/res's own. The
# rendered files are kept in the repository, so the build does not need this; run it again after
# the SVG changes.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" ../../testtool/res/icon.svg -o "varnok-test-$size.png"
done
