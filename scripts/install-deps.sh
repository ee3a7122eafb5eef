#!/usr/bin/env bash
# Installs what Spinvert needs to build, test and benchmark on Debian 12.
# Idempotent: packages already present are skipped, and apt-get runs only
# when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # GUI toolkit (Qt 6 Widgets) for the window
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # Qt SVG renders the window's own SVG icons and pictures
  qt6-svg-dev
  # decoding (libmpg123) and sound output (libout123, whose output
  # modules ship in the mpg123 package)
  libmpg123-dev libout123-0 mpg123
  # ID3v2 and APE tags (TagLib): read, merged, edited and carried into WAVs;
  # zlib inflates compressed ID3v2 frames within a limit before TagLib reads them
  libtag1-dev zlib1g-dev
  # WAV writing (RIFF and RF64)
  libsndfile1-dev
  # resampling for audio-CD WAV files (decode --cd)
  libsoxr-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # sanitizers and the fuzzer (clang's runtime carries libFuzzer)
  clang libclang-rt-14-dev
  # fixture makers and peer tools for the benchmarks
  lame twolame sox libsox-fmt-mp3 ffmpeg mediainfo python3-mutagen hyperfine
  # leak checks of the command-line tool (scripts/memcheck.sh)
  valgrind
  # running the window without a display, driving it and trimming its
  # screenshots (docs/make-screenshot.sh)
  xvfb xauth xdotool imagemagick
  # locale data: tests of number, date and text forms run under these
  locales
  # the sound-server test: a private PulseAudio server, pactl and parec
  pulseaudio pulseaudio-utils
  # the desktop-notification test: a private session bus
  dbus-daemon
  # the Debian package and its checks (scripts/package.sh,
  # scripts/check-package.sh); rsvg-convert remakes the icon PNGs
  dpkg-dev desktop-file-utils appstream lintian file man-db librsvg2-bin
)

# Locales the tests switch to (UTF-8 with multi-byte separators, a 12-hour
# clock, Cyrillic names); generated once, skipped when present.
test_locales=(fr_FR.UTF-8 en_US.UTF-8 ru_RU.UTF-8)

generate_locales() {
  local wanted=()
  for l in "${test_locales[@]}"; do
    local short="${l%.UTF-8}.utf8"
    if ! locale -a 2>/dev/null | grep -qx "$short"; then wanted+=("$l"); fi
  done
  ((${#wanted[@]} == 0)) && return 0
  echo "install-deps: generating locales ${wanted[*]}"
  for l in "${wanted[@]}"; do
    if ! grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  done
  $SUDO locale-gen
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

if ((${#missing[@]} == 0)); then
  generate_locales
  echo "install-deps: everything is present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
generate_locales
