#!/usr/bin/env bash
# Makes the MPEG audio test fixtures in tests/data and the sample songs in
# samples/ from synthesised sound, then measures them into
# tests/data/fixtures.tsv and tests/data/README.md.
#
#   bash scripts/make-fixtures.sh            # writes tests/data and samples
#   bash scripts/make-fixtures.sh OUT [SAMPLES_OUT]
#
# Deterministic: sox runs with -R (fixed random seed) and no dither, the
# crafted bytes use fixed seeds, so a re-run on the same tool versions gives
# the same bytes. Tests use the committed files, not a fresh run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/tests/data}
samples_out=${2:-$root/samples}
py=/usr/bin/python3 # Debian's python, which has python3-mutagen
craft="$root/scripts/fixtures/craft.py"

for tool in lame twolame sox soxi ffprobe mediainfo mpg123; do
  if ! command -v "$tool" >/dev/null; then
    bash "$root/scripts/install-deps.sh"
    break
  fi
done
if ! "$py" -c 'import mutagen' 2>/dev/null; then bash "$root/scripts/install-deps.sh"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$samples_out"
recipes="$work/recipes.tsv"
: >"$recipes"

# ---------------------------------------------------------------------------
# Source sound

# tone NAME RATE SECONDS SYNTH-ARGS... : one mono 16-bit channel
tone() {
  local name=$1 rate=$2 seconds=$3
  shift 3
  sox -R -D -n -r "$rate" -c 1 -b 16 "$work/$name.wav" synth "$seconds" "$@"
}

# source NAME RATE CHANNELS SECONDS: a 440 + 660 Hz chord, a chirp up to a
# quarter of the rate and a little pink noise, with short fades. The second
# channel has a 330 + 495 Hz chord and a falling chirp, so stereo modes
# have something to code.
source_wav() {
  local name=$1 rate=$2 channels=$3 seconds=$4
  local top=$((rate / 4))
  tone "$name-a" "$rate" "$seconds" sine 440 vol 0.3
  tone "$name-b" "$rate" "$seconds" sine 660 vol 0.2
  tone "$name-c" "$rate" "$seconds" sine "200-$top" vol 0.3
  tone "$name-n" "$rate" "$seconds" pinknoise vol 0.05
  sox -D -m "$work/$name-a.wav" "$work/$name-b.wav" "$work/$name-c.wav" "$work/$name-n.wav" \
    "$work/$name-l.wav" fade 0.05 "$seconds" 0.05
  if ((channels == 2)); then
    tone "$name-d" "$rate" "$seconds" sine 330 vol 0.3
    tone "$name-e" "$rate" "$seconds" sine 495 vol 0.2
    tone "$name-f" "$rate" "$seconds" sine "$top-200" vol 0.3
    sox -D -m "$work/$name-d.wav" "$work/$name-e.wav" "$work/$name-f.wav" "$work/$name-n.wav" \
      "$work/$name-r.wav" fade 0.05 "$seconds" 0.05
    sox -D -M "$work/$name-l.wav" "$work/$name-r.wav" "$work/$name.wav"
  else
    cp "$work/$name-l.wav" "$work/$name.wav"
  fi
}

source_wav s44s 44100 2 2.0
source_wav s44s1 44100 2 1.0
source_wav s44m 44100 1 2.0
source_wav s44m1 44100 1 1.0
source_wav s48s 48000 2 1.5
source_wav s22s 22050 2 2.0
source_wav s22m1 22050 1 1.0
source_wav s24s 24000 2 1.5
source_wav s24m 24000 1 2.0
source_wav s16s 16000 2 2.0
source_wav s11s 11025 2 2.0
source_wav s8m 8000 1 2.0

describe_source() {
  local s=$1
  printf '%g s at %s Hz, %s ch' "$(soxi -D "$work/$s.wav")" "$(soxi -r "$work/$s.wav")" \
    "$(soxi -c "$work/$s.wav")"
}

# args_text ARGS...: the arguments as typed, quoting those with spaces
args_text() {
  local text="" a
  for a in "$@"; do
    if [[ $a == *" "* ]]; then text+=" \"$a\""; else text+=" $a"; fi
  done
  echo "${text# }"
}

