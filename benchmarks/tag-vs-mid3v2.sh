#!/usr/bin/env bash
# Times `spinvert-cli tag` on SONGS songs in one call against a shell loop
# of `mid3v2` (mutagen's command-line tool) over the same songs, with the
# same edits (title, artist, album, album artist, track and disc with
# totals, genre, a full date, a JPEG front cover), in turns within one run,
# and prints the ratio (goal: spinvert-cli / mid3v2 <= 0.5).
#
#   bash benchmarks/tag-vs-mid3v2.sh [SONGS] [RUNS]
#
# The songs are copies (each its own file, as in a library) of a small
# fixture with an ID3v2 and an ID3v1 tag, made afresh before every timed
# run (not timed). Before timing, one song edited by each tool is read back
# with mutagen: both must hold the same frames.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
songs=${1:-1000}
runs=${2:-3}
cli=${SPINVERT_CLI:-$root/build/bin/spinvert-cli}
fixture=$root/tests/data/mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3

[[ -x $cli ]] || { echo "build spinvert-cli first (cmake --build build --target spinvert-cli)" >&2; exit 2; }
command -v mid3v2 >/dev/null || { echo "mid3v2 is missing (apt-get install python3-mutagen)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/template"
for ((i = 1; i <= songs; ++i)); do cp "$fixture" "$work/template/$(printf '%04d' "$i") Song.mp3"; done
ffmpeg -v error -f lavfi -i color=red:s=300x300 -frames:v 1 -f image2 "$work/cover.jpg"

# The same edits, spelled for each tool.
spinvert_edit=(--title 'A Title' --artist 'An Artist' --album 'An Album' --album-artist 'The Band'
  --track 3/12 --disc 1/2 --genre Rock --year 2021-03-04 --cover "$work/cover.jpg")
mid3v2_edit=(-t 'A Title' -a 'An Artist' -A 'An Album' --TPE2 'The Band'
  -T 3/12 --TPOS 1/2 -g Rock -y 2021-03-04 -p "$work/cover.jpg::3:image/jpeg")
printf '%q ' "${spinvert_edit[@]}" >"$work/spinvert-args"
printf '%q ' "${mid3v2_edit[@]}" >"$work/mid3v2-args"

# One song each way, read back alike.
cp "$fixture" "$work/one-spinvert.mp3"
cp "$fixture" "$work/one-mid3v2.mp3"
"$cli" tag "$work/one-spinvert.mp3" "${spinvert_edit[@]}" >/dev/null
mid3v2 "${mid3v2_edit[@]}" "$work/one-mid3v2.mp3" >/dev/null
/usr/bin/python3 - "$work/one-spinvert.mp3" "$work/one-mid3v2.mp3" <<'PY'
import sys
from mutagen.id3 import ID3
def frames(path):
    tags = ID3(path)
    got = {key: str(tags[key].text[0]) for key in
           ("TIT2", "TPE1", "TALB", "TPE2", "TRCK", "TPOS", "TDRC") if key in tags}
    got["TCON"] = tags["TCON"].genres
    got["APIC"] = [(p.type, p.mime, p.data) for p in tags.getall("APIC")]
    return got
a, b = frames(sys.argv[1]), frames(sys.argv[2])
if a != b:
    sys.exit(f"the two tools wrote different tags:\n{a.keys()}\n{[(k, a.get(k), b.get(k)) for k in a if a.get(k) != b.get(k)]}")
PY

prepare="rm -rf '$work/songs' && cp -r '$work/template' '$work/songs'"
hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$work/times.json" \
  --prepare "$prepare" \
  -n spinvert-cli "$cli tag '$work/songs/'*.mp3 $(cat "$work/spinvert-args") >/dev/null 2>&1" \
  -n mid3v2 "for f in '$work/songs/'*.mp3; do mid3v2 $(cat "$work/mid3v2-args") \"\$f\" >/dev/null; done" \
  >/dev/null

python3 - "$work/times.json" "$songs" <<'PY'
import json, os, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]} songs, load average {os.getloadavg()[0]:.2f}")
print(f"{'tool':<14}{'median s':>10}{'stddev s':>10}{'ms/song':>10}")
for name, r in results.items():
    print(f"{name:<14}{r['median']:>10.3f}{r['stddev'] or 0:>10.3f}"
          f"{1000 * r['median'] / int(sys.argv[2]):>10.2f}")
ratio = results["spinvert-cli"]["median"] / results["mid3v2"]["median"]
print(f"spinvert-cli / mid3v2: {ratio:.3f}  (goal <= 0.5)")
PY
