#!/usr/bin/env bash
# Keeping a WAV library in step with `decode --update --prune`, timed side
# by side in one run:
#   1. a re-run over an unchanged 2,000-song library (hard links of 20
#      songs in 100 album folders), beside `rsync -a --dry-run` over the
#      same tree; goal: at most 1 s;
#   2. --update after retagging 100 of 1,000 songs (copies), beside
#      exporting those 100 songs afresh; goal: at most 0.1 times that, and
#      the retagged WAVs' samples equal to `mpg123 -w`;
#   3. an album of 20 songs moved to another folder: every WAV moved, none
#      decoded; the bytes read from the songs per song (strace) are printed.
# Prints one line per measure and the goals' verdict; exits 1 when one is
# missed.
#
#   bash benchmarks/library-update.sh [SECONDS-PER-SONG]   # default 240: four-minute songs
#
# PARTS picks the measures to run (default "1 2 3"); ALBUMS the albums of
# 20 songs in the second (default 50: 1,000 songs, every tenth retagged).
# SPINVERT_CLI names the program (default build-release/bin/spinvert-cli,
# else build/bin/spinvert-cli).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${SPINVERT_CLI:-$root/build-release/bin/spinvert-cli}
[[ -x $cli ]] || cli=$root/build/bin/spinvert-cli
[[ -x $cli ]] || { echo "build spinvert-cli first" >&2; exit 2; }
seconds=${1:-240}
for tool in rsync strace mid3v2 lame sox mpg123; do
  command -v "$tool" >/dev/null || missing=1
done
if [[ ${missing:-0} == 1 ]]; then
  bash "$root/scripts/install-deps.sh" >/dev/null
  command -v rsync >/dev/null || apt-get install -y -qq rsync strace >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc -l; }
ratio() { echo "scale=3; $1 / $2" | bc -l; }
fail=0
verdict() {  # NAME VALUE LIMIT
  local ok
  ok=$(echo "$2 <= $3" | bc -l)
  printf '  goal %-44s %8.3f <= %s: %s\n' "$1" "$2" "$3" "$([[ $ok == 1 ]] && echo met || echo MISSED)"
  [[ $ok == 1 ]] || fail=1
}

