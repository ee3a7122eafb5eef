#!/usr/bin/env bash
# Renders the program icon (app/resources/spinvert.svg, the same picture the
# window shows) into the PNG sizes that menus and launchers use, under
# packaging/icons/hicolor/. The PNGs are committed; run this again after
# changing the SVG. Needs rsvg-convert (package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."

source_svg=app/resources/spinvert.svg
id=io.github.spinvert.Spinvert
for size in 16 32 48 64 128 256; do
  folder=packaging/icons/hicolor/${size}x${size}/apps
  mkdir -p "$folder"
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
    --output "$folder/$id.png" "$source_svg"
done
echo "make-icons: PNGs written under packaging/icons/hicolor"
