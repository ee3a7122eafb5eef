#!/usr/bin/env bash
# Smoke run of the window for Windows under Wine, on a virtual X display:
# spinvert.exe from the portable zip's folder (scripts/build-windows.sh
# --window) is started with the bundled sample songs; the run waits until
# the collection shows each song's duration and size (read off the screen
# by OCR), starts an export with the window's own keys (xdotool), waits for
# the closing box, and checks that every WAV file written is byte-identical
# to what the Linux spinvert-cli writes for the same song. Exits non-zero
# at the first step that fails.
#
#   bash scripts/smoke-windows-window.sh [ZIP_FOLDER]
#
# ZIP_FOLDER defaults to build-windows-window/zip/spinvert-*-windows-x64.
# Screenshots (collection.png, export-settings.png, closing-box.png, and
# last.png when a step fails) go to $SPINVERT_SMOKE_SHOTS, by default
# /tmp/spinvert-window-smoke. The Linux spinvert-cli is
# $SPINVERT_LINUX_CLI, else the package build's, else the dev build's.
# Wine runs in a fresh private prefix with its own Xvfb display; both are
# stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

stage=${1:-}
if [[ -z $stage ]]; then
  stage=$(find build-windows-window/zip -maxdepth 1 -type d -name 'spinvert-*-windows-x64' 2>/dev/null |
    head -n 1)
fi
[[ -n $stage && -f $stage/spinvert.exe ]] || {
  echo "smoke-windows-window: no spinvert.exe; run scripts/build-windows.sh --window" >&2
  exit 1
}
stage=$(realpath "$stage")
linux_cli=${SPINVERT_LINUX_CLI:-}
if [[ -z $linux_cli ]]; then
  for candidate in build-package/bin/spinvert-cli build/bin/spinvert-cli; do
    if [[ -x $candidate ]]; then linux_cli=$candidate; break; fi
  done
fi
[[ -x $linux_cli ]] || { echo "smoke-windows-window: no Linux spinvert-cli to compare with" >&2; exit 1; }
linux_cli=$(realpath "$linux_cli")
shots=${SPINVERT_SMOKE_SHOTS:-/tmp/spinvert-window-smoke}
mkdir -p "$shots"
shots=$(realpath "$shots")

# The tools: Wine comes with build-windows.sh, the rest from Debian.
declare -A tool_package=([Xvfb]=xvfb [xdotool]=xdotool [ffmpeg]=ffmpeg [tesseract]=tesseract-ocr
                         [convert]=imagemagick [wine]=wine)
missing=()
for tool in "${!tool_package[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${tool_package[$tool]}")
done
[[ -d /usr/share/tesseract-ocr ]] && find /usr/share/tesseract-ocr -name eng.traineddata | grep -q . ||
  missing+=(tesseract-ocr-eng)
