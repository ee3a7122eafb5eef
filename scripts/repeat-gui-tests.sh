#!/usr/bin/env bash
# Stability check of the window and sound tests: runs every test class of
# gui_tests RUNS times in a row (default 50) while two CPU-bound processes
# load both cores, each run under a time limit, and prints the failures and
# hangs per class. Exits 1 when any run failed or hung.
#
#   bash scripts/repeat-gui-tests.sh [RUNS] [BUILD_DIR]    (default: 50, build)
#
# Build first: cmake --build --preset dev --target gui_tests spinvert-cli
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-50}
build=${2:-build}
program=$build/bin/gui_tests
[[ -x $program ]] || { echo "repeat-gui-tests: $program is not built" >&2; exit 2; }
limit=150  # seconds per run of one class: a hang shows as a timeout

# The classes and the environment CTest gives each (tests/gui/CMakeLists.txt).
classes=(TextsTest EngineBridgeTest MainWindowTest PropsTest PlaybackTest ExportTest FaultsTest LibraryTest SongListTest
         AccessibilityTest NotificationTest
         SoundServerTest)

load=()
cleanup() { ((${#load[@]})) && kill "${load[@]}" 2>/dev/null; rm -rf "$logs"; }
logs=$(mktemp -d)
trap cleanup EXIT
for _ in 1 2; do
  (while :; do :; done) &
  load+=($!)
done

declare -A failed hung
total_failed=0
start=$SECONDS
for ((run = 1; run <= runs; run++)); do
  for class in "${classes[@]}"; do
    env=(QT_QPA_PLATFORM=offscreen LC_ALL=en_US.UTF-8 QTEST_FUNCTION_TIMEOUT=60000)
    # The sound-server test uses the default output choice; in a sanitizer
    # build its leak check is off, as under CTest.
    if [[ $class == SoundServerTest ]]; then
      env+=(ASAN_OPTIONS=detect_leaks=0)
    else
      env+=(SPINVERT_AUDIO_OUTPUT=dummy)
    fi
    log=$logs/$class.$run.log
    status=0
    env -u SPINVERT_AUDIO_OUTPUT "${env[@]}" timeout -k 5 "$limit" "$program" "$class" >"$log" 2>&1 ||
      status=$?
    if ((status == 124 || status == 137)); then
      hung[$class]=$((${hung[$class]:-0} + 1))
      total_failed=$((total_failed + 1))
      echo "run $run: $class hung (stopped after ${limit}s)"
      tail -n 20 "$log"
    elif ((status != 0)); then
      failed[$class]=$((${failed[$class]:-0} + 1))
      total_failed=$((total_failed + 1))
      echo "run $run: $class failed ($status)"
      grep -E '^(FAIL|XPASS|QFATAL)|Loc:' "$log" | head -n 20 || true
    else
      rm -f "$log"
    fi
  done
  echo "run $run of $runs done, $total_failed failed so far ($((SECONDS - start)) s)"
done

echo
printf '%-18s %6s %6s %6s\n' class runs failed hung
for class in "${classes[@]}"; do
  printf '%-18s %6s %6s %6s\n' "$class" "$runs" "${failed[$class]:-0}" "${hung[$class]:-0}"
done
echo "load: two busy loops on $(nproc) cores; $((SECONDS - start)) s in all"
((total_failed == 0))
