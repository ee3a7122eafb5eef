#!/usr/bin/env bash
# Installs what is missing, builds Spinvert and runs every test.
#
#   bash scripts/test.sh            # what CI runs (README's test command)
#   bash scripts/test.sh --quick    # everyday work: one plain build, every test
#
# The full run builds each configuration once and runs each test where it
# finds the most: every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests labelled "threads" under
# ThreadSanitizer, a short bounded run of each fuzzer, the release package
# (built with Debian's hardening flags, unpacked and checked) and its
# spinvert-cli under valgrind memcheck. The include check between folders
# runs first. CONTRIBUTING.md has the table of which build runs what.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

jobs=$(nproc)
# Tests often wait on a process or a server they started: one more test
# than cores keeps the cores busy meanwhile.
test_jobs=$((jobs + 1))
export QT_QPA_PLATFORM=offscreen
export SPINVERT_AUDIO_OUTPUT=${SPINVERT_AUDIO_OUTPUT:-dummy}

# Prints how long each step took when the run ends, however it ends.
step_start=$SECONDS
step_name=""
timings=""
step() {
  [[ -n $step_name ]] && timings+=$(printf '%5ss  %s\n' "$((SECONDS - step_start))" "$step_name")$'\n'
  step_name=$1
  step_start=$SECONDS
  echo "== $1"
}
trap 'step ""; printf "\n-- time per step\n%s" "$timings"' EXIT

step "folders include no folder that includes them back; the core has no Qt"
bash scripts/check-layers.sh

if ((quick)); then
  step "build and test (dev)"
  cmake --preset dev
  cmake --build --preset dev -j "$jobs"
  ctest --preset dev -j "$test_jobs"
  exit 0
fi

# The package and fuzz builds run beside the sanitizer steps at the lowest
# priority: they take only the cores the tests leave idle (a test waiting
# for a process or a server) and wait otherwise. Their steps below wait
# for them; what they print goes to build-background.log, shown when they fail.
background_log=$PWD/build-background.log
# Job control gives the job a process group of its own (so a run that ends
# early stops the builds too) but keeps it in this session: a new session
# would be a scheduling group of its own, as strong as this one.
set -m
# shellcheck disable=SC2016  # $1 is the inner shell's
nice -n 19 bash -c 'bash scripts/package.sh && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz -j "$1" --target fuzzers' _ "$jobs" >"$background_log" 2>&1 &
background=$!
# The Windows cross-build (its libraries from Debian's sources, once, then
# spinvert-cli.exe and its tests) beside them, at the same priority.
windows_log=$PWD/build-windows.log
nice -n 19 bash scripts/build-windows.sh >"$windows_log" 2>&1 &
windows=$!
set +m
trap 'kill -- -"$background" -"$windows" 2>/dev/null || true; step ""; printf "\n-- time per step\n%s" "$timings"' EXIT
# Waits for the background builds; fails with their output if they failed.
wait_background() {
  if ! wait "$background"; then
    cat "$background_log"
    echo "test: the package or fuzz build failed (output above)" >&2
    exit 1
  fi
}

step "build and test (asan-ubsan): every test"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt's own allocations at start-up are not ours to chase.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan -j "$jobs"
ctest --preset asan-ubsan -j "$test_jobs"

step "tests labelled threads under ThreadSanitizer"
# Only the tests in which the engine's worker threads run (directly, through
# spinvert-cli or with their events reaching the window): the label
# "threads" picks them; in this build each test program holds only those
# files, and the target tests_threads builds just them and spinvert-cli.
unset LSAN_OPTIONS ASAN_OPTIONS UBSAN_OPTIONS
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target tests_threads
ctest --preset tsan -j "$test_jobs"
unset TSAN_OPTIONS

step "fuzz smoke run"
wait_background
bash scripts/fuzz.sh 20

step "Debian package: build, unpack and check"
# The release build of the two programs with Debian's hardening flags,
# made in the background above.
ls build-package/spinvert_*.deb
bash scripts/check-package.sh

step "spinvert-cli under valgrind memcheck"
# The package's optimised binary: what users run.
bash scripts/memcheck.sh build-package

step "Windows build (MinGW-w64) and its tests under Wine"
# Built in the background above; the script finds it done and tests it
# against the package's spinvert-cli.
if ! wait "$windows"; then
  cat "$windows_log"
  echo "test: the Windows build failed (output above)" >&2
  exit 1
fi
bash scripts/test-windows.sh build-package/bin/spinvert-cli