# recipe NAME SOURCE_SAMPLES HOW: one README line
recipe() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$recipes"; }

# lame_fixture NAME SOURCE LAME-ARGS...
lame_fixture() {
  local name=$1 src=$2
  shift 2
  lame --quiet "$@" "$work/$src.wav" "$out/$name"
  recipe "$name" "$(soxi -s "$work/$src.wav")" "lame $(args_text "$@") (source $(describe_source "$src"))"
}

# twolame_fixture NAME SOURCE TWOLAME-ARGS...
twolame_fixture() {
  local name=$1 src=$2
  shift 2
  twolame --quiet "$@" "$work/$src.wav" "$out/$name"
  recipe "$name" "$(soxi -s "$work/$src.wav")" "twolame $(args_text "$@") (source $(describe_source "$src"))"
}

# ---------------------------------------------------------------------------
# Fixtures

lame_fixture mpeg1-l3-cbr128-stereo-id3v1.mp3 s44s -b 128 -m j --id3v1-only \
  --tt "Spinvert Test Tone" --ta "Fixture Maker" --tl "Test Fixtures" --ty 2024 \
  --tc "lame -b 128 joint stereo" --tn 7 --tg Rock
lame_fixture mpeg1-l3-cbr64-mono-notag.mp3 s44m -b 64 -m m -c
lame_fixture mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3 s44s -V 5 -m j --add-id3v2 \
  --tt "Variable Rate Song" --ta "Fixture Maker" --tl "Test Fixtures" --ty 2023 \
  --tc "lame -V 5 with both tags" --tn 2 --tg Blues
lame_fixture mpeg1-l3-vbr-v7-mono-xing.mp3 s44m -V 7 -m m --resample 44.1
lame_fixture mpeg1-l3-cbr128-crc.mp3 s44s1 -b 128 -m j -p -o

# A CBR stream without LAME's Info frame behind a 32 KiB picture tag.
lame --quiet -b 192 -m s -t "$work/s44s1.wav" "$work/apic-stream.mp3"
false_syncs=$("$py" "$craft" apic "$work/apic-stream.mp3" "$out/mpeg1-l3-cbr192-stereo-apic.mp3" 32 1)
recipe mpeg1-l3-cbr192-stereo-apic.mp3 "$(soxi -s "$work/s44s1.wav")" \
  "lame -b 192 -m s -t (source $(describe_source s44s1)), then craft.py apic 32 1: an ID3v2.4 tag (python3-mutagen, no padding) with TIT2 \"Picture In Front\", TPE1, TALB, TDRC 2024, TRCK 4, TCON Rock, COMM and an APIC of 32768 seeded random bytes; $false_syncs"

# An ID3v1.0 tag: every field filled to 30 characters, no zero before the genre.
lame --quiet -b 64 -m m "$work/s44m1.wav" "$work/v10-stream.mp3"
"$py" "$craft" id3v10 "$work/v10-stream.mp3" "$out/mpeg1-l3-cbr64-mono-id3v10.mp3"
recipe mpeg1-l3-cbr64-mono-id3v10.mp3 "$(soxi -s "$work/s44m1.wav")" \
  "lame -b 64 -m m (source $(describe_source s44m1)), then craft.py id3v10 appends 128 crafted bytes: \"TAG\", title \"ID3v1.0 Thirty Character Title\" (30 characters, no zero), artist, album, year 1999, comment \"ThisCommentFillsAllThirtyBytes\" (bytes 97-126 all letters, so byte 125 is not 0 and byte 126 is not a track), genre 12"

# A Xing header whose frame-count flag is clear.
"$py" "$craft" xing-noframes "$out/mpeg1-l3-vbr-v7-mono-xing.mp3" \
  "$out/mpeg1-l3-vbr-xing-noframes.mp3"
recipe mpeg1-l3-vbr-xing-noframes.mp3 "$(soxi -s "$work/s44m.wav")" \
  "mpeg1-l3-vbr-v7-mono-xing.mp3 with bit 0 (frame count present) of the Xing flags cleared by craft.py xing-noframes; the count bytes stay in place"

