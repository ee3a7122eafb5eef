#!/usr/bin/env bash
# Makes docs/screenshot-export.png: the window on a virtual X display (Xvfb)
# while it decodes the second of five songs into WAV files. The songs are
# tones encoded with lame at the lengths and rates shown, the same as in
# docs/screenshot-main.png.
#   docs/make-export-screenshot.sh [path/to/build]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build}/bin/tst_export_screenshot")
work=$(mktemp -d)
# The window shows paths as given: a short, ordinary folder reads best.
music=/tmp/Music
if [[ -e $music ]]; then echo "$music exists; move it away first" >&2; exit 1; fi
trap 'rm -rf "$work" "$music"' EXIT
mkdir -p "$music/WAV"

make_song() {  # name seconds frequency kbit/s
  sox -n -r 44100 -c 2 -t wav - synth "$2" sine "$3" vol 0.3 2>/dev/null |
    lame --quiet -q 9 -b "$4" - "$music/$1"
}
make_song "Aurora Lane - Morning Commute.mp3" 215 440 128
make_song "The Paper Kites of Leeds - Harbour Lights.mp3" 262 330 160
make_song "Marta Sol - Cancion del Rio.mp3" 187 523 128
make_song "Northbound Quartet - Winter Suite (Live).mp3" 408 392 192
make_song "Lo-Fi Study Tapes - Rainy Window.mp3" 143 294 96

xvfb-run -a -s "-screen 0 1024x700x24" "$tool" "$work/export.png" "$music/WAV" \
  "$music/Aurora Lane - Morning Commute.mp3" \
  "$music/The Paper Kites of Leeds - Harbour Lights.mp3" \
  "$music/Marta Sol - Cancion del Rio.mp3" \
  "$music/Northbound Quartet - Winter Suite (Live).mp3" \
  "$music/Lo-Fi Study Tapes - Rainy Window.mp3"
cp "$work/export.png" docs/screenshot-export.png
echo docs/screenshot-export.png
