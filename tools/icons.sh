#!/bin/sh
# Draws the PNG sizes of the program's icon from dist/icons/vdy.svg (needs rsvg-convert,
# package librsvg2-bin). The PNGs are kept in the tree so that a build needs no SVG renderer.
set -eu
cd "$(dirname "$0")/../dist/icons"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" vdy.svg -o "vdy-$size.png"
done
