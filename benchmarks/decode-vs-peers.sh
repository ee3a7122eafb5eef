#!/usr/bin/env bash
# Times exporting the decode corpus to WAV files with `spinvert-cli decode`
# (-j 1 and -j 2) against `mpg123 -w`, ffmpeg and sox, one song per process
# for the peers as people run them in a loop. The tools take turns within
# each round (the order rotates), after one warm-up round that fills the
# page cache. Prints each tool's median wall and CPU (user + system) time,
# its ratio to the fastest peer's wall time, its peak memory, and the goals.
# A control row, mpg123-x2 (two mpg123 processes at a time), shows what two
# jobs can gain on the machine at that moment: on a shared machine whose
# cores are busy, -j 2 cannot beat it, and its ratio to mpg123-x2 says more
# than the ratio to one mpg123. Two more control rows measure the floor any
# program built on libmpg123 stands on: decode-only runs libmpg123 over all
# songs in one `mpg123 -t` process (decoding, no output, no process per
# song), decode-only-x2 two such processes on half the songs each. A
# one-job export cannot take less than decode-only, a two-job export less
# than decode-only-x2. Controls are never the fastest peer.
#
#   bash benchmarks/decode-vs-peers.sh [CORPUS_DIR] [ROUNDS]
#
# CORPUS_DIR defaults to build/bench-corpus (made by
# scripts/make-bench-corpus.sh; its decode/ folder holds 20 songs of three
# minutes: CBR 128, CBR 320 and VBR). ROUNDS defaults to 3.
# SPINVERT_CLI names the program (default build-release/bin/spinvert-cli); OUT_DIR
# the folder for the WAV files (default a fresh folder in /dev/shm, so disk
# speed does not blur the comparison; about 640 MB at a time).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-$root/build/bench-corpus}
rounds=${2:-3}
cli=${SPINVERT_CLI:-$root/build-release/bin/spinvert-cli}

