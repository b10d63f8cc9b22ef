#!/usr/bin/env bash
# Renders the application icon packaging/icons/velmora.svg into the PNG sizes of the hicolor
# theme (packaging/icons/velmora-<size>.png). The PNGs are committed; run this after changing
# the SVG. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" velmora.svg -o "velmora-$size.png"
done