if ((${#missing[@]} > 0)); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  echo "smoke-windows-window: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d /tmp/spinvert-window-smoke.XXXXXX)
xvfb_pid=""
app_pid=""
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or a browser.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's sound goes nowhere here; the engine is told to use no device.
export SPINVERT_AUDIO_OUTPUT=dummy
# A home of its own: the prefix's user folders must not link into the real one.
export HOME=$work/home
mkdir -p "$HOME"
unset WAYLAND_DISPLAY

finish() {
  local status=$?
  if ((status != 0)) && [[ -n ${DISPLAY:-} ]]; then grab "$shots/last.png" || true; fi
  if [[ -n $app_pid ]]; then kill "$app_pid" 2>/dev/null || true; fi
  if [[ -d $WINEPREFIX ]]; then wineserver -k 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

fail() {
  echo "smoke-windows-window: $*" >&2
  exit 1
}
step() { echo "smoke-windows-window: $*"; }

width=2400 height=1400
grab() {
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${width}x${height}" \
    -i "$DISPLAY" -frames:v 1 "$1"
}
# The screen's text, read at twice its size.
screen_text() {
  grab "$work/screen.png"
  convert "$work/screen.png" -colorspace Gray -resize 200% -threshold 50% "$work/screen-big.png"
  tesseract "$work/screen-big.png" - --psm 6 2>/dev/null
}
# The first visible window whose title matches, within $2 seconds.
find_window() {
  local deadline=$((SECONDS + $2)) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    if [[ -n $id ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# --- The display and the prefix --------------------------------------------
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
step "Xvfb on $DISPLAY; making the Wine prefix"
t0=$SECONDS
wineboot --init >/dev/null 2>&1
# Twice the usual 96 dots per inch: Qt draws the window at twice its size,
# which OCR reads far better than its small UI font.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
wineserver --wait
step "prefix made in $((SECONDS - t0)) s"

# --- The songs, on drive C as a Windows user keeps them ---------------------
music=$WINEPREFIX/drive_c/Music
mkdir -p "$music"
songs=()
for song in samples/*.mp[123]; do
  cp "$song" "$music/"
  songs+=("C:\\Music\\$(basename "$song")")
done
((${#songs[@]} > 0)) || fail "no sample songs"

# What the collection must show for each, on its row: its name, its
# duration ("0:04") and its size ("63 kb"), as the Linux build measures them.
expected=()
for song in samples/*.mp[123]; do
  expected+=("$("$linux_cli" info --json "$song" | python3 -c '
import json, os, sys
info = json.load(sys.stdin)
name, kb, seconds = os.path.basename(info["path"]), info["size"] // 1024, int(info["duration"])
print(f"{name} {seconds // 60}:{seconds % 60:02d} {kb:,} kb")')")
done

# --- The window with the songs --------------------------------------------
step "starting spinvert.exe with ${#songs[@]} songs"
# Qt's own file dialogs: keys typed into Wine's folder dialog did not
# reach it on this bare X server.
(cd "$stage" && exec wine spinvert.exe -platform windows:dialogs=none "${songs[@]}") >"$work/spinvert.log" 2>&1 &
app_pid=$!
main=$(find_window '^Spinvert$' 60) || fail "the window did not appear"

# Every song's row as expected, "C:\Music\<name> 0:04 63 kb ...".
shows_all() {
  local text=$1 row
  for row in "${expected[@]}"; do
    grep -q -F -- "\\$row" <<<"$text" || return 1
  done
}
deadline=$((SECONDS + 90))
until text=$(screen_text) && shows_all "$text"; do
  ((SECONDS < deadline)) || {
    printf '%s\n' "$text" >"$shots/last-ocr.txt"
    fail "the collection does not show the songs' durations and sizes (OCR in $shots/last-ocr.txt)"
  }
  sleep 2
done
cp "$work/screen.png" "$shots/collection.png"
step "the collection shows ${#songs[@]} songs with durations and sizes"

# --- The export: Decode MP3s (Alt+D), the folder, the settings --------------
xdotool windowfocus "$main"
sleep 0.5
xdotool key alt+d
folder=$(find_window '^Select an output' 20) || fail "no folder dialog after Alt+D"
xdotool windowfocus "$folder"
sleep 1
# The dialog opens on the desktop folder: its default button takes it.
xdotool key Return
settings=$(find_window '^Export Settings$' 20) || fail "no export settings after the folder"
sleep 1
grab "$shots/export-settings.png"
xdotool windowfocus "$settings"
xdotool key Return
box=$(find_window '^(Information|Warning)$' 120) || fail "no closing box after the export"
sleep 1
grab "$shots/closing-box.png"
title=$(xdotool getwindowname "$box")
step "closing box: $title"
[[ $title == Information ]] || fail "the export ended with a warning"
xdotool windowfocus "$box"
xdotool key Return

# --- The WAV files against the Linux build's --------------------------------
"$linux_cli" decode -q -o "$work/linux" samples/*.mp[123] >/dev/null 2>&1
# The desktop folder may be a link into $HOME: each file once.
mapfile -t written < <(find -L "$WINEPREFIX/drive_c/users" "$HOME" -name '*.wav' -newer "$work/display" \
  -exec realpath {} + | sort -u)
((${#written[@]} == ${#songs[@]})) || fail "${#written[@]} WAV files written, ${#songs[@]} expected"
for wav in "${written[@]}"; do
  name=$(basename "$wav")
  cmp -s "$wav" "$work/linux/$name" || fail "$name differs from the Linux build's"
done
step "${#written[@]} WAV files byte-identical to the Linux build's; screenshots in $shots"