[[ -x $cli ]] || { echo "build spinvert-cli first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
[[ -d $corpus/decode ]] || bash "$root/scripts/make-bench-corpus.sh" "$corpus"
for tool in mpg123 ffmpeg sox /usr/bin/time; do
  command -v "$tool" >/dev/null || bash "$root/scripts/install-deps.sh"
done

work=$(mktemp -d)
out=${OUT_DIR:-$(mktemp -d /dev/shm/spinvert-bench.XXXXXX)}
trap 'rm -rf "$work"; [[ -z ${OUT_DIR:-} ]] && rm -rf "$out"' EXIT
list=$work/songs.txt
find "$corpus/decode" -maxdepth 1 -type f -name '*.mp3' | sort >"$list"
count=$(wc -l <"$list")
((count >= 20)) || { echo "the corpus has $count songs; 20 are needed" >&2; exit 2; }
echo "corpus: $count songs, $(du -sh "$corpus/decode" | cut -f1), in $corpus/decode"
echo "output: $out"

# Each tool: a name and a command that decodes every song of $list into $out.
names=(spinvert-j1 spinvert-j2 mpg123 mpg123-x2 decode-only decode-only-x2 ffmpeg sox)
commands=(
  "xargs -d '\n' -a '$list' '$cli' decode -q -j 1 -o '$out' >/dev/null"
  "xargs -d '\n' -a '$list' '$cli' decode -q -j 2 -o '$out' >/dev/null"
  "while IFS= read -r f; do n=\${f##*/}; mpg123 -q -w \"$out/\${n%.*}.wav\" \"\$f\"; done <'$list'"
  "xargs -d '\n' -a '$list' -P 2 -I{} sh -c 'n=\${1##*/}; exec mpg123 -q -w \"$out/\${n%.*}.wav\" \"\$1\"' sh {}"
  "xargs -d '\n' -a '$list' mpg123 -q -t"
  "xargs -d '\n' -a '$list' -P 2 -n $(((count + 1) / 2)) mpg123 -q -t"
  "while IFS= read -r f; do n=\${f##*/}; ffmpeg -nostdin -v error -y -i \"\$f\" -c:a pcm_s16le \"$out/\${n%.*}.wav\"; done <'$list'"
  "while IFS= read -r f; do n=\${f##*/}; sox \"\$f\" -b 16 \"$out/\${n%.*}.wav\"; done <'$list'"
)

results=$work/results.txt
: >"$results"
run() { # run ROUND INDEX: one timed run of a tool, its figures appended
  local round=$1 i=$2
  rm -rf "$out" && mkdir -p "$out"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" bash -c "${commands[$i]}"
  local made
  made=$(find "$out" -maxdepth 1 -name '*.wav' | wc -l)
  if [[ ${names[$i]} != decode-only* ]] && ((made != count)); then
    echo "${names[$i]} wrote $made of $count files" >&2
    exit 1
  fi
  ((round == 0)) || echo "${names[$i]} $(cat "$work/time.txt")" >>"$results"
}

for round in $(seq 0 "$rounds"); do
  n=${#names[@]}
  for k in $(seq 0 $((n - 1))); do
    run "$round" $(((k + round) % n))
  done
  ((round == 0)) && echo "warm-up round done" || echo "round $round of $rounds done"
done
rm -rf "$out"

python3 - "$results" "$count" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
count = int(sys.argv[2])
order = ["spinvert-j1", "spinvert-j2", "mpg123", "mpg123-x2", "decode-only", "decode-only-x2",
         "ffmpeg", "sox"]
controls = {"mpg123-x2", "decode-only", "decode-only-x2"}
tools = sorted({row[0] for row in rows}, key=order.index)
figures = {}
for tool in tools:
    mine = [r for r in rows if r[0] == tool]
    figures[tool] = dict(
        wall=statistics.median(float(r[1]) for r in mine),
        cpu=statistics.median(float(r[2]) + float(r[3]) for r in mine),
        peak_mb=max(int(r[4]) for r in mine) / 1024,
        runs=len(mine),
    )
peers = [t for t in tools if not t.startswith("spinvert") and t not in controls]
fastest = min(peers, key=lambda t: figures[t]["wall"])
best = figures[fastest]["wall"]
print(f"\n{count} songs; median of {figures[tools[0]]['runs']} runs per tool; "
      f"load average before the summary: {open('/proc/loadavg').read().split()[0]}")
# CPU time moves less than wall time when other work shares the cores.
best_cpu = figures[fastest]["cpu"]
print(f"{'tool':<15}{'wall s':>9}{'cpu s':>9}{'wall / fastest peer':>22}{'cpu / peer cpu':>15}{'peak MB':>10}")
for tool in tools:
    f = figures[tool]
    print(f"{tool:<15}{f['wall']:>9.2f}{f['cpu']:>9.2f}{f['wall'] / best:>22.3f}"
          f"{f['cpu'] / best_cpu:>15.3f}{f['peak_mb']:>10.1f}")
j1 = figures["spinvert-j1"]["wall"] / best
j2 = figures["spinvert-j2"]["wall"] / best
peak = max(figures["spinvert-j1"]["peak_mb"], figures["spinvert-j2"]["peak_mb"])
print(f"\nfastest peer: {fastest}")
print(f"-j 1: {j1:.3f} x fastest peer wall  (goal <= 0.70)  {'met' if j1 <= 0.70 else 'MISSED'}")
print(f"-j 2: {j2:.3f} x fastest peer wall  (goal <= 0.36)  {'met' if j2 <= 0.36 else 'MISSED'}")
if "mpg123-x2" in figures:
    x2 = figures["mpg123-x2"]["wall"]
    print(f"      two mpg123 at a time take {x2 / best:.3f} x one; "
          f"-j 2 takes {figures['spinvert-j2']['wall'] / x2:.3f} x two mpg123 at a time")
if "decode-only" in figures and "decode-only-x2" in figures:
    floor1 = figures["decode-only"]["wall"] / best
    floor2 = figures["decode-only-x2"]["wall"] / best
    print(f"      libmpg123's decoding alone takes {floor1:.3f} x on one core and {floor2:.3f} x on two: "
          f"the least -j 1 and -j 2 can take")
print(f"decode peak memory: {peak:.1f} MB  (goal < 50)  {'met' if peak < 50 else 'MISSED'}")
PY
