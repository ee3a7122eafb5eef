#!/usr/bin/env bash
# Times `spinvert-cli info --json` over the benchmark corpus against
# mediainfo, ffprobe and a one-process Python loop over mutagen (stream and
# tags, as spinvert-cli reads both), in one run,
# and prints each tool's median wall time and its ratio to spinvert-cli.
#
#   bash benchmarks/info-vs-peers.sh [CORPUS_DIR] [RUNS]
#
# CORPUS_DIR defaults to build/bench-corpus (made by
# scripts/make-bench-corpus.sh); its info/ folder holds the files.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=${1:-$root/build/bench-corpus}
runs=${2:-5}
cli=$root/build-release/bin/spinvert-cli

[[ -x $cli ]] || { echo "build spinvert-cli first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
[[ -d $corpus/info ]] || bash "$root/scripts/make-bench-corpus.sh" "$corpus"

list=$(mktemp)
trap 'rm -f "$list" "$list".*' EXIT
find "$corpus/info" -type f | sort >"$list"
count=$(wc -l <"$list")
echo "corpus: $count files in $corpus/info"

cat >"$list.py" <<'PY'
import sys
import mutagen
for line in open(sys.argv[1]):
    path = line.rstrip("\n")
    try:
        # mutagen.File reads the stream and the ID3v2 and ID3v1 tags, as
        # spinvert-cli reads the stream and its merged tags.
        f = mutagen.File(path)
        if f is not None:
            tags = f.tags or {}
            print(path, f.info.length, f.info.bitrate,
                  *(str(tags[k]) for k in ("TIT2", "TPE1", "TALB", "TRCK") if k in tags))
    except Exception as error:
        print(path, error)
PY

# One file-list-driven command per tool. mediainfo and spinvert-cli take the
# whole list, mutagen runs in one Python process, ffprobe takes one file per
# run as people use it in a loop. ffprobe is two orders of magnitude slower
# than the others, so it runs once; the rest alternate for RUNS rounds.
hyperfine -i --warmup 1 --runs "$runs" --style basic --export-json "$list.json" \
  -n spinvert-cli "xargs -d '\n' -a $list $cli info --json >/dev/null" \
  -n mediainfo "xargs -d '\n' -a $list mediainfo --Output=JSON >/dev/null" \
  -n mutagen "/usr/bin/python3 $list.py $list >/dev/null" \
  >/dev/null
hyperfine -i --runs 1 --style basic --export-json "$list.ffprobe.json" \
  -n ffprobe "xargs -d '\n' -n 1 -a $list ffprobe -v quiet -print_format json -show_format -show_streams >/dev/null" \
  >/dev/null

python3 - "$list.json" "$list.ffprobe.json" <<'PY'
import json, sys
results = {r["command"]: r for f in sys.argv[1:] for r in json.load(open(f))["results"]}
ours = results["spinvert-cli"]["median"]
peers = {k: v["median"] for k, v in results.items() if k != "spinvert-cli"}
fastest = min(peers, key=peers.get)
print(f"{'tool':<14}{'median s':>10}{'ratio to spinvert':>20}")
for name, r in results.items():
    print(f"{name:<14}{r['median']:>10.3f}{r['median'] / ours:>20.1f}")
print(f"spinvert-cli / fastest peer ({fastest}): {ours / peers[fastest]:.3f}  (goal <= 0.1)")
print(f"spinvert-cli / mutagen, tags included: {ours / peers['mutagen']:.3f}  (goal <= 0.15)")
PY