lame_fixture mpeg2-l3-cbr64-stereo-22k.mp3 s22s -b 64 -m j
lame_fixture mpeg2-l3-cbr48-mono-24k.mp3 s24m -b 48 -m m
lame_fixture mpeg2-l3-cbr32-stereo-16k.mp3 s16s -b 32 -m j
lame_fixture mpeg2-l3-vbr-v6-stereo-22k-xing.mp3 s22s -V 6 -m j

# Gapless check: the source is committed beside its encoding.
cp "$work/s22m1.wav" "$out/gapless-source-22k-mono.wav"
recipe gapless-source-22k-mono.wav -1 "sox synth source of mpeg2-l3-cbr64-mono-22k-gapless.mp3 (440 + 660 Hz, 200-5512 Hz chirp, pink noise, seed -R)"
lame_fixture mpeg2-l3-cbr64-mono-22k-gapless.mp3 s22m1 -b 64 -m m

lame_fixture mpeg25-l3-cbr32-stereo-11k.mp3 s11s -b 32 -m j
lame_fixture mpeg25-l3-cbr16-mono-8k.mp3 s8m -b 16 -m m
lame_fixture mpeg25-l3-vbr-v7-mono-8k-xing.mp3 s8m -V 7 -m m

twolame_fixture mpeg1-l2-cbr192-stereo-48k.mp2 s48s -b 192 -m s
twolame_fixture mpeg1-l2-cbr128-dual-crc-44k.mp2 s44s1 -b 128 -m d -p -d
twolame_fixture mpeg2-l2-cbr64-stereo-24k.mp2 s24s -b 64 -m j

"$py" "$craft" layer1 "$out/mpeg1-l1-crafted-stereo-44k.mp1" 1.0
recipe mpeg1-l1-crafted-stereo-44k.mp1 -1 \
  "craft.py layer1 1.0: Layer I frames written bit by bit (192 kbit/s, 44100 Hz, stereo, padding by the running remainder, original bit set); subbands 1 and 4 of the left channel and 2 and 7 of the right carry 8-bit sine samples, which decode to tones near 1060 and 3110 Hz (left) and 1710 and 5140 Hz (right)"

tools="Made with $(lame --version | head -1 | sed 's/ (.*//'), $(twolame --help 2>&1 | head -1 | sed 's/ (.*//'), $(sox --version | sed 's/.*: *//'), python3-mutagen $("$py" -c 'import mutagen; print(mutagen.version_string)')."
"$py" "$root/scripts/fixtures/facts.py" "$out" "$recipes" "$tools"

# Tag fixtures: one tiny stream with the tags of each case, in tags/.
mkdir -p "$out/tags"
sox -R -D -n -r 22050 -c 1 -b 16 "$work/tag-tone.wav" synth 0.25 sine 440 vol 0.3
lame --quiet -b 32 -m m -t "$work/tag-tone.wav" "$work/tag-base.mp3"
lame --quiet -b 32 -m m -t --id3v2-only --id3v2-utf16 --tt "Grüße aus der Schweiz (Live at Montreux)" \
  --ta "Ünïcødé 歌手" --tl "Zürich Nights" --ty 2001 --tn 3/12 --tg Rock --tc "lame comment" \
  "$work/tag-tone.wav" "$work/tag-v23.mp3"
"$py" "$root/scripts/fixtures/tags.py" "$work/tag-base.mp3" "$work/tag-v23.mp3" "$out/tags" \
  "$out/README.md"

# ---------------------------------------------------------------------------
# Sample songs: a few seconds each, tagged like a user's collection.

# notes NAME RATE NOTE-SECONDS TYPE NOTES...: a melody of equal notes
notes() {
  local name=$1 rate=$2 len=$3 type=$4
  shift 4
  local parts=() i=0
  for n in "$@"; do
    local gain=0.5
    if [[ $n == R ]]; then n=A4 gain=0; fi # a rest
    sox -R -D -n -r "$rate" -c 1 -b 16 "$work/$name-$i.wav" synth "$len" "$type" "$n" \
      fade 0.01 "$len" 0.08 vol "$gain"
    parts+=("$work/$name-$i.wav")
    i=$((i + 1))
  done
  sox -D "${parts[@]}" "$work/$name.wav"
}

