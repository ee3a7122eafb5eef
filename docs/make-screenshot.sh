#!/usr/bin/env bash
# Makes docs/screenshot-main.png: the window on a virtual X display (Xvfb)
# with a few songs named on its command line. The songs are tones encoded
# with lame at the lengths and rates shown.
#   docs/make-screenshot.sh [path/to/spinvert]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin/spinvert}")
work=$(mktemp -d)
# The list shows paths as given: a short, ordinary folder reads best.
music=/tmp/Music
if [[ -e $music ]]; then echo "$music exists; move it away first" >&2; exit 1; fi
trap 'rm -rf "$work" "$music"' EXIT
mkdir -p "$music"

make_song() {  # name seconds frequency kbit/s
  sox -n -r 44100 -c 2 -t wav - synth "$2" sine "$3" vol 0.3 2>/dev/null |
    lame --quiet -q 9 -b "$4" - "$music/$1"
}
make_song "Aurora Lane - Morning Commute.mp3" 215 440 128
make_song "The Paper Kites of Leeds - Harbour Lights.mp3" 262 330 160
make_song "Marta Sol - Cancion del Rio.mp3" 187 523 128
make_song "Northbound Quartet - Winter Suite (Live).mp3" 408 392 192
make_song "Lo-Fi Study Tapes - Rainy Window.mp3" 143 294 96

width=1024 height=700
xvfb-run -a -s "-screen 0 ${width}x${height}x24" bash -c '
  bin=$1; shot=$2; shift 2
  "$bin" "$@" & pid=$!
  sleep 3
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size '"${width}x${height}"' -i "$DISPLAY" \
    -frames:v 1 "$shot"
  kill "$pid"' _ "$bin" "$work/screen.png" "$music"/*.mp3

# The window (696 x 350) sits at the centre of the screen; there is no
# window manager, so no frame.
ffmpeg -loglevel error -y -i "$work/screen.png" \
  -vf "crop=696:350:$(((width - 696) / 2)):$(((height - 350) / 2))" docs/screenshot-main.png
echo "docs/screenshot-main.png"
