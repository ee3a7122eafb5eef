#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60) over a corpus seeded from the fixtures (MPEG files of tests/data and
# tests/data/tags for the file targets, fuzz/seeds/<target> for the text
# ones). New inputs that raise coverage stay in build-fuzz/corpus/<target>; crashes land in
# build-fuzz/crashes. The fuzzers run side by side, one per core. Naming
# targets runs only those:
#   scripts/fuzz.sh 20                 # CI smoke: 6 targets x 20 s
#   scripts/fuzz.sh 900 fuzz_engine    # one long run
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/side-by-side.sh
source scripts/lib/side-by-side.sh
seconds=${1:-60}
shift || true

cmake --preset fuzz >/dev/null
# Only the fuzzers (and the core they link), not the programs.
cmake --build --preset fuzz -j "$(nproc)" --target fuzzers

if [ $# -gt 0 ]; then
  fuzzers=()
  for name in "$@"; do fuzzers+=("build-fuzz/bin/$name"); done
else
  # The fuzzers the build defines (fuzz/CMakeLists.txt), not whatever an
  # older build left in bin/.
  fuzzers=()
  for name in $(sed -n 's/^set(SPINVERT_FUZZERS \(.*\))$/\1/p' fuzz/CMakeLists.txt); do
    fuzzers+=("build-fuzz/bin/$name")
  done
fi

mkdir -p build-fuzz/crashes build-fuzz/logs
# One fuzzer's run; its summary lines go to build-fuzz/logs/NAME.log.
run_fuzzer() {
  local fuzzer=$1 name corpus max_len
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
  {
    echo "== $name for ${seconds}s"
    "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -artifact_prefix=build-fuzz/crashes/"$name"- -print_final_stats=1 "$corpus" 2>&1 |
      grep -E '^(#[0-9]+.*DONE|stat::|==[0-9]+==ERROR|SUMMARY|fuzz invariant)' || true
  } >build-fuzz/logs/"$name".log
}

# The fuzzers run side by side, one per core; each still gets its seconds.
rm -f build-fuzz/logs/*.log
for fuzzer in "${fuzzers[@]}"; do
  wait_for_a_core
  run_fuzzer "$fuzzer" &
done
wait

failed=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  cat build-fuzz/logs/"$name".log
  if ls build-fuzz/crashes/"$name"-* >/dev/null 2>&1; then
    echo "fuzz: $name found a failing input in build-fuzz/crashes" >&2
    failed=1
  fi
done
exit $failed