# Twenty songs of different audio, tagged.
mkdir -p "$work/src"
for i in $(seq -w 1 20); do
  sox -n -r 44100 -c 2 -b 16 "$work/src/$i.wav" synth "$seconds" sine $((200 + 37 * 10#$i)) \
    vol 0.3 2>/dev/null
  lame --quiet -b 128 --tt "Song $i" --ta Artist --tl Album --tn "$i" "$work/src/$i.wav" \
    "$work/src/$i.mp3"
  rm "$work/src/$i.wav"
done

parts=${PARTS:-1 2 3}
part() { [[ " $parts " == *" $1 "* ]]; }

if part 1; then
echo "1. unchanged library of 2,000 songs (hard links), re-run"
for a in $(seq -w 1 100); do
  mkdir -p "$work/lib1/Album $a"
  for i in $(seq -w 1 20); do ln "$work/src/$i.mp3" "$work/lib1/Album $a/$i.mp3"; done
done
"$cli" decode --update --keep-tree -q -o "$work/out1" "$work/lib1" >/dev/null 2>&1
sync
start=$(now)
"$cli" decode --update --prune --keep-tree -q -o "$work/out1" "$work/lib1" >"$work/rerun.txt" 2>&1
rerun=$(elapsed "$start")
start=$(now)
rsync -a --dry-run "$work/lib1/" "$work/rsync-copy/" >/dev/null
rsync_time=$(elapsed "$start")
skipped=$(grep -c '^\[.*skipped.*up to date' "$work/rerun.txt" || true)
printf '  spinvert-cli decode --update --prune  %6.3f s (%s of 2000 skipped)\n' "$rerun" "$skipped"
printf '  rsync -a --dry-run, same tree         %6.3f s\n' "$rsync_time"
verdict "re-run of 2,000 unchanged songs (s)" "$rerun" 1
[[ $skipped == 2000 ]] || { echo "  not every song was skipped" >&2; fail=1; }
rm -rf "$work/out1" "$work/lib1"
fi

if part 2; then
echo "2. every tenth of $((${ALBUMS:-50} * 20)) songs retagged"
for a in $(seq -w 1 "${ALBUMS:-50}"); do
  mkdir -p "$work/lib2/Album $a"
  for i in $(seq -w 1 20); do cp "$work/src/$i.mp3" "$work/lib2/Album $a/$i.mp3"; done
done
"$cli" decode --update --keep-tree -q -o "$work/out2" "$work/lib2" >/dev/null 2>&1
mapfile -t retagged < <(find "$work/lib2" -name '*.mp3' | sort | awk 'NR % 10 == 1')
for song in "${retagged[@]}"; do mid3v2 -t "Retitled" "$song" >/dev/null; done
sync
start=$(now)
"$cli" decode --update --keep-tree -q -o "$work/out2" "$work/lib2" >"$work/update.txt" 2>&1
update=$(elapsed "$start")
start=$(now)
"$cli" decode -q -o "$work/fresh" "${retagged[@]}" >/dev/null 2>&1
fresh=$(elapsed "$start")
count=$(grep -c '^\[.*retagged' "$work/update.txt" || true)
printf '  decode --update (%s retagged)         %6.3f s\n' "$count" "$update"
printf '  decode of those %s afresh             %6.3f s\n' "${#retagged[@]}" "$fresh"
verdict "update / fresh export of the retagged" "$(ratio "$update" "$fresh")" 0.1
[[ $count == "${#retagged[@]}" ]] || { echo "  $count of ${#retagged[@]} retagged" >&2; fail=1; }
# The samples of a retagged WAV: those mpg123 writes.
song=${retagged[0]}
wav="$work/out2/$(basename "$(dirname "$song")")/$(basename "$song" .mp3).wav"
mpg123 -q -w "$work/ref.wav" "$song"
python3 - "$wav" "$work/ref.wav" <<'PY' || fail=1
import sys, wave
a, b = (wave.open(p) for p in sys.argv[1:3])
same = a.readframes(a.getnframes()) == b.readframes(b.getnframes())
print("  retagged WAV's samples equal mpg123 -w's:", "yes" if same else "NO")
sys.exit(0 if same else 1)
PY
rm -rf "$work/out2" "$work/fresh"
fi

if part 3; then
echo "3. an album of 20 songs moved"
mkdir -p "$work/lib3/Old"
cp "$work"/src/*.mp3 "$work/lib3/Old/"
"$cli" decode --update --prune --keep-tree -q -o "$work/out3" "$work/lib3" >/dev/null 2>&1
mv "$work/lib3/Old" "$work/lib3/New"
strace -f -qq -e trace=openat,read,pread64 -o "$work/trace" \
  "$cli" decode --update --prune --keep-tree -q -o "$work/out3" "$work/lib3" >"$work/move.txt" 2>&1
moved=$(grep -c '^\[.*moved' "$work/move.txt" || true)
# Bytes read from descriptors opened on the songs.
read_bytes=$(python3 - "$work/trace" "$work/lib3/New" <<'PY'
import re, sys
fds, total = {}, 0
for line in open(sys.argv[1]):
    m = re.match(r'(\d+)\s+openat\(.*?"([^"]*)".*= (\d+)$', line)
    if m:
        fds[(m[1], m[3])] = m[2].startswith(sys.argv[2])
        continue
    m = re.match(r'(\d+)\s+p?read(?:64)?\((\d+),.*= (\d+)$', line)
    if m and fds.get((m[1], m[2])):
        total += int(m[3])
print(total)
PY
)
song_bytes=$(stat -c %s "$work/src/01.mp3")
printf '  %s of 20 moved; %s bytes read from the songs, %s per song (a song is %s bytes)\n' \
  "$moved" "$read_bytes" "$((read_bytes / 20))" "$song_bytes"
[[ $moved == 20 ]] || { echo "  not every WAV was moved" >&2; fail=1; }
[[ -z $(find "$work/out3/Old" -name '*.wav' 2>/dev/null) ]] || { echo "  WAVs left in Old" >&2; fail=1; }
fi

exit $fail
