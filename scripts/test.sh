#!/usr/bin/env bash
# Installs what is missing, builds Spinvert and runs every test: the normal
# build, then once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the tests labelled "threads" under ThreadSanitizer, spinvert-cli
# under valgrind memcheck, and a short bounded run of each fuzzer over the
# fixture corpus. The include check between folders runs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== folders include no folder that includes them back; the core has no Qt"
bash scripts/check-layers.sh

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

echo "== tests labelled threads under ThreadSanitizer"
# Only the tests in which the engine's worker threads run (directly, through
# spinvert-cli or with their events reaching the window): the label
# "threads" picks them, and the target tests_threads builds just those.
unset LSAN_OPTIONS
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target tests_threads
ctest --preset tsan -j "$jobs"
unset TSAN_OPTIONS

echo "== spinvert-cli under valgrind memcheck"
bash scripts/memcheck.sh build

echo "== fuzz smoke run"
bash scripts/fuzz.sh 20

echo "== Debian package: build, unpack and check"
# The sound-server test (label sound) already ran with the dev suite; this
# builds the release package and checks it without installing it.
bash scripts/package.sh
bash scripts/check-package.sh
