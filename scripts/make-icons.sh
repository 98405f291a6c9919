#!/usr/bin/env bash
# Renders the PNG sizes of the icon from data/icons/velkor-terminal.svg.
# The PNGs are committed, so building the program needs no SVG renderer;
# run this again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh librsvg2-bin
cd data/icons
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" velkor-terminal.svg -o "velkor-terminal-$size.png"
done
