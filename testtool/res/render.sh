#!/usr/bin/env bash
# Renders the program's pictures from their SVG sources (needs rsvg-convert, Debian librsvg2-bin,
# and ImageMagick's convert for the Windows files). The rendered files are kept in the
# repository, so the build does not need this.
#   icon-32.png, icon-16.png, logo.png   the Qt program's (logo at twice its size on screen)
#   icon.ico                             icon 128 of VARNOK Test.exe: the 32 and 16 pixel pictures
#   logo.bmp                             bitmap 131: 53 x 34 dialog units of 9-point 宋体 at 96 dpi
#                                        (80 x 51 pixels), 24 bits, on the dialog's grey
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 32 -h 32 icon.svg -o icon-32.png
rsvg-convert -w 16 -h 16 icon.svg -o icon-16.png
rsvg-convert -w 212 -h 136 logo.svg -o logo.png
convert icon-32.png icon-16.png icon.ico
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rsvg-convert -w 80 -h 51 logo.svg -o "$work/logo-80.png"
convert "$work/logo-80.png" -background '#F0F0F0' -alpha remove -alpha off -type TrueColor \
    BMP3:logo.bmp
