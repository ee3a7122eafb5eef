#!/usr/bin/env bash
# Makes the benchmark inputs, outside the repository's committed files.
#
#   bash scripts/make-bench-corpus.sh [DIR] [COUNT]
#
# DIR (default build/bench-corpus) receives:
#   info/    COUNT files (default 2000) for analysis and tag benchmarks:
#            copies of the tests/data fixtures (every kind there, including
#            the Xing header without frame count, which fails analysis), plus
#            eight songs of a minute, two behind a 300 KiB ID3v2 picture tag.
#   decode/  20 songs of three minutes for decode benchmarks, encoded with
#            lame as CBR 128 kbit/s, CBR 320 kbit/s and VBR -V 2 in turn.
# Deterministic (sox -R, fixed seeds) and idempotent: files that exist are
# kept. Encoding runs two jobs at a time.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/scripts/make-bench-corpus.sh"
py=/usr/bin/python3 # Debian's python, which has python3-mutagen

# song OUT INDEX SECONDS KIND [APIC_KIB]: one synthesised song, encoded.
# KIND is cbr128, cbr320 or v2. Written under a temporary name, then moved,
# so an interrupted run leaves no half file behind.
song() {
  local out=$1 index=$2 seconds=$3 kind=$4 apic_kib=${5:-0}
  [[ -e $out ]] && return 0
  local tmp
  tmp=$(mktemp -d)
  # Each song gets its own chord, sweep and tremolo rate from its index.
  local base=$((110 + (index * 37) % 220))
  sox -R -D -n -r 44100 -c 1 -b 16 "$tmp/a.wav" synth "$seconds" sine "$base" vol 0.25
  sox -R -D -n -r 44100 -c 1 -b 16 "$tmp/b.wav" synth "$seconds" triangle "$((base * 3 / 2))" vol 0.2
  sox -R -D -n -r 44100 -c 1 -b 16 "$tmp/c.wav" synth "$seconds" sine "$((base * 2))-$((base * 40))" vol 0.2
  sox -R -D -n -r 44100 -c 1 -b 16 "$tmp/d.wav" synth "$seconds" sine "$((base * 5 / 4))" vol 0.25
  sox -R -D -n -r 44100 -c 1 -b 16 "$tmp/n.wav" synth "$seconds" pinknoise vol 0.08
  sox -D -m "$tmp/a.wav" "$tmp/b.wav" "$tmp/c.wav" "$tmp/n.wav" "$tmp/l.wav" \
    tremolo "$((2 + index % 5))" 30
  sox -D -m "$tmp/a.wav" "$tmp/d.wav" "$tmp/c.wav" "$tmp/n.wav" "$tmp/r.wav" \
    tremolo "$((3 + index % 4))" 30
  sox -D -M "$tmp/l.wav" "$tmp/r.wav" "$tmp/song.wav"
  local args
  case $kind in
    cbr128) args=(-b 128) ;;
    cbr320) args=(-b 320) ;;
    v2) args=(-V 2) ;;
    *) echo "unknown kind $kind" >&2; exit 2 ;;
  esac
  lame --quiet "${args[@]}" --tt "Bench Song $index" --ta "Spinvert Bench" \
    --tl "Benchmark Corpus" --ty 2024 --tn "$((index % 255 + 1))" --tg 17 \
    "$tmp/song.wav" "$tmp/song.mp3"
  if ((apic_kib > 0)); then
    "$py" "$root/scripts/fixtures/craft.py" apic "$tmp/song.mp3" "$tmp/tagged.mp3" \
      "$apic_kib" "$index" >/dev/null
    mv "$tmp/tagged.mp3" "$tmp/song.mp3"
  fi
  mv "$tmp/song.mp3" "$out"
  rm -rf "$tmp"
}

if [[ ${1:-} == --song ]]; then
  shift
  song "$@"
  exit 0
fi

dir=${1:-$root/build/bench-corpus}
count=${2:-2000}
for tool in lame sox; do
  command -v "$tool" >/dev/null || bash "$root/scripts/install-deps.sh"
done
if [[ $dir == *[[:space:]]* ]]; then
  echo "make-bench-corpus: DIR must not contain spaces" >&2
  exit 2
fi
mkdir -p "$dir/info" "$dir/decode"
dir=$(cd "$dir" && pwd)

# Song jobs: the decode songs and the larger info songs, two at a time.
jobs=()
kinds=(cbr128 cbr320 v2)
for i in $(seq 1 20); do
  kind=${kinds[$(((i - 1) % 3))]}
  jobs+=("$(printf '%s/decode/song-%02d-%s.mp3 %d 180 %s 0' "$dir" "$i" "$kind" "$i" "$kind")")
done
for i in $(seq 1 8); do
  kind=${kinds[$(((i - 1) % 3))]}
  kib=0
  if ((i % 4 == 0)); then kib=300; fi
  name=$(printf 'large-%02d-%s' "$i" "$kind")
  ((kib > 0)) && name+="-apic300k"
  jobs+=("$dir/info/$name.mp3 $((100 + i)) 60 $kind $kib")
done
printf '%s\n' "${jobs[@]}" | xargs -P2 -L1 bash "$self" --song

# Fill the info corpus up to COUNT with copies of the fixtures, in turn.
# Copies, not hard links: a tag-writing benchmark must never reach the
# committed files. One python process, since a fork per file takes a minute.
n=$("$py" - "$root/tests/data" "$dir/info" "$count" <<'EOF'
import glob, os, shutil, sys
data, info, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
fixtures = sorted(glob.glob(os.path.join(data, "*.mp[123]")))
have = len(glob.glob(os.path.join(info, "large-*")))
made = 0
for i in range(count - have):
    src = fixtures[i % len(fixtures)]
    dst = os.path.join(info, "%05d-%s" % (i, os.path.basename(src)))
    if not os.path.exists(dst):
        shutil.copyfile(src, dst)
        made += 1
print(made)
EOF
)

info_files=$(find "$dir/info" -maxdepth 1 -type f | wc -l)
decode_files=$(find "$dir/decode" -maxdepth 1 -type f | wc -l)
echo "make-bench-corpus: $dir"
echo "  info:   $info_files files ($n new copies), $(du -sh --apparent-size "$dir/info" | cut -f1)"
echo "  decode: $decode_files songs, $(du -sh "$dir/decode" | cut -f1)"
