#!/usr/bin/env bash
# Builds Spinvert for Windows (scripts/build-windows.sh) and tests it under
# Wine: the Windows test programs through CTest (Wine as its cross-compiling
# emulator), then spinvert-cli.exe end to end against the Linux build's
# spinvert-cli: every decode fixture and bundled sample decoded by both must
# give byte-identical WAV files, and `info --json` the same JSON but for
# the path.
#
#   bash scripts/test-windows.sh [LINUX_SPINVERT_CLI]
#
# LINUX_SPINVERT_CLI defaults to the package build's, else the dev build's.
# Wine runs in a private prefix (build-windows/wine-prefix, or
# $SPINVERT_WINEPREFIX), made once, with no display.
set -euo pipefail
cd "$(dirname "$0")/.."

linux_cli=${1:-}
if [[ -z $linux_cli ]]; then
  for candidate in build-package/bin/spinvert-cli build/bin/spinvert-cli; do
    if [[ -x $candidate ]]; then linux_cli=$candidate; break; fi
  done
fi
[[ -x $linux_cli ]] || { echo "test-windows: no Linux spinvert-cli to compare with" >&2; exit 1; }
linux_cli=$(realpath "$linux_cli")

bash scripts/build-windows.sh

build_dir=${SPINVERT_WINDOWS_BUILD:-$PWD/build-windows}
export WINEPREFIX=${SPINVERT_WINEPREFIX:-$build_dir/wine-prefix}
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or a browser.
export WINEDLLOVERRIDES="mscoree,mshtml="
export SPINVERT_AUDIO_OUTPUT=dummy
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "test-windows: making the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi

echo "test-windows: test programs under Wine"
ctest --test-dir "$build_dir" -j "${SPINVERT_WINDOWS_TEST_JOBS:-3}" --output-on-failure \
  --no-tests=error
echo "test-windows: skipped under Wine:"
grep -v '^#' tests/windows/skipped.tsv | sed 's/\t/: /; s/^/  /'

echo "test-windows: spinvert-cli.exe against $linux_cli"
work=$(mktemp -d "${TMPDIR:-/tmp}/spinvert-windows-XXXXXX")
trap 'rm -rf "$work"' EXIT
songs=()
for song in tests/data/*.mp[123] samples/*.mp[123]; do songs+=("$song"); done
cp "${songs[@]}" "$work/"
mkdir -p "$work/linux" "$work/windows"
(cd "$work" && "$linux_cli" decode -q -j 2 -o linux ./*.mp[123] >/dev/null 2>linux.err) || true
(cd "$work" && wine "$build_dir/bin/spinvert-cli.exe" decode -q -j 2 -o windows ./*.mp[123] \
  >/dev/null 2>windows.err) || true
failures=0
for song in "${songs[@]}"; do
  wav=$(basename "${song%.*}").wav
  if [[ ! -f $work/linux/$wav ]]; then
    echo "  no Linux WAV for $song" >&2
    failures=$((failures + 1))
  elif ! cmp -s "$work/linux/$wav" "$work/windows/$wav"; then
    echo "  WAV differs: $wav" >&2
    failures=$((failures + 1))
  fi
done
echo "test-windows: ${#songs[@]} songs decoded, $failures WAV files differ or are missing"

# decode --cd: resampled to 44,100 Hz by libsoxr, from 48 and 8 kHz.
cd_songs=(mpeg1-l2-cbr192-stereo-48k.mp2 mpeg25-l3-cbr16-mono-8k.mp3)
(cd "$work" && "$linux_cli" decode -q --cd -o linux-cd "${cd_songs[@]}" >/dev/null 2>>linux.err) || true
(cd "$work" && wine "$build_dir/bin/spinvert-cli.exe" decode -q --cd -o windows-cd "${cd_songs[@]}" \
  >/dev/null 2>>windows.err) || true
for song in "${cd_songs[@]}"; do
  wav=${song%.*}.wav
  if [[ ! -f $work/linux-cd/$wav ]] || ! cmp -s "$work/linux-cd/$wav" "$work/windows-cd/$wav"; then
    echo "  decode --cd: $wav missing or different" >&2
    failures=$((failures + 1))
  fi
done
echo "test-windows: decode --cd of ${#cd_songs[@]} songs compared, $failures failures so far"

# A playlist as Windows writes it: a path relative to the playlist with
# backslashes and a full one with a drive letter (Wine's Z: is the Linux
# root), CRLF line ends. Both songs are found and give the same WAVs.
mkdir -p "$work/list/Album"
cp tests/data/mpeg1-l3-cbr128-crc.mp3 "$work/list/Album/one.mp3"
cp tests/data/mpeg1-l3-cbr64-mono-notag.mp3 "$work/list/two.mp3"
printf 'Album\\one.mp3\r\nZ:%s\\two.mp3\r\n' "$(tr / '\\' <<<"$work/list")" >"$work/list/songs.m3u"
(cd "$work/list" && wine "$build_dir/bin/spinvert-cli.exe" decode -q -o out songs.m3u \
  >/dev/null 2>>../windows.err) || true
for song in one:mpeg1-l3-cbr128-crc two:mpeg1-l3-cbr64-mono-notag; do
  if ! cmp -s "$work/list/out/${song%%:*}.wav" "$work/linux/${song#*:}.wav"; then
    echo "  playlist with backslashes and a drive: ${song%%:*}.wav missing or different" >&2
    failures=$((failures + 1))
  fi
done
echo "test-windows: a Windows playlist (backslashes, a drive letter) decoded, $failures failures so far"

# info --json: the same but for the path, which names the file the
# system's way (the modified time is read from the same file).
json_failures=0
for song in "${songs[@]}"; do
  name=$(basename "$song")
  (cd "$work" && "$linux_cli" info --json "$name") | python3 -c '
import json, sys; d = json.load(sys.stdin); d.pop("path"); print(json.dumps(d, sort_keys=True))' \
    >"$work/linux.json"
  # Wine says on stderr that the volume of Z: (the Linux root) has no label.
  (cd "$work" && wine "$build_dir/bin/spinvert-cli.exe" info --json "$name" 2>>windows.err |
    tr -d '\r') |
    python3 -c '
import json, sys; d = json.load(sys.stdin); d.pop("path"); print(json.dumps(d, sort_keys=True))' \
      >"$work/windows.json"
  if ! cmp -s "$work/linux.json" "$work/windows.json"; then
    echo "  info --json differs for $name:" >&2
    diff "$work/linux.json" "$work/windows.json" >&2 || true
    json_failures=$((json_failures + 1))
  fi
done
echo "test-windows: info --json of ${#songs[@]} songs, $json_failures differ"
((failures == 0 && json_failures == 0))
