#!/usr/bin/env bash
# Bytes that `spinvert-cli decode` reads from each input, counted with
# strace, against the input's size. The goal is at most 1.2 x the size:
# the engine reads each song about once, tags and damage included.
#
#   bash benchmarks/bytes-read.sh
#
# The inputs are the test fixtures and songs built here with the edges that
# cost extra reads before: two ID3v2 tags in a row with padding, an appended
# ID3v2.4 tag with 256 KiB of padding, damage at the start, garbage after
# the song. SPINVERT_CLI names the program (default build/bin/spinvert-cli).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${SPINVERT_CLI:-$root/build/bin/spinvert-cli}
[[ -x $cli ]] || { echo "build spinvert-cli first" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$root/tests/data" "$work" <<'PY'
import os, random, sys
data, work = sys.argv[1], sys.argv[2]
def id3(total, footer=False):
    body = total - 10 - (10 if footer else 0)
    size = bytes((body >> s) & 0x7F for s in (21, 14, 7, 0))
    head = b"ID3" + bytes([4, 0, 0x10 if footer else 0]) + size
    return head + b"\0" * body + ((b"3DI" + head[3:]) if footer else b"")
rng = random.Random(1)
song = open(os.path.join(data, "mpeg1-l3-cbr128-stereo-id3v1.mp3"), "rb").read()
vbr = bytearray(open(os.path.join(data, "mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3"), "rb").read())
vbr[5000:9000] = bytes(rng.randrange(256) for _ in range(4000))
made = {
    "two-id3v2-tags.mp3": id3(100) + id3(70 * 1024 + 10) + song,
    "appended-id3v24.mp3": song[:-128] + id3(256 * 1024 + 20, True) + song[-128:],
    "damaged-start.mp3": bytes(vbr),
    "garbage-after.mp3": song[:-128] + bytes(rng.randrange(256) for _ in range(64 * 1024)),
}
for name, bytes_ in made.items():
    open(os.path.join(work, name), "wb").write(bytes_)
PY

inputs=("$work"/*.mp3 "$root"/tests/data/*.mp[23])
printf '%-40s %9s %9s %6s %9s %6s\n' input size read ratio engine ratio
worst=0
for input in "${inputs[@]}"; do
  size=$(stat -c %s "$input")
  SPINVERT_AUDIO_OUTPUT=dummy strace -f -y -qq -e trace=read,pread64,readv,preadv -o "$work/trace" \
    "$cli" decode -o "$work/out" "$input" >/dev/null 2>&1 || true
  # Per thread: the engine's worker is the thread that reads the most;
  # the rest is the command line's own look at the song (its length, tags).
  read -r read_bytes engine_bytes < <(grep -F "<$(realpath "$input")>" "$work/trace" |
    sed -nE 's/^([0-9]+) .*= ([0-9]+)$/\1 \2/p' |
    awk '{ t[$1] += $2; s += $2 } END { m = 0; for (k in t) if (t[k] > m) m = t[k]; print s + 0, m + 0 }')
  ratio=$(awk -v r="$read_bytes" -v s="$size" 'BEGIN { printf "%.2f", r / s }')
  engine_ratio=$(awk -v r="$engine_bytes" -v s="$size" 'BEGIN { printf "%.2f", r / s }')
  printf '%-40s %9d %9d %6s %9d %6s\n' "$(basename "$input")" "$size" "$read_bytes" "$ratio" \
    "$engine_bytes" "$engine_ratio"
  worst=$(awk -v a="$worst" -v b="$engine_ratio" 'BEGIN { print (b > a) ? b : a }')
  rm -rf "$work/out"
done
echo "largest ratio of the engine's reads: $worst (goal: at most 1.2)"
