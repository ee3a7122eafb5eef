#!/usr/bin/env bash
# Songs that do not start on a frame: random junk of 1 byte to 8 KB before
# the song, and the song with its first bytes cut off (every 64th byte
# through its first 4 KB, so each of its first frames is cut at several
# places, plus cuts inside the first header). Each damaged copy is exported
# with `spinvert-cli decode` and with `mpg123 -w`; a case counts as equal
# when the two WAV files hold the very same samples (gapless trim
# included). The damage warning is checked too: it must count exactly the
# bytes before the song's first whole frame (the junk, or the rest of the
# cut frame), less zeros at the start, and no other warning may come. Prints
# a line per case that differs, then the counts per song and in all. Takes
# a minute or two; not a test.
#
#   bash benchmarks/start-of-file-matrix.sh
#
# The songs are made here from a synthesised three-second sound: lame -b 128
# -t (constant rate, no Info frame), lame -b 128 (constant rate with an Info
# frame), lame -V 5 (variable rate with a Xing/LAME frame) and twolame -b
# 192 (Layer II). SPINVERT_CLI names the program (default
# build/bin/spinvert-cli).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${SPINVERT_CLI:-$root/build/bin/spinvert-cli}
[[ -x $cli ]] || { echo "build spinvert-cli first" >&2; exit 2; }
for tool in mpg123 lame twolame sox; do
  command -v "$tool" >/dev/null || bash "$root/scripts/install-deps.sh"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -R -D -n -r 44100 -c 2 -b 16 "$work/source.wav" synth 3 sine 440 sine 660 pinknoise \
  remix 1,3 2,3 fade 0.05 3 0.05
sox -R -D "$work/source.wav" -r 48000 "$work/source48.wav"
lame --quiet -b 128 -t "$work/source.wav" "$work/cbr.mp3"
lame --quiet -b 128 "$work/source.wav" "$work/cbr-info.mp3"
lame --quiet -V 5 "$work/source.wav" "$work/vbr.mp3"
twolame --quiet -b 192 "$work/source48.wav" "$work/layer2.mp2"

SPINVERT_CLI=$cli WORK=$work python3 - "$root/scripts/fixtures" <<'PY'
import os, random, re, subprocess, sys
sys.path.insert(0, sys.argv[1])
from facts import header, word_at

cli, work = os.environ["SPINVERT_CLI"], os.environ["WORK"]
SONGS = ["cbr.mp3", "cbr-info.mp3", "vbr.mp3", "layer2.mp2"]
JUNK = list(range(1, 64)) + list(range(64, 8193, 64))
CUTS = [1, 2, 3] + list(range(64, 4097, 64))


def wav_data(path):
    """The data chunk of a WAV file; None if there is no file."""
    if not os.path.exists(path):
        return None
    raw = open(path, "rb").read()
    pos = 12
    while pos + 8 <= len(raw):
        kind, size = raw[pos:pos + 4], int.from_bytes(raw[pos + 4:pos + 8], "little")
        if kind == b"data":
            return raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return None


def frame_starts(data):
    starts, pos = [], 0
    while pos + 4 <= len(data) and (h := header(word_at(data, pos))) is not None:
        starts.append(pos)
        pos += h["size"]
    return starts


def skipped(data, first_frame):
    """The bytes before the first whole frame, less zeros at the start."""
    zeros = len(data[:first_frame]) - len(data[:first_frame].lstrip(b"\0"))
    return first_frame - zeros


WARNING = re.compile(r'warning: "(.*)": (.*)$')
DAMAGE = re.compile(r"skipped (\d+) bytes of damaged data in 1 place")

total_cases = total_equal = total_warned = 0
for song in SONGS:
    stem, ext = os.path.splitext(song)
    original = open(os.path.join(work, song), "rb").read()
    starts = frame_starts(original)
    cases, expected = {}, {}
    for length in JUNK:
        junk = random.Random(length).randbytes(length)
        cases[f"{stem}-junk{length}"] = junk + original
        expected[f"{stem}-junk{length}"] = skipped(junk + original, length)
    for cut in CUTS:
        cases[f"{stem}-cut{cut}"] = original[cut:]
        first = next(start for start in starts if start >= cut)
        expected[f"{stem}-cut{cut}"] = skipped(original[cut:], first - cut)
    folder = os.path.join(work, stem)
    out = os.path.join(folder, "out")
    os.makedirs(out)
    paths = []
    for name, data in cases.items():
        path = os.path.join(folder, name + ext)
        open(path, "wb").write(data)
        paths.append(path)
    run = subprocess.run([cli, "decode", "-q", "--no-tags", "-o", out] + paths,
                         capture_output=True, text=True)
    warnings = {}
    for line in run.stderr.splitlines():
        if match := WARNING.match(line):
            warnings.setdefault(match.group(1), []).append(match.group(2))
    equal = warned = 0
    for name, path in zip(cases, paths):
        said = warnings.get(path, [])
        counted = [int(m.group(1)) for m in map(DAMAGE.fullmatch, said) if m]
        right = (said == [] and expected[name] == 0) or (len(said) == 1 and counted == [expected[name]])
        if right:
            warned += 1
        else:
            print(f"warning  {name}: {said or 'none'}, expected {expected[name]} bytes skipped")
        reference = os.path.join(folder, "reference.wav")
        subprocess.run(["mpg123", "-q", "-w", reference, path], capture_output=True)
        theirs = wav_data(reference)
        ours = wav_data(os.path.join(out, name + ".wav"))
        if ours is not None and ours == theirs:
            equal += 1
        else:
            frames = lambda d: "none" if d is None else str(len(d) // 4)
            print(f"differs  {name}: {frames(ours)} sample frames, mpg123 {frames(theirs)}")
    print(f"{song}: {equal} of {len(cases)} equal to mpg123 -w, {warned} with the right warning")
    total_cases += len(cases)
    total_equal += equal
    total_warned += warned
print(f"start-of-file matrix: {total_equal} of {total_cases} cases equal to mpg123 -w; "
      f"{total_warned} of {total_cases} warn of exactly the bytes skipped")
PY
