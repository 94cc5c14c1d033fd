#!/usr/bin/env bash
# Draws one layer of a KMZ over a grey checkerboard, as a viewer that shows
# transparency draws it (Google Earth shows the ground there): cells without
# data are see-through, every cell with data is drawn. Beside it, the cells
# the PNG marks transparent, in red, with their count.
#
#   tools/kmz_checkerboard.sh file.kmz out.png [layer name part]
#
# Needs unzip and imagemagick (convert).
set -euo pipefail
KMZ=$1
OUT=$2
PART=${3:-}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
unzip -q -o "$KMZ" -d "$WORK"
png=$(find "$WORK" -name '*.png' | grep -i -- "$PART" | sort | head -n 1)
[ -n "$png" ] || { echo "no PNG layer${PART:+ matching $PART} in $KMZ" >&2; exit 1; }
size=$(identify -format '%wx%h' "$png")
# 8-pixel squares of two light greys, the usual sign of "nothing here".
convert -size "$size" pattern:checkerboard -fill '#bbbbbb' -opaque black -fill '#e8e8e8' -opaque white \
  "$WORK/board.png"
convert "$WORK/board.png" "$png" -composite "$WORK/over.png"
# The transparent cells alone, red on white.
convert "$png" -alpha extract -threshold 0 -negate -fill red -opaque white -fill white -opaque black "$WORK/holes.png"
holes=$(convert "$png" -alpha extract -threshold 0 -negate -format '%[fx:round(mean*w*h)]' info:)
echo "$(basename "$png"): $size, $holes transparent cells"
convert "$WORK/over.png" -bordercolor '#888888' -border 1 "$WORK/over.png"
convert "$WORK/holes.png" -bordercolor '#888888' -border 1 "$WORK/holes.png"
convert -background white -fill black -pointsize 14 \
  label:"$(basename "$png"): over a checkerboard (left); its $holes transparent cells in red (right)" "$WORK/caption.png"
convert -background white "$WORK/over.png" -size 12x1 xc:white "$WORK/holes.png" +append \
  "$WORK/caption.png" -gravity west -append -bordercolor white -border 8 "$OUT"
echo "wrote $OUT"
