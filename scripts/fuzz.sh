#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60) over a corpus seeded from the fixtures. New inputs that raise coverage
# stay in build-fuzz/corpus/<target>; crashes land in build-fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

mkdir -p build-fuzz/crashes
for fuzzer in build-fuzz/bin/fuzz_*; do
  name=$(basename "$fuzzer")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  find tests/data -maxdepth 1 -type f \( -name '*.mp[123]' -o -name '*.MP3' \) -size -64k \
    -exec cp -n {} "$corpus/" \;
  echo "== $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -artifact_prefix=build-fuzz/crashes/"$name"- -print_final_stats=1 "$corpus" 2>&1 |
    grep -E '^(#[0-9]+.*DONE|stat::|==[0-9]+==ERROR|SUMMARY)' || true
  if ls build-fuzz/crashes/"$name"-* >/dev/null 2>&1; then
    echo "fuzz: $name found a failing input in build-fuzz/crashes" >&2
    exit 1
  fi
done
