#!/usr/bin/env bash
# Zeroes one frame header at a time (frames 2 to 24) in six fixtures and
# exports each damaged copy with `spinvert-cli decode` and with `mpg123 -w`.
# Prints one line per damaged file that spinvert refuses or whose sample
# count is more than two frames away from the undamaged song's less the one
# damaged frame, then the totals: exported, refused, within two frames of
# that count, and within two frames of mpg123's WAV. (mpg123 -w starts its
# WAV file again when a chance frame inside the damage changes the format,
# so after such damage its file lacks everything before it.)
#
#   bash benchmarks/damage-sweep.sh [FIRST_FRAME] [LAST_FRAME]
#
# SPINVERT_CLI names the program (default build/bin/spinvert-cli).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${SPINVERT_CLI:-$root/build/bin/spinvert-cli}
[[ -x $cli ]] || { echo "build spinvert-cli first" >&2; exit 2; }
command -v mpg123 >/dev/null || bash "$root/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

SPINVERT_CLI=$cli WORK=$work FIRST=${1:-2} LAST=${2:-24} DATA=$root/tests/data \
  python3 - "$root/scripts/fixtures" <<'PY'
import os, subprocess, sys
sys.path.insert(0, sys.argv[1])
from facts import measure

FIXTURES = [
    "mpeg1-l3-cbr128-stereo-id3v1.mp3",
    "mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3",
    "mpeg1-l3-cbr192-stereo-apic.mp3",
    "mpeg2-l3-cbr64-stereo-22k.mp3",
    "mpeg25-l3-cbr32-stereo-11k.mp3",
    "mpeg1-l2-cbr192-stereo-48k.mp2",
]
SAMPLES_PER_FRAME = {1: 384, 2: 1152, 3: 1152}
cli, work, data = os.environ["SPINVERT_CLI"], os.environ["WORK"], os.environ["DATA"]
first, last = int(os.environ["FIRST"]), int(os.environ["LAST"])


def wav_frames(path):
    """Sample frames in a 16-bit WAV file, from its data chunk; None if absent."""
    if not os.path.exists(path):
        return None
    raw = open(path, "rb").read()
    pos = 12
    channels = 1
    while pos + 8 <= len(raw):
        kind, size = raw[pos:pos + 4], int.from_bytes(raw[pos + 4:pos + 8], "little")
        if kind == b"fmt ":
            channels = int.from_bytes(raw[pos + 10:pos + 12], "little")
        if kind == b"data":
            return min(size, len(raw) - pos - 8) // (2 * channels)
        pos += 8 + size + (size & 1)
    return None


def facts_samples(path):
    """Samples of the undamaged song as mpg123 decodes it."""
    ref = os.path.join(work, "clean.wav")
    subprocess.run(["mpg123", "-q", "-w", ref, path], check=True, capture_output=True)
    return wav_frames(ref)


exported = refused = close = near_mpg123 = 0
for name in FIXTURES:
    facts = measure(os.path.join(data, name))
    spf = SAMPLES_PER_FRAME[facts["layer"]]
    if facts["layer"] == 3 and facts["version"] != 1:
        spf = 576
    original = open(os.path.join(data, name), "rb").read()
    expected = int(facts_samples(os.path.join(data, name))) - spf
    for frame in range(first, last + 1):
        at = facts["offsets"][frame]
        damaged = bytearray(original)
        damaged[at:at + 4] = b"\0\0\0\0"
        stem = f"{os.path.splitext(name)[0]}-frame{frame}"
        song = os.path.join(work, stem + os.path.splitext(name)[1])
        open(song, "wb").write(damaged)
        out = os.path.join(work, "out")
        os.makedirs(out, exist_ok=True)
        run = subprocess.run([cli, "decode", "-q", "-j", "1", "-o", out, song],
                             capture_output=True, text=True)
        ours = wav_frames(os.path.join(out, stem + ".wav"))
        ref_path = os.path.join(work, "ref.wav")
        subprocess.run(["mpg123", "-q", "-w", ref_path, song], capture_output=True)
        theirs = wav_frames(ref_path)
        for leftover in (os.path.join(out, stem + ".wav"), ref_path, song):
            if os.path.exists(leftover):
                os.remove(leftover)
        if ours is None:
            refused += 1
            reason = (run.stderr.strip() or run.stdout.strip()).splitlines()
            print(f"refused  {stem}: {reason[-1] if reason else run.returncode}")
            continue
        exported += 1
        if theirs is not None and abs(ours - theirs) <= 2 * spf:
            near_mpg123 += 1
        if abs(ours - expected) <= 2 * spf:
            close += 1
        else:
            print(f"differs  {stem}: {ours} samples, expected {expected}, mpg123 {theirs}")
total = exported + refused
print(f"damaged files: {total}; exported: {exported}; refused: {refused}; "
      f"within two frames of the song less one frame: {close}; "
      f"within two frames of mpg123 -w: {near_mpg123}")
PY
