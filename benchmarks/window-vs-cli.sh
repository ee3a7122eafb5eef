#!/usr/bin/env bash
# Times the window's export of the 20 decode-corpus songs (gui_export_time,
# offscreen, the engines writing real WAV files) at N songs at once against
# `spinvert-cli decode -j N -q -o DIR` over the same songs, for each N of
# JOBS (default "1 2"). The runs take turns within each round (the order
# reverses every other round), after one warm-up round that fills the page
# cache. Prints each one's median and the goals: the window at most 1.05
# times the command line at the same N, and the window at the largest N at
# most 0.55 times its own one-job time.
#
#   bash benchmarks/window-vs-cli.sh [CORPUS_DIR] [ROUNDS]
#
# CORPUS_DIR defaults to build/bench-corpus (made by
# scripts/make-bench-corpus.sh); ROUNDS defaults to 5. BIN names the folder
# of the programs (default build-release/bin); OUT_DIR the folder for the WAV
# files (default a fresh folder in /dev/shm, about 640 MB at a time); JOBS
# the job counts to compare.
#
# The window's figure is its export alone, from the click on Export to the
# closing box; the command line's is the whole command, start-up included.
# The window's whole process (Qt, the window, the analysis of the songs) is
# printed beside it for reference.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-$root/build/bench-corpus}
rounds=${2:-5}
read -r -a job_counts <<<"${JOBS:-1 2}"
bin=${BIN:-$root/build-release/bin}
cli=$bin/spinvert-cli
gui=$bin/gui_export_time

for program in "$cli" "$gui"; do
  [[ -x $program ]] || {
    echo "build $(basename "$program") first (cmake --preset release &&" \
      "cmake --build --preset release --target spinvert-cli gui_export_time)" >&2
    exit 2
  }
done
[[ -d $corpus/decode ]] || bash "$root/scripts/make-bench-corpus.sh" "$corpus"
mapfile -t songs < <(find "$corpus/decode" -maxdepth 1 -type f -name '*.mp3' | sort | head -n 20)
((${#songs[@]} == 20)) || { echo "the corpus has ${#songs[@]} songs; 20 are needed" >&2; exit 2; }

work=$(mktemp -d)
out=${OUT_DIR:-$(mktemp -d /dev/shm/spinvert-window-bench.XXXXXX)}
trap 'rm -rf "$work"; [[ -z ${OUT_DIR:-} ]] && rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen
echo "corpus: ${#songs[@]} songs in $corpus/decode; output: $out"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

results=$work/results.txt
: >"$results"
now() { date +%s.%N; }
wav_count() { find "$out" -maxdepth 1 -name '*.wav' | wc -l; }

run_cli() { # run_cli ROUND JOBS
  rm -rf "$out" && mkdir -p "$out"
  local start end
  start=$(now)
  "$cli" decode -j "$2" -q -o "$out" "${songs[@]}" >/dev/null
  end=$(now)
  local made
  made=$(wav_count)
  ((made == ${#songs[@]})) || { echo "spinvert-cli wrote $made of ${#songs[@]} files" >&2; exit 1; }
  (($1 == 0)) || echo "cli $2 $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') -" >>"$results"
}

run_window() { # run_window ROUND JOBS
  rm -rf "$out" && mkdir -p "$out"
  local line made
  line=$("$gui" -j "$2" "$out" "${songs[@]}")
  # "export_seconds S process_seconds P written N"
  read -r _ export_s _ process_s _ made <<<"$line"
  ((made == ${#songs[@]})) || { echo "the window wrote $made of ${#songs[@]} files" >&2; exit 1; }
  (($1 == 0)) || echo "window $2 $export_s $process_s" >>"$results"
}

runs=()
for jobs in "${job_counts[@]}"; do runs+=("cli $jobs" "window $jobs"); done
for round in $(seq 0 "$rounds"); do
  order=("${runs[@]}")
  if ((round % 2 == 1)); then
    order=()
    for ((i = ${#runs[@]} - 1; i >= 0; i--)); do order+=("${runs[i]}"); done
  fi
  for run in "${order[@]}"; do
    read -r kind jobs <<<"$run"
    "run_$kind" "$round" "$jobs"
  done
  ((round == 0)) && echo "warm-up round done" || echo "round $round of $rounds done"
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def runs(kind, jobs):
    return [float(r[2]) for r in rows if r[0] == kind and int(r[1]) == jobs]
jobs = sorted({int(r[1]) for r in rows})
print(f"\n20 songs; median of {len(runs('cli', jobs[0]))} runs each; "
      f"load average at the end: {open('/proc/loadavg').read().split()[0]}")
median = {}
for n in jobs:
    for kind, label in (("cli", f"spinvert-cli decode -j {n} (whole command)"),
                        ("window", f"window export, {n} at once (click to box)")):
        times = runs(kind, n)
        median[kind, n] = statistics.median(times)
        print(f"{label:44s} {median[kind, n]:7.2f} s   runs: {' '.join(f'{x:.2f}' for x in times)}")
    process = statistics.median([float(r[3]) for r in rows if r[0] == "window" and int(r[1]) == n])
    print(f"{'window process (start, analysis, export)':44s} {process:7.2f} s")
print()
for n in jobs:
    ratio = median["window", n] / median["cli", n]
    print(f"window -j {n} / cli -j {n}: {ratio:.3f}  (goal <= 1.05)  {'met' if ratio <= 1.05 else 'MISSED'}")
if len(jobs) > 1 and jobs[0] == 1:
    top = jobs[-1]
    ratio = median["window", top] / median["window", 1]
    print(f"window -j {top} / window -j 1: {ratio:.3f}  (goal <= 0.55)  {'met' if ratio <= 0.55 else 'MISSED'}")
    ratio = median["cli", top] / median["cli", 1]
    print(f"cli -j {top} / cli -j 1: {ratio:.3f}  (for reference)")
PY
