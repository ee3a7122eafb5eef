#!/usr/bin/env bash
# Makes docs/screenshot-main.png: the window on a virtual X display (Xvfb)
# with a small library (album folders, tagged) named on its command line.
# The songs are tones encoded with lame at the lengths, rates and tags shown.
#   docs/make-screenshot.sh [path/to/spinvert]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin/spinvert}")
work=$(mktemp -d)
# The list shows paths as given: a short, ordinary folder reads best.
music=/tmp/Music
if [[ -e $music ]]; then echo "$music exists; move it away first" >&2; exit 1; fi
trap 'rm -rf "$work" "$music"' EXIT
mkdir -p "$music" "$work/wavs"

make_song() {  # name seconds frequency kbit/s artist title album track year
  mkdir -p "$(dirname "$music/$1")"
  sox -n -r 44100 -c 2 -t wav - synth "$2" sine "$3" vol 0.3 2>/dev/null |
    lame --quiet -q 9 -b "$4" --ta "$5" --tt "$6" --tl "$7" --tn "$8" --ty "$9" --add-id3v2 \
      - "$music/$1"
}
make_song "Aurora Lane/Daybreak/01 Morning Commute.mp3" 215 440 128 \
  "Aurora Lane" "Morning Commute" "Daybreak" 1 2023
make_song "Aurora Lane/Daybreak/02 Harbour Lights.mp3" 262 330 160 \
  "Aurora Lane" "Harbour Lights" "Daybreak" 2 2023
make_song "Marta Sol/Rio/01 Cancion del Rio.mp3" 187 523 128 \
  "Marta Sol" "Cancion del Rio" "Rio" 1 2019
make_song "Northbound Quartet/Winter Suite/01 Winter Suite (Live).mp3" 408 392 192 \
  "Northbound Quartet" "Winter Suite (Live)" "Winter Suite" 1 2021
make_song "Lo-Fi Study Tapes/Rain/03 Rainy Window.mp3" 143 294 96 \
  "Lo-Fi Study Tapes" "Rainy Window" "Rain" 3 2024

width=2200 height=900
xvfb-run -a -s "-screen 0 ${width}x${height}x24" bash -c '
  bin=$1; work=$2; shift 2
  grab() {
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size '"${width}x${height}"' \
      -i "$DISPLAY" -frames:v 1 "$1"
  }
  "$bin" -qwindowgeometry 1180x330 "$@" & pid=$!
  sleep 3
  grab "$work/screen.png"
  # Decode MP3s asks for the output folder, then shows the export
  # settings, which are grabbed alone with the tag layout chosen.
  xdotool windowfocus "$(xdotool search --onlyvisible --name "^Spinvert\$" | head -1)"
  sleep 0.5
  xdotool key alt+d
  folder=$(xdotool search --sync --onlyvisible --name "^Select an output" | head -1)
  xdotool windowfocus "$folder"
  sleep 0.5
  xdotool key ctrl+a type "$work/wavs"
  xdotool key Return
  if dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "^Export Settings\$" | head -1); then
    xdotool key alt+t
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" \
      -i "$DISPLAY+$X,$Y" -frames:v 1 "$work/settings.png"
  fi
  kill "$pid"' _ "$bin" "$work" "$music"

# The window (1180 x 330, wide enough for the tag columns) places itself on
# the black screen; there is no window manager, so no frame: trimming the
# black leaves the window.
convert "$work/screen.png" -trim +repage docs/screenshot-main.png
echo "docs/screenshot-main.png"
cp "$work/settings.png" docs/screenshot-export-settings.png
echo "docs/screenshot-export-settings.png"
