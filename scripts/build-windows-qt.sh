#!/usr/bin/env bash
# Cross-builds the Qt the window needs for 64-bit Windows with MinGW-w64:
# qtbase (Core, Gui, Widgets, the Windows platform plugin) and qtsvg, from
# Debian's own source packages, into a cache outside the source tree:
#   ${SPINVERT_WINDOWS_CACHE:-~/.cache/spinvert-windows}/qt-<key>/prefix
# The key names the source versions and the compiler; a module already
# built for them is skipped. The last line printed is the prefix.
#
#   bash scripts/build-windows-qt.sh
#
# Normally run through `scripts/build-windows.sh --window`. The host tools
# (moc, rcc, uic) are Debian's own qt6-base-dev-tools of the same version
# (QT_HOST_PATH=/usr); nothing of Qt is built for the build machine.
#
# qt6-svg is built when its source can be fetched; without it the window
# draws its icons from PNGs (app/CMakeLists.txt).
#
# Only what the window links is built: no OpenGL, DBus (the window's DBus
# use is Linux's), network, SQL, printing, test library, examples, tests or
# documentation. Debian's source leaves out Wintab (its licence forbids
# changes), so tablet events are off; the font engine is DirectWrite/GDI,
# without FreeType.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

triplet=x86_64-w64-mingw32
jobs=${SPINVERT_WINDOWS_JOBS:-2}
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# The host tools must be the version of the sources.
packages=(qt6-base-dev qt6-base-dev-tools)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  echo "build-windows-qt: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

sources=(qt6-base qt6-svg)
declare -A dsc
versions=""
for s in "${sources[@]}"; do
  dsc[$s]=$(apt-get source --print-uris -qq "$s" | awk '$2 ~ /\.dsc$/ {print $2}')
  [[ -n ${dsc[$s]} ]] || { echo "build-windows-qt: no source package $s" >&2; exit 1; }
  versions+="${dsc[$s]%.dsc} "
done
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
base_version=${dsc[qt6-base]#qt6-base_}
base_version=${base_version%.dsc}
if [[ $host_version != "$base_version" ]]; then
  echo "build-windows-qt: host tools $host_version differ from the sources $base_version" >&2
  exit 1
fi
versions+="gcc-$($triplet-g++-posix -dumpfullversion)"
key=$(printf '%s' "$versions" | sha256sum | cut -c1-12)
cache=${SPINVERT_WINDOWS_CACHE:-$HOME/.cache/spinvert-windows}/qt-$key
prefix=$cache/prefix
mkdir -p "$cache/src" "$cache/build" "$prefix" "$cache/stamps"
tr ' ' '\n' <<<"$versions" >"$cache/VERSIONS"
echo "build-windows-qt: Qt in $cache" >&2

run() { nice -n 19 "$@"; }

# As in build-windows.sh: Debian's source with its patches applied; the
# signatures the archive no longer serves are not needed to unpack.
unpack() {
  local name=$1 dir=$cache/src/$1
  [[ -d $dir ]] && return 0
  (
    cd "$cache/src"
    apt-get source -qq --download-only "$name" >/dev/null 2>&1 || true
    local d=${dsc[$name]}
    [[ -f $d ]] || { echo "build-windows-qt: could not fetch $name" >&2; exit 1; }
    local listed
    for listed in $(awk '/^Checksums-Sha256:/{f=1; next} /^[^ ]/{f=0} f {print $3}' "$d"); do
      [[ -f $listed || $listed == *.asc ]] || {
        echo "build-windows-qt: $listed missing (apt-get source $name could not fetch it)" >&2
        exit 1
      }
    done
    grep -v '\.asc$' "$d" >"$name.unpack.dsc"
    dpkg-source --no-check -x "$name.unpack.dsc" "$name.tmp" >/dev/null
    mv "$name.tmp" "$name"
  )
}

common=(-G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake"
  -DSPINVERT_WINDOWS_PREFIX="$prefix"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_MANUAL_TESTS=OFF)

failed() {
  tail -30 "$cache/build/$1.log" >&2
  echo "build-windows-qt: $1 failed, see $cache/build/$1.log" >&2
  exit 1
}

build() {
  local name=$1
  local stamp=$cache/stamps/$name
  [[ -f $stamp ]] && return 0
  echo "build-windows-qt: building $name (${dsc[$name]%.dsc})" >&2
  local t0=$SECONDS
  if ! unpack "$name"; then
    # The window can do without Qt SVG (its icons are then PNGs).
    [[ $name == qt6-svg ]] || exit 1
    echo "build-windows-qt: no $name source to be had; the window is built without Qt SVG" >&2
    return 0
  fi
  local log=$cache/build/$name.log
  case $name in
    qt6-base)
      run cmake -S "$cache/src/$name" -B "$cache/build/$name" "${common[@]}" \
        -DBUILD_SHARED_LIBS=ON \
        -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF \
        -DFEATURE_androiddeployqt=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF -DFEATURE_icu=OFF \
        -DFEATURE_zstd=OFF -DFEATURE_glib=OFF -DFEATURE_jpeg=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
        >"$log" 2>&1 || failed "$name"
      ;;
    qt6-svg)
      run cmake -S "$cache/src/$name" -B "$cache/build/$name" "${common[@]}" \
        -DCMAKE_PREFIX_PATH="$prefix" >"$log" 2>&1 || failed "$name"
      ;;
  esac
  run cmake --build "$cache/build/$name" -j "$jobs" >>"$log" 2>&1 || failed "$name"
  run cmake --install "$cache/build/$name" >>"$log" 2>&1 || failed "$name"
  touch "$stamp"
  echo "build-windows-qt: $name built in $((SECONDS - t0)) s" >&2
}

for s in "${sources[@]}"; do build "$s"; done
echo "$prefix"
