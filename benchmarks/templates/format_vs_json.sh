#!/usr/bin/env bash
# Times `spinvert-cli info --format TEMPLATE` against `info --json` over the
# same files and reports the ratio (goal: --format at most 1.20 x --json).
#
#   benchmarks/templates/format_vs_json.sh [BUILD_DIR] [COUNT]
#
# The corpus is COUNT hard links (default 3000) of the committed fixtures in
# tests/data, made under /tmp and removed afterwards. Needs hyperfine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build-release}
count=${2:-3000}
cli=$build/bin/spinvert-cli
[[ -x $cli ]] || { echo "no $cli; build spinvert-cli first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }

corpus=$(mktemp -d /tmp/spinvert-format-bench.XXXXXX)
trap 'rm -rf "$corpus"' EXIT
mapfile -t fixtures < <(find "$root/tests/data" -maxdepth 1 -type f \
  \( -name '*.mp3' -o -name '*.mp2' -o -name '*.mp1' \) | sort)
((${#fixtures[@]} > 0)) || { echo "no fixtures in tests/data" >&2; exit 2; }
for ((i = 0; i < count; i++)); do
  src=${fixtures[i % ${#fixtures[@]}]}
  ln "$src" "$corpus/$i-$(basename "$src")" 2>/dev/null || cp "$src" "$corpus/$i-$(basename "$src")"
done

# A template touching tag, stream, number, duration and date keywords.
template='%GA,T% - %GT,T%|%ALB,T%|%DF%|%DM%|%BR%|%SRK%|%V%/%LY%|%M%|%LC%|%LM%|%FD,T% %FT,T%|%FN%'
json_out=$(mktemp)
trap 'rm -rf "$corpus" "$json_out"' EXIT
# Exit status 1 (damaged fixtures in the corpus) is expected; -i ignores it.
# bash expands the corpus glob; its start-up is the same for both commands.
hyperfine --shell=bash -i --warmup 3 --min-runs 15 --export-json "$json_out" \
  -n json "$cli info --json $corpus/*" \
  -n format "$cli info --format '$template' $corpus/*"

python3 - "$json_out" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
j, f = results["json"], results["format"]
ratio = f["median"] / j["median"]
print(f"info --format / info --json (median): {ratio:.3f}  "
      f"(json {j['median']*1000:.1f} ms, format {f['median']*1000:.1f} ms, goal <= 1.20)")
PY
