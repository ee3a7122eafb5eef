#!/usr/bin/env bash
# Cross-builds Spinvert for 64-bit Windows with MinGW-w64 and makes the
# portable zip.
#
#   bash scripts/build-windows.sh            # libraries (once), spinvert-cli.exe, tests, zip
#   bash scripts/build-windows.sh --libs     # the libraries alone
#   bash scripts/build-windows.sh --window   # also Qt (once, long) and spinvert.exe
#
# --window builds in build-windows-window/ (or $SPINVERT_WINDOWS_WINDOW_BUILD)
# with the Qt of scripts/build-windows-qt.sh, without the test programs,
# and its zip carries spinvert.exe with Qt's DLLs and plugins beside
# spinvert-cli.exe.
#
# The libraries come from Debian's own source packages (apt-get source,
# with Debian's patches applied) and are built into a cache outside the
# source tree, one folder per set of versions:
#   ${SPINVERT_WINDOWS_CACHE:-~/.cache/spinvert-windows}/<key>/
# A library already built for its version is skipped; Spinvert's own build
# (build-windows/) rebuilds only what changed. Nothing of the libraries is
# copied into the repository.
#
# The LGPL libraries (libmpg123, libout123, TagLib, libsndfile, libsoxr)
# are built as DLLs: they ship beside the programs in the zip, where a
# user may replace them; zlib and GoogleTest are static.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

libs_only=0
window=0
case ${1:-} in
  --libs) libs_only=1 ;;
  --window) window=1 ;;
  "") ;;
  *) echo "usage: scripts/build-windows.sh [--libs | --window]" >&2; exit 2 ;;
esac

triplet=x86_64-w64-mingw32
jobs=${SPINVERT_WINDOWS_JOBS:-2}
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# --- The cross compilers, Wine and a deb-src entry ----------------------
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
          binutils-mingw-w64-x86-64 wine wine64 dpkg-dev cmake ninja-build pkg-config zip xz-utils
          # Debian's TagLib takes utfcpp (headers only) from this package
          libutfcpp-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# apt-get source needs a deb-src entry for the archive the machine's
# packages come from: the main Debian entry, copied with deb-src.
src_list=/etc/apt/sources.list.d/spinvert-deb-src.sources
need_update=0
if ! apt-get source --print-uris -qq zlib >/dev/null 2>&1; then
  main=/etc/apt/sources.list.d/debian.sources
  if [[ -f $main ]]; then
    awk 'BEGIN{RS=""; ORS="\n\n"} /Types:[^\n]*deb/ && /URIs:[^\n]*debian/ {sub(/Types:[^\n]*/, "Types: deb-src"); print}' \
      "$main" | $SUDO tee "$src_list" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/spinvert-deb-src.list >/dev/null
  fi
  need_update=1
