#!/bin/sh
# Redraws assets/spotify-icon.png (committed): a green disc with four level bars.
set -eu
cd "$(dirname "$0")/../assets"
convert -size 64x64 xc:none -fill '#2bbd62' -draw 'circle 32,32 32,2' \
  -fill white -draw 'roundrectangle 17,26 21,44 2,2' -draw 'roundrectangle 25,18 29,44 2,2' \
  -draw 'roundrectangle 33,22 37,44 2,2' -draw 'roundrectangle 41,30 45,44 2,2' \
  -strip -define png:exclude-chunks=date,time PNG32:spotify-icon.png
