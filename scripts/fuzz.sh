#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60) over a corpus seeded from the fixtures (MPEG files of tests/data and
# tests/data/tags for the file targets, fuzz/seeds/<target> for the text
# ones). New inputs that
# raise coverage stay in build-fuzz/corpus/<target>; crashes land in
# build-fuzz/crashes. Naming targets runs only those:
#   scripts/fuzz.sh 20                 # CI smoke: 6 targets x 20 s
#   scripts/fuzz.sh 900 fuzz_engine    # one long run
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

if [ $# -gt 0 ]; then
  fuzzers=()
  for name in "$@"; do fuzzers+=("build-fuzz/bin/$name"); done
else
  fuzzers=(build-fuzz/bin/fuzz_*)
fi

mkdir -p build-fuzz/crashes
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  max_len=65536
  case $name in
    fuzz_playlist | fuzz_template)
      cp -n fuzz/seeds/"$name"/* "$corpus/"
      max_len=4096
      ;;
    *)
      find tests/data -maxdepth 2 -type f \( -name '*.mp[123]' -o -name '*.MP3' \) -size -64k \
        -exec cp -n {} "$corpus/" \;
      ;;
  esac
  # Decoding is the slowest step per input; small inputs keep it moving.
  [ "$name" = fuzz_engine ] && max_len=16384
  echo "== $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -artifact_prefix=build-fuzz/crashes/"$name"- -print_final_stats=1 "$corpus" 2>&1 |
    grep -E '^(#[0-9]+.*DONE|stat::|==[0-9]+==ERROR|SUMMARY|fuzz invariant)' || true
  if ls build-fuzz/crashes/"$name"-* >/dev/null 2>&1; then
    echo "fuzz: $name found a failing input in build-fuzz/crashes" >&2
    exit 1
  fi
done