fi
if ((${#missing[@]} > 0 || need_update)); then
  echo "build-windows: installing ${missing[*]:-the deb-src index}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  ((${#missing[@]} == 0)) || $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- The cache, named after the versions it holds -----------------------
sources=(zlib googletest mpg123 taglib libsndfile libsoxr)
declare -A dsc
versions=""
for s in "${sources[@]}"; do
  dsc[$s]=$(apt-get source --print-uris -qq "$s" | awk '$2 ~ /\.dsc$/ {print $2}')
  [[ -n ${dsc[$s]} ]] || { echo "build-windows: no source package $s" >&2; exit 1; }
  versions+="${dsc[$s]%.dsc} "
done
compiler=$($triplet-g++-posix -dumpfullversion)
versions+="gcc-$compiler"
key=$(printf '%s' "$versions" | sha256sum | cut -c1-12)
cache=${SPINVERT_WINDOWS_CACHE:-$HOME/.cache/spinvert-windows}/$key
prefix=$cache/prefix
mkdir -p "$cache/src" "$cache/build" "$prefix" "$cache/stamps"
tr ' ' '\n' <<<"$versions" >"$cache/VERSIONS"
echo "build-windows: libraries in $cache"

run() { nice -n 10 "$@"; }

# Unpacks a source package with Debian's patches into $cache/src/<name>.
# The archive no longer serves some upstream signatures (.asc) a .dsc
# lists; apt has checked the files it fetched against the archive's index,
# so the unpack goes on without them.
unpack() {
  local name=$1 dir=$cache/src/$1
  [[ -d $dir ]] && return 0
  (
    cd "$cache/src"
    apt-get source -qq --download-only "$name" >/dev/null 2>&1 || true
    local d=${dsc[$name]}
    [[ -f $d ]] || { echo "build-windows: could not fetch $name" >&2; exit 1; }
    local listed
    for listed in $(awk '/^Checksums-Sha256:/{f=1; next} /^[^ ]/{f=0} f {print $3}' "$d"); do
      [[ -f $listed || $listed == *.asc ]] || { echo "build-windows: $listed missing" >&2; exit 1; }
    done
    grep -v '\.asc$' "$d" >"$name.unpack.dsc"
    dpkg-source --no-check -x "$name.unpack.dsc" "$name.tmp" >/dev/null
    mv "$name.tmp" "$name"
  )
}

cmake_lib() {
  local name=$1 sub=$2
  shift 2
  run cmake -S "$cache/src/$name/$sub" -B "$cache/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DSPINVERT_WINDOWS_PREFIX="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$cache/build/$name.log"
  run cmake --build "$cache/build/$name" -j "$jobs" >>"$cache/build/$name.log"
  run cmake --install "$cache/build/$name" >>"$cache/build/$name.log"
}

build() {
  local name=$1
  local stamp=$cache/stamps/$name
  [[ -f $stamp ]] && return 0
  echo "build-windows: building $name (${dsc[$name]%.dsc})"
  local t0=$SECONDS
  unpack "$name"
  case $name in
    zlib)
      # The static library alone (Debian's source leaves out the DLL's
      # resource file), installed by hand as libz.a.
      run cmake -S "$cache/src/zlib" -B "$cache/build/zlib" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >"$cache/build/zlib.log"
      run cmake --build "$cache/build/zlib" -j "$jobs" --target zlibstatic >>"$cache/build/zlib.log"
      mkdir -p "$prefix/lib" "$prefix/include"
      cp "$cache/build/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
      cp "$cache/src/zlib/zlib.h" "$cache/build/zlib/zconf.h" "$prefix/include/"
      mkdir -p "$prefix/lib/pkgconfig"
      printf '%s\n' "prefix=$prefix" 'Name: zlib' 'Description: zlib compression library' \
        "Version: $(basename "${dsc[zlib]#zlib_}" .dsc)" 'Libs: -L${prefix}/lib -lz' 'Cflags: -I${prefix}/include' \
        >"$prefix/lib/pkgconfig/zlib.pc"
      ;;
    googletest)
      cmake_lib googletest . -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
      ;;
    mpg123)
      # Debian's configure flags for amd64 (the same decoders, chosen at run
      # time), with the Windows outputs built into libout123.
      mkdir -p "$cache/build/mpg123"
      (
        cd "$cache/build/mpg123"
        run "$cache/src/mpg123/configure" --host=$triplet --prefix="$prefix" \
          --enable-shared --disable-static --enable-modules=no \
          --with-audio=win32,win32_wasapi,dummy --with-default-audio=win32_wasapi,win32 \
          --disable-network \
          >"$cache/build/mpg123.log" 2>&1
        run make -j "$jobs" >>"$cache/build/mpg123.log" 2>&1
        run make install >>"$cache/build/mpg123.log" 2>&1
      )
      ;;
    taglib)
      CPLUS_INCLUDE_PATH=/usr/include/utf8cpp cmake_lib taglib . -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_BINDINGS=OFF -DWITH_ZLIB=ON -DZLIB_LIBRARY="$prefix/lib/libz.a" \
        -DZLIB_INCLUDE_DIR="$prefix/include"
      ;;
    libsndfile)
      cmake_lib libsndfile . -DBUILD_SHARED_LIBS=ON -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
        -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
        -DINSTALL_MANPAGES=OFF -DBUILD_REGTEST=OFF -DENABLE_PACKAGE_CONFIG=ON
      ;;
    libsoxr)
      cmake_lib libsoxr . -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
        -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
      # Its build writes soxr.pc on Unix only.
      printf '%s\n' "prefix=$prefix" 'Name: soxr' 'Description: High quality resampling' \
        "Version: $(basename "${dsc[libsoxr]#libsoxr_}" .dsc)" 'Libs: -L${prefix}/lib -lsoxr' \
        'Cflags: -I${prefix}/include' >"$prefix/lib/pkgconfig/soxr.pc"
      ;;
  esac
  touch "$stamp"
  echo "build-windows: $name built in $((SECONDS - t0)) s"
}

for s in "${sources[@]}"; do build "$s"; done
echo "$prefix" >"$cache/../current-prefix"
((libs_only)) && exit 0

