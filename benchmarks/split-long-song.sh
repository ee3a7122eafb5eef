#!/usr/bin/env bash
# Times a song split across cores: a 60-minute song exported with
# `spinvert-cli decode -j 2` against `-j 1` (and checks the two WAV files
# are the same bytes), and 24 four-minute songs at `-j 2` against the same
# export by a "before" spinvert-cli (built from another commit, such as
# main's), which also exports the 60-minute song at `-j 2`.
# The commands take turns within each round, after one warm-up round that
# fills the page cache; prints each one's median wall and CPU time, the
# ratios, and the load average at the start and the end.
#
#   bash benchmarks/split-long-song.sh [CORPUS_DIR] [ROUNDS]
#
# CORPUS_DIR (default build/bench-corpus/split) gets long/ (one song of 60
# minutes, CBR 128) and four/ (24 songs of 4 minutes: CBR 128, CBR 320,
# VBR -V 2 in turn), made below when missing. ROUNDS defaults to 3. SPINVERT_CLI names the program (default
# build-release/bin/spinvert-cli), BEFORE_CLI the one to compare with
# (default: none; the four-minute rows then show this program alone).
# The WAV files go to a fresh folder in /dev/shm. On a machine shared with
# other sessions, -j 2 needs both cores: run it in a session of its own
# whose scheduling group has a raised priority (docs/benchmarks.md).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-$root/build/bench-corpus/split}
rounds=${2:-3}
cli=${SPINVERT_CLI:-$root/build-release/bin/spinvert-cli}
before=${BEFORE_CLI:-}

[[ -x $cli ]] || { echo "build spinvert-cli first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
mkdir -p "$corpus/long" "$corpus/four"
# Three songs of 4 minutes encoded (scripts/make-bench-corpus.sh's songs),
# each copied to 8 names; the 60-minute song is the first one's frames 15
# times over, joined without re-encoding and without an Info frame (a
# constant-rate mix as a recorder writes it).
kinds=(cbr128 cbr320 v2)
for i in 1 2 3; do
  bash "$root/scripts/make-bench-corpus.sh" --song \
    "$(printf '%s/four/song-%02d-%s.mp3' "$corpus" "$i" "${kinds[$((i - 1))]}")" "$i" 240 "${kinds[$((i - 1))]}"
done
for i in $(seq 4 24); do
  kind=${kinds[$(((i - 1) % 3))]}
  copy=$(printf '%s/four/song-%02d-%s.mp3' "$corpus" "$i" "$kind")
  [[ -e $copy ]] || cp "$(printf '%s/four/song-%02d-%s.mp3' "$corpus" $(((i - 1) % 3 + 1)) "$kind")" "$copy"
done
long=$corpus/long/mix-60min-cbr128.mp3
if [[ ! -e $long ]]; then
  for i in $(seq 1 15); do echo "file '$corpus/four/song-01-cbr128.mp3'"; done >"$long.txt"
  ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$long.txt" -c copy -write_xing 0 \
    -id3v2_version 0 "$long.tmp.mp3"
  mv "$long.tmp.mp3" "$long"
  rm -f "$long.txt"
fi

out=$(mktemp -d /dev/shm/spinvert-split.XXXXXX)
work=$(mktemp -d)
trap 'rm -rf "$out" "$work"' EXIT
names=(long-j1 long-j2 four-j2)
commands=(
  "'$cli' decode -q -j 1 -o '$out/long-j1' '$long' >/dev/null"
  "'$cli' decode -q -j 2 -o '$out/long-j2' '$long' >/dev/null"
  "'$cli' decode -q -j 2 -o '$out/four' '$corpus'/four/*.mp3 >/dev/null"
)
if [[ -n $before ]]; then
  names+=(long-j2-before four-j2-before)
  commands+=("'$before' decode -q -j 2 -o '$out/long-j2-before' '$long' >/dev/null"
    "'$before' decode -q -j 2 -o '$out/four-before' '$corpus'/four/*.mp3 >/dev/null")
fi

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
# time_one NAME COMMAND: appends "wall cpu" to $work/NAME.
time_one() {
  rm -rf "${out:?}"/*
  /usr/bin/time -f '%e %U %S' -o "$work/t" bash -c "$2"
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/t" >>"$work/$1"
}
for i in "${!names[@]}"; do eval "${commands[$i]}"; done  # warm-up
for i in "${!names[@]}"; do : >"$work/${names[$i]}"; done
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    i=$(((k + r) % ${#names[@]}))
    time_one "${names[$i]}" "${commands[$i]}"
  done
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '| run | wall s | CPU s |\n|---|---|---|\n'
declare -A wall
for name in "${names[@]}"; do
  wall[$name]=$(cut -d' ' -f1 "$work/$name" | median)
  printf '| %s | %s | %s |\n' "$name" "${wall[$name]}" "$(cut -d' ' -f2 "$work/$name" | median)"
done

"$cli" decode -q -j 1 -o "$out/long-j1" "$long" >/dev/null
"$cli" decode -q -j 2 -o "$out/long-j2" "$long" >/dev/null
if cmp -s "$out/long-j1/mix-60min-cbr128.wav" "$out/long-j2/mix-60min-cbr128.wav"; then
  same="byte-identical"
else
  same="DIFFERENT"
fi
awk -v a="${wall[long-j2]}" -v b="${wall[long-j1]}" -v s="$same" \
  'BEGIN { printf "60-minute song, -j 2 / -j 1: %.3f (goal: at most 0.60); WAV files %s\n", a / b, s }'
if [[ -n $before ]]; then
  awk -v a="${wall[long-j2]}" -v b="${wall[long-j2-before]}" \
    'BEGIN { printf "60-minute song at -j 2, after / before: %.3f\n", a / b }'
  awk -v a="${wall[four-j2]}" -v b="${wall[four-j2-before]}" \
    'BEGIN { printf "24 four-minute songs at -j 2, after / before: %.3f (goal: at most 1.02)\n", a / b }'
fi
