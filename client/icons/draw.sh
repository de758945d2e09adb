#!/usr/bin/env bash
# Redraws the application icon (a wren on a teal tile) and writes every size the program and the
# installer use. The PNG files are checked in; run this only to change the artwork.
# Needs ImageMagick 6 (`convert`).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

teal='#1F7A6D' brown='#A8683A' cream='#F6E6C4'
convert -size 1024x1024 xc:none \
  -fill "$teal" -draw 'roundrectangle 48,48 975,975 210,210' \
  -fill "$brown" -draw 'polygon 380,610 185,265 250,205 330,235 490,540' \
  -draw 'ellipse 520,610 290,220 0,360' \
  -draw 'circle 700,440 700,290' \
  -fill "$cream" -draw 'ellipse 640,700 170,100 0,360' \
  -draw 'polygon 835,405 945,448 835,488' \
  -fill "$teal" -draw 'circle 730,410 730,378' \
  "$work/master.png"

# -strip keeps time stamps out, so that redrawing the same art gives the same bytes.
size() { convert "$work/master.png" -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }
for s in 16 24 32 48 64 256; do size "$s" "${s}x${s}.png"; done
size 128 128x128.png
cp 256x256.png 128x128@2x.png

# The program's icon resource order: 32 first, then the others from small to large.
convert 32x32.png 16x16.png 24x24.png 48x48.png 64x64.png 256x256.png icon.ico

# ICNS is a list of (four-letter type, big-endian length, PNG bytes) after an "icns" header.
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
body="$work/icns-body"
: >"$body"
for entry in icp4:16 icp5:32 icp6:64 ic07:128 ic08:256 ic11:32 ic12:64 ic13:256; do
  type=${entry%%:*} px=${entry##*:}
  file="${px}x${px}.png"
  { printf '%s' "$type"; be32 $(($(stat -c %s "$file") + 8)); cat "$file"; } >>"$body"
done
{ printf 'icns'; be32 $(($(stat -c %s "$body") + 8)); cat "$body"; } >icon.icns