notes arp-l 44100 0.25 pluck C4 E4 G4 C5 E5 G5 E5 C5 A3 C4 E4 A4 C5 E5 C5 A4
notes arp-r 44100 0.5 triangle C3 C3 G2 G2 A2 A2 E2 E2
sox -D -M "$work/arp-l.wav" "$work/arp-r.wav" "$work/arp.wav"
lame --quiet -b 128 -m j --id3v1-only --tt "Pluck Arpeggio" --ta "Spinvert Samples" \
  --tl "Sample Songs" --ty 2024 --tc "sox pluck notes, lame -b 128" --tn 1 --tg 52 \
  "$work/arp.wav" "$samples_out/01-pluck-arpeggio.mp3"

notes pad-l 44100 1.0 sine C4 F4 G4 C4
notes pad-m 44100 1.0 sine E4 A4 B4 E4
notes pad-r 44100 1.0 sine G4 C5 D5 G4
sox -D -m "$work/pad-l.wav" "$work/pad-m.wav" "$work/pad-mono.wav"
sox -D -m "$work/pad-m.wav" "$work/pad-r.wav" "$work/pad-right.wav"
sox -D -M "$work/pad-mono.wav" "$work/pad-right.wav" "$work/pad.wav" tremolo 4 40
lame --quiet -V 4 -m j --add-id3v2 --tt "Slow Chords" --ta "Spinvert Samples" \
  --tl "Sample Songs" --ty 2024 --tc "sine chords, lame -V 4" --tn 2 --tg 26 \
  "$work/pad.wav" "$samples_out/02-slow-chords.mp3"

notes bass-l 48000 0.25 square A1 A1 A2 A1 C2 C2 C3 C2 D2 D2 D3 D2 E2 E2 G2 E2
notes bass-r 48000 0.5 sine A4 C5 D5 E5 A4 C5 D5 E5
sox -D -M "$work/bass-l.wav" "$work/bass-r.wav" "$work/bass.wav" lowpass 4000
twolame --quiet -b 160 -m j "$work/bass.wav" "$samples_out/03-square-bass.mp2"

notes mel 22050 0.25 triangle E4 D4 C4 D4 E4 E4 E4 R D4 D4 D4 R E4 G4 G4 R
lame --quiet -b 40 -m m --id3v1-only --tt "Mono Melody" --ta "Spinvert Samples" \
  --tl "Sample Songs" --ty 2024 --tc "triangle notes, 22050 Hz mono" --tn 4 --tg 12 \
  "$work/mel.wav" "$samples_out/04-mono-melody.mp3"

cat >"$samples_out/README.md" <<'EOF'
# Sample songs

Four songs of four seconds to try Spinvert with (add them to a collection, play them,
look at their properties, decode them to WAV). `scripts/make-fixtures.sh`
makes them from synthesised notes (sox), so they are free to share.

- `01-pluck-arpeggio.mp3`: MPEG-1 Layer III, 44100 Hz joint stereo,
  128 kbit/s CBR, ID3v1.1 tag (track 1, genre 52 Electronic).
- `02-slow-chords.mp3`: MPEG-1 Layer III, 44100 Hz joint stereo, VBR
  (lame -V 4, Xing header), ID3v2.3 tag in front and ID3v1.1 tag (track 2,
  genre 26 Ambient).
- `03-square-bass.mp2`: MPEG-1 Layer II, 48000 Hz, 160 kbit/s, joint
  stereo (twolame codes the first frame as plain stereo), no tag.
- `04-mono-melody.mp3`: MPEG-2 Layer III, 22050 Hz mono, 40 kbit/s,
  ID3v1.1 tag (track 4, genre 12 Other).
EOF

echo "make-fixtures: fixtures in $out, sample songs in $samples_out"
ls -l "$out" "$samples_out"
