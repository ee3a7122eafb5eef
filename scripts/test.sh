#!/usr/bin/env bash
# Installs what is missing, builds Spinvert and runs every test: the normal
# build, then once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short bounded run of each fuzzer over the fixture corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export SPINVERT_AUDIO_OUTPUT=${SPINVERT_AUDIO_OUTPUT:-dummy}

echo "== build and test (dev)"
cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

echo "== build and test (asan-ubsan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt's own allocations at start-up are not ours to chase.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan -j "$jobs"
ctest --preset asan-ubsan -j "$jobs"

echo "== fuzz smoke run"
bash scripts/fuzz.sh 20
