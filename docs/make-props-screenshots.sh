#!/usr/bin/env bash
# Makes docs/screenshot-props-standard.png and docs/screenshot-props-information.png:
# the song information dialog on a virtual X display (Xvfb), showing a tagged
# song (a tone encoded with lame, ID3v1 tag written by lame).
#   docs/make-props-screenshots.sh [path/to/build]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build}/bin/tst_props_screenshots")
work=$(mktemp -d)
# The dialog shows the song's full path: a short, ordinary folder reads best.
music=/tmp/Music
if [[ -e $music ]]; then echo "$music exists; move it away first" >&2; exit 1; fi
trap 'rm -rf "$work" "$music"' EXIT
mkdir -p "$music"

song="$music/Aurora Lane - Morning Commute.mp3"
sox -n -r 44100 -c 2 -t wav - synth 215 sine 440 vol 0.3 2>/dev/null |
  lame --quiet -q 9 -b 128 --id3v1-only --tt "Morning Commute" --ta "Aurora Lane" \
    --tl "City Lights" --ty 2021 --tc "Recorded at Harbour Studio" --tn 3 --tg Pop \
    - "$song"

xvfb-run -a -s "-screen 0 1024x768x24" "$tool" "$song" "$work"
cp "$work/props-standard.png" docs/screenshot-props-standard.png
cp "$work/props-information.png" docs/screenshot-props-information.png
echo docs/screenshot-props-standard.png docs/screenshot-props-information.png
