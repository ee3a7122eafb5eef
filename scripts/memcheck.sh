#!/usr/bin/env bash
# Runs spinvert-cli under valgrind's memcheck over the fixtures: info (text,
# JSON and a template), tag (print, set, delete) on copies, genres, decode
# (one job and two) and play on the dummy output. Any leak, invalid access
# or use of an uninitialised value fails the script.
#
#   scripts/memcheck.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/side-by-side.sh
source scripts/lib/side-by-side.sh

build=${1:-build}
cli=$build/bin/spinvert-cli
[[ -x $cli ]] || { echo "memcheck: $cli is not built" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "memcheck: valgrind is missing (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SPINVERT_AUDIO_OUTPUT=dummy

cp tests/data/mpeg1-l3-cbr128-stereo-id3v1.mp3 "$work/tagged.mp3"
cp tests/data/mpeg1-l3-cbr128-stereo-id3v1.mp3 "$work/to-clear.mp3"
cp tests/data/mpeg1-l3-cbr64-mono-notag.mp3 "$work/untagged.mp3"
printf '#EXTM3U\ntagged.mp3\nmissing.mp3\n' >"$work/list.m3u"

runs=(
  "info tests/data/*.mp[123]"
  "info --json tests/data/*.mp[123]"
  "info --format %A,T%-%T,R,20%-%DF,T% tests/data/*.mp3"
  "info $work/none.mp3 tests/data/README.md"
  "genres"
  "tag $work/tagged.mp3"
  "tag $work/untagged.mp3 --title Memcheck --genre Rock --year 2024"
  "tag $work/to-clear.mp3 --delete"
  "decode -q -j 1 -o $work/out tests/data/mpeg1-l3-cbr128-crc.mp3 tests/data/mpeg1-l2-cbr192-stereo-48k.mp2"
  "decode -q -j 2 -o $work/out2 $work/list.m3u tests/data/mpeg25-l3-cbr16-mono-8k.mp3"
  "play tests/data/mpeg1-l3-cbr128-crc.mp3"
)

# One run under memcheck: its log and its result line go to $work/run.N.*.
run_one() {
  local n=$1 args=$2
  local log=$work/run.$n.log start=$SECONDS status summary
  # shellcheck disable=SC2086  # the arguments are split on purpose
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 \
    --suppressions="$PWD/scripts/memcheck.supp" --track-origins=yes --log-file="$log" "$cli" $args >/dev/null 2>&1 && status=0 || status=$?
  summary=$(grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|All heap blocks were freed" "$log" |
    sed -E 's/^==[0-9]+== +//' | tr '\n' ';')
  printf '%-4s %3ss  spinvert-cli %s\n      %s\n' \
    "$([[ $status == 99 ]] && echo FAIL || echo ok)" "$((SECONDS - start))" "${args//$work\//}" "$summary" \
    >"$work/run.$n.result"
  echo "$status" >"$work/run.$n.status"
}

# No run writes a file another reads, so they go side by side, one per core; the
# results are printed in the order above.
for n in "${!runs[@]}"; do
  wait_for_a_core
  run_one "$n" "${runs[$n]}" &
done
wait

failed=0
for n in "${!runs[@]}"; do
  cat "$work/run.$n.result"
  if [[ $(cat "$work/run.$n.status") == 99 ]]; then
    failed=1
    cat "$work/run.$n.log"
  fi
done
exit $failed