# --- Spinvert's core and spinvert-cli.exe (and the test programs) --------
# With --window: the window too, against the cross-built Qt.
if ((window)); then
  qt_prefix=$(bash "$source_dir/scripts/build-windows-qt.sh" | tail -n 1)
  build_dir=${SPINVERT_WINDOWS_WINDOW_BUILD:-$source_dir/build-windows-window}
  parts=(-DSPINVERT_BUILD_GUI=ON -DSPINVERT_BUILD_TESTS=OFF
         -DSPINVERT_WINDOWS_QT_PREFIX="$qt_prefix" -DCMAKE_PREFIX_PATH="$qt_prefix"
         -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
  # The icons are drawn as PNGs when the Qt has no Qt SVG.
  command -v rsvg-convert >/dev/null || $SUDO apt-get install -y -qq --no-install-recommends librsvg2-bin
else
  build_dir=${SPINVERT_WINDOWS_BUILD:-$source_dir/build-windows}
  parts=(-DSPINVERT_BUILD_GUI=OFF -DSPINVERT_BUILD_TESTS="${SPINVERT_WINDOWS_TESTS:-ON}")
fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
run cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DSPINVERT_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "${parts[@]}" \
  -DSPINVERT_UNITY_BUILD=ON -DSPINVERT_WERROR=ON "${launcher[@]}" >/dev/null
# The DLLs beside the programs: the libraries' and MinGW's runtime
# (libstdc++, libgcc, winpthreads), so they run from the folder as they are.
gcc_dir=$(dirname "$($triplet-g++-posix -print-libgcc-file-name)")
runtime=("$prefix"/bin/lib{mpg123,out123,syn123,tag,sndfile,soxr}*.dll
         "$gcc_dir"/libstdc++-6.dll "$gcc_dir"/libgcc_s_seh-1.dll
         /usr/$triplet/lib/libwinpthread-1.dll)
mkdir -p "$build_dir/bin"
for dll in "${runtime[@]}"; do
  [[ -f $dll ]] || { echo "build-windows: $dll missing" >&2; exit 1; }
  cmp -s "$dll" "$build_dir/bin/$(basename "$dll")" || cp "$dll" "$build_dir/bin/"
done

run cmake --build "$build_dir" -j "$jobs"

# --- The portable zip -----------------------------------------------------
version=$(sed -n 's/^project(Spinvert VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=$build_dir/zip/spinvert-$version-windows-x64
rm -rf "$build_dir/zip"
mkdir -p "$stage"
cp "$build_dir/bin/spinvert-cli.exe" "$stage/"
if [[ -f $build_dir/bin/spinvert.exe ]]; then cp "$build_dir/bin/spinvert.exe" "$stage/"; fi
for dll in "${runtime[@]}"; do cp "$dll" "$stage/"; done
if ((window)); then
  # What windeployqt would copy: Qt's DLLs beside the program and the
  # plugins in the folders Qt looks for them in beside it (the platform
  # plugin, the native style, icons; the SVG ones when Qt SVG was built).
  for dll in Core Gui Widgets Svg; do
    if [[ -f $qt_prefix/bin/Qt6$dll.dll ]]; then cp "$qt_prefix/bin/Qt6$dll.dll" "$stage/"; fi
  done
  for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qico \
                imageformats/qsvg iconengines/qsvgicon; do
    [[ -f $qt_prefix/plugins/$plugin.dll ]] || continue
    mkdir -p "$stage/$(dirname "$plugin")"
    cp "$qt_prefix/plugins/$plugin.dll" "$stage/$plugin.dll"
  done
  [[ -f $stage/platforms/qwindows.dll ]] || { echo "build-windows: no qwindows.dll in $qt_prefix" >&2; exit 1; }
fi
$triplet-strip "$stage"/*.exe
find "$stage" -name '*.dll' -exec $triplet-strip --strip-unneeded {} +
# The licences of what ships beside the programs: the libraries' Debian
# copyright files and MinGW's runtime's.
mkdir -p "$stage/licences"
for s in mpg123 taglib libsndfile libsoxr zlib; do
  cp "$cache/src/$s/debian/copyright" "$stage/licences/$s.txt"
done
if ((window)); then
  for s in qt6-base qt6-svg; do
    qt_src=$(dirname "$qt_prefix")/src/$s
    if [[ -f $qt_src/debian/copyright ]]; then cp "$qt_src/debian/copyright" "$stage/licences/$s.txt"; fi
  done
fi
for doc in gcc-mingw-w64-base mingw-w64-common; do
  if [[ -f /usr/share/doc/$doc/copyright ]]; then
    cp "/usr/share/doc/$doc/copyright" "$stage/licences/$doc.txt"
  fi
done
cp README.md "$stage/README.md"
cp packaging/copyright "$stage/COPYRIGHT.txt"
# The manual as text: Windows has no man.
MANWIDTH=80 man -l docs/man/spinvert-cli.1 2>/dev/null | col -b >"$stage/spinvert-cli.txt" ||
  cp docs/man/spinvert-cli.1 "$stage/"
cp -r docs/help "$stage/help"
cat "$cache/VERSIONS" >"$stage/LIBRARY-VERSIONS.txt"
if ((window)); then cat "$(dirname "$qt_prefix")/VERSIONS" >>"$stage/LIBRARY-VERSIONS.txt"; fi
(cd "$build_dir/zip" && rm -f ../"$(basename "$stage")".zip && zip -qr -X ../"$(basename "$stage")".zip "$(basename "$stage")")
echo "build-windows: $build_dir/$(basename "$stage").zip"
