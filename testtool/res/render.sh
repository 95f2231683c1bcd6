#!/usr/bin/env bash
# Renders the program's pictures from their SVG sources (needs rsvg-convert, Debian librsvg2-bin).
# The rendered files are kept in the repository, so the build does not need this.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 32 -h 32 icon.svg -o icon-32.png
rsvg-convert -w 16 -h 16 icon.svg -o icon-16.png
rsvg-convert -w 212 -h 136 logo.svg -o logo.png
