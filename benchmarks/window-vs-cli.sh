#!/usr/bin/env bash
# Times the window's export of the 20 decode-corpus songs (gui_export_time,
# offscreen, the engine writing real WAV files) against
# `spinvert-cli decode -j 1 -q -o DIR` over the same songs. The two take
# turns within each round (the order alternates), after one warm-up round
# that fills the page cache. Prints each one's median, the ratio of the
# medians and the goal (the window at most 1.05 times the command line).
#
#   bash benchmarks/window-vs-cli.sh [CORPUS_DIR] [ROUNDS]
#
# CORPUS_DIR defaults to build/bench-corpus (made by
# scripts/make-bench-corpus.sh); ROUNDS defaults to 5. BIN names the folder
# of the programs (default build-release/bin); OUT_DIR the folder for the WAV
# files (default a fresh folder in /dev/shm, about 640 MB at a time).
#
# The window's figure is its export alone, from the click on Export to the
# closing box; the command line's is the whole command, start-up included.
# The window's whole process (Qt, the window, the analysis of the songs) is
# printed beside it for reference.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-$root/build/bench-corpus}
rounds=${2:-5}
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

run_cli() { # run_cli ROUND
  rm -rf "$out" && mkdir -p "$out"
  local start end
  start=$(now)
  "$cli" decode -j 1 -q -o "$out" "${songs[@]}" >/dev/null
  end=$(now)
  local made
  made=$(wav_count)
  ((made == ${#songs[@]})) || { echo "spinvert-cli wrote $made of ${#songs[@]} files" >&2; exit 1; }
  (($1 == 0)) || echo "cli $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') -" >>"$results"
}

run_window() { # run_window ROUND
  rm -rf "$out" && mkdir -p "$out"
  local line
  line=$("$gui" "$out" "${songs[@]}")
  # "export_seconds S process_seconds P written N"
  read -r _ export_s _ process_s _ _ <<<"$line"
  (($1 == 0)) || echo "window $export_s $process_s" >>"$results"
}

for round in $(seq 0 "$rounds"); do
  if ((round % 2 == 0)); then
    run_cli "$round"
    run_window "$round"
  else
    run_window "$round"
    run_cli "$round"
  fi
  ((round == 0)) && echo "warm-up round done" || echo "round $round of $rounds done"
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
cli = [float(r[1]) for r in rows if r[0] == "cli"]
window = [float(r[1]) for r in rows if r[0] == "window"]
process = [float(r[2]) for r in rows if r[0] == "window"]
c, w, p = statistics.median(cli), statistics.median(window), statistics.median(process)
print(f"\n20 songs; median of {len(cli)} runs each; "
      f"load average at the end: {open('/proc/loadavg').read().split()[0]}")
print(f"spinvert-cli decode -j 1 (whole command)   {c:7.2f} s   runs: {' '.join(f'{x:.2f}' for x in cli)}")
print(f"window export (click to closing box)       {w:7.2f} s   runs: {' '.join(f'{x:.2f}' for x in window)}")
print(f"window process (start, analysis, export)   {p:7.2f} s")
ratio = w / c
print(f"\nwindow / cli: {ratio:.3f}  (goal <= 1.05)  {'met' if ratio <= 1.05 else 'MISSED'}")
print(f"window process / cli: {p / c:.3f}  (for reference)")
PY
