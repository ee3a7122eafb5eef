#!/usr/bin/env bash
# What files made to cost still cost: sparse files of 10 GiB and songs whose
# compressed cover claims far more than the song holds. Each input is made
# here (a sparse file takes no disk) and run through `spinvert-cli info`,
# `decode` and `decode --name`, each ROUNDS times; the script prints the
# median wall time, the median CPU time (user + system: what a shared
# machine's load does not inflate) and the largest peak memory
# (/usr/bin/time -v) of each, with the goals on wall time and memory:
#   hole.mp3             10 GiB of hole, no stream                 1 s
#   song-then-hole.mp3   a 2 s song, then a hole to 10 GiB         1 s
#   cover-400mb.mp3      a 2 s song, its ID3v2.3 cover compressed  1 s, 100 MB
#                        from 400 MB (about 400 KB) and stating so
#   cover-lies.mp3       the same cover stating 1,000 bytes        1 s, 100 MB
#   cover-at-limit.mp3   an ID3v2.4 cover stating 64 MiB - 1 that  1 s, 100 MB
#                        inflates past 64 MiB: the most one frame
#                        can still cost
# With SPINVERT_GUI naming the window's program (build/bin/spinvert), the
# window is also started offscreen with each sparse file, which it measures
# before it shows, and the CPU time it spends in its first 3 s is printed.
#
#   bash benchmarks/sparse-and-tag-bombs.sh [ROUNDS]
#
# SPINVERT_CLI names the program (default build-release/bin/spinvert-cli,
# else build/bin/spinvert-cli). SPINVERT_CLI_BEFORE, when set, names
# another build of it (an older commit) that runs beside it, for the
# figures before a change; set SPINVERT_CLI_BEFORE_TIMEOUT (seconds,
# default 120) to bound its runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-3}
cli=${SPINVERT_CLI:-$root/build-release/bin/spinvert-cli}
[[ -x $cli ]] || cli=$root/build/bin/spinvert-cli
[[ -x $cli ]] || { echo "build spinvert-cli first" >&2; exit 2; }
before=${SPINVERT_CLI_BEFORE:-}
before_timeout=${SPINVERT_CLI_BEFORE_TIMEOUT:-120}
gui=${SPINVERT_GUI:-}
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song=$root/tests/data/mpeg1-l3-cbr128-stereo-id3v1.mp3

truncate -s 10G "$work/hole.mp3"
cp "$song" "$work/song-then-hole.mp3"
truncate -s 10G "$work/song-then-hole.mp3"
python3 - "$song" "$work" <<'PY'
import os, struct, sys, zlib
song, work = open(sys.argv[1], "rb").read(), sys.argv[2]
def synchsafe(n):
    return bytes((n >> s) & 0x7F for s in (21, 14, 7, 0))
def frame(version, fid, body, flags=0):
    size = struct.pack(">I", len(body)) if version == 3 else synchsafe(len(body))
    return fid + size + struct.pack(">H", flags) + body
def tag(version, frames):
    body = b"".join(frames)
    return b"ID3" + bytes([version, 0, 0]) + synchsafe(len(body)) + body
def deflated(head, zeros):
    z = zlib.compressobj(9)
    out = z.compress(head)
    block = bytes(1 << 20)
    while zeros > 0:
        out += z.compress(block[:min(zeros, len(block))])
        zeros -= min(zeros, len(block))
    return out + z.flush()
cover = b"\0image/jpeg\0\x03\0\xff\xd8\xff"  # APIC fields, then a JPEG's start
title = frame(3, b"TIT2", b"\0Compressed Cover")
big = deflated(cover, 400 * 2**20)
made = {
    "cover-400mb.mp3": tag(3, [title, frame(3, b"APIC", struct.pack(">I", len(cover) + 400 * 2**20) + big, 0x0080)]),
    "cover-lies.mp3": tag(3, [title, frame(3, b"APIC", struct.pack(">I", 1000) + big, 0x0080)]),
    "cover-at-limit.mp3": tag(4, [frame(4, b"TIT2", b"\0Compressed Cover"),
                                  frame(4, b"APIC", synchsafe(2**26 - 1) + deflated(cover, 2**26), 0x0009)]),
}
for name, head in made.items():
    open(os.path.join(work, name), "wb").write(head + song)
PY

inputs=(hole.mp3 song-then-hole.mp3 cover-400mb.mp3 cover-lies.mp3 cover-at-limit.mp3)
commands=(info decode "decode --name")
echo "rounds: $rounds; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for input in "${inputs[@]}"; do
  printf '  %-20s %6s KB on disk, %s bytes long\n' "$input" "$(du -k "$work/$input" | cut -f1)" \
    "$(stat -c %s "$work/$input")"
done

# One run: prints "wall_seconds cpu_seconds peak_kilobytes".
run() {
  local program=$1 command=$2 input=$3 limit=$4 args
  rm -rf "$work/out"
  case $command in
    info) args=(info "$work/$input") ;;
    decode) args=(decode -q -o "$work/out" "$work/$input") ;;
    "decode --name") args=(decode -q -o "$work/out" --name '%A,T% - %T,T%' "$work/$input") ;;
  esac
  SPINVERT_AUDIO_OUTPUT=dummy /usr/bin/time -v -o "$work/time" timeout "$limit" "$program" \
    "${args[@]}" >/dev/null 2>&1 || true
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0
                for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /User time|System time/ { cpu += $2 }
              /Maximum resident set size/ { kb = $2 }
              END { printf "%.2f %.2f %d\n", s, cpu, kb }' "$work/time"
}

median_of() {
  printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

printf '\n%-8s %-20s %-14s %7s %6s %8s  %s\n' build input command wall_s cpu_s peak_MB goal
over=0
for label in after before; do
  program=$cli limit=600
  if [[ $label == before ]]; then
    [[ -n $before ]] || continue
    program=$before limit=$before_timeout
  fi
  for input in "${inputs[@]}"; do
    for command in "${commands[@]}"; do
      walls=() cpus=() peak=0
      for ((r = 0; r < rounds; r++)); do
        read -r wall cpu kb < <(run "$program" "$command" "$input" "$limit")
        walls+=("$wall")
        cpus+=("$cpu")
        ((kb > peak)) && peak=$kb
      done
      median=$(median_of "${walls[@]}")
      cpu=$(median_of "${cpus[@]}")
      megabytes=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
      goal="1 s"
      [[ $input == cover-* ]] && goal="1 s, 100 MB"
      verdict=met
      awk -v w="$median" 'BEGIN { exit !(w > 1) }' && verdict=MISSED
      [[ $input == cover-* ]] && awk -v m="$megabytes" 'BEGIN { exit !(m > 100) }' && verdict=MISSED
      [[ $label == after && $verdict == MISSED ]] && over=1
      printf '%-8s %-20s %-14s %7s %6s %8s  %s %s\n' "$label" "$input" "$command" "$median" \
        "$cpu" "$megabytes" "$goal" "$verdict"
    done
  done
done

if [[ -n $gui ]]; then
  echo
  echo "window: CPU seconds in its first 3 s with the file (the analysis runs before it shows)"
  for input in hole.mp3 song-then-hole.mp3; do
    QT_QPA_PLATFORM=offscreen SPINVERT_AUDIO_OUTPUT=dummy HOME=$work XDG_CONFIG_HOME=$work/config \
      "$gui" "$work/$input" >/dev/null 2>&1 &
    pid=$!
    sleep 3
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    printf '  %-20s %5.2f s (goal: within 1 s)\n' "$input" \
      "$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { print t / hz }')"
  done
fi
exit "$over"
