#!/usr/bin/env bash
# Times `spinvert-cli info --json` over a folder tree of songs (the tool
# walks it) against the same command given the same songs as arguments,
# and prints the ratio (goal: folder / arguments <= 1.2).
#
#   bash benchmarks/info-folder-vs-args.sh [SONGS] [RUNS]
#
# The tree is made in a temporary folder: SONGS (default 20000, rounded up
# to whole albums) hard links to one small fixture, 100 per album folder with the names "NN Track.mp3",
# two levels deep (artist/album), plus a cover and a text file per album.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
songs=${1:-20000}
runs=${2:-10}
cli=${SPINVERT_CLI:-$root/build/bin/spinvert-cli}
fixture=$root/tests/data/mpeg1-l3-cbr128-crc.mp3

[[ -x $cli ]] || { echo "build spinvert-cli first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
library=$work/Music
# One album of 100 links, copied as links into the other album folders.
first=$work/album
mkdir -p "$first"
: >"$first/cover.jpg"
: >"$first/notes.txt"
for ((t = 1; t <= 100; ++t)); do ln "$fixture" "$first/$(printf '%02d' "$t") Track.mp3"; done
for ((a = 0; a < (songs + 99) / 100; ++a)); do
  mkdir -p "$library/Artist $((a / 10))"
  cp -al "$first" "$library/Artist $((a / 10))/Album $((a % 10))"
done
# The argument list in the order the walk gives (natural order), so both
# commands print the same lines.
find "$library" -name '*.mp3' | sort -V >"$work/list"
"$cli" info --json "$library" >"$work/folder.json"
xargs -s 2000000 -d '\n' -a "$work/list" "$cli" info --json >"$work/arguments.json"
cmp -s "$work/folder.json" "$work/arguments.json" ||
  { echo "the two commands print different results" >&2; exit 1; }
echo "library: $(wc -l <"$work/list") songs in $(find "$library" -type d | wc -l) folders"

hyperfine --warmup 2 --runs "$runs" --style basic --export-json "$work/times.json" \
  -n folder "$cli info --json '$library' >/dev/null" \
  -n arguments "xargs -s 2000000 -d '\n' -a '$work/list' $cli info --json >/dev/null" \
  >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
folder = results["folder"]["median"]
arguments = results["arguments"]["median"]
print(f"{'input':<12}{'median s':>10}{'stddev s':>10}")
for name, r in results.items():
    print(f"{name:<12}{r['median']:>10.3f}{r['stddev']:>10.3f}")
print(f"folder / arguments: {folder / arguments:.3f}  (goal <= 1.2)")
PY
