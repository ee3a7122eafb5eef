#!/usr/bin/env bash
# Builds the Debian package: an optimised build of the two programs in
# build-package/ (installed under /usr, with Debian's hardening flags), then
# `cpack -G DEB`. The package lands in build-package/spinvert_<version>_<arch>.deb.
#
#   bash scripts/package.sh [-DSPINVERT_HOMEPAGE_URL=https://...]
#
# Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-package
# Debian's build flags: fortified functions, stack protector, full RELRO
# and immediate binding, as lintian expects of a packaged binary.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DSPINVERT_BUILD_TESTS=OFF -DSPINVERT_BUILD_BENCHMARKS=OFF -DSPINVERT_WERROR=OFF \
  -DSPINVERT_UNITY_BUILD=ON \
  "$@"
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB)
ls "$build"/spinvert_*.deb
