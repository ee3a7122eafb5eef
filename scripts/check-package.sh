#!/usr/bin/env bash
# Checks the Debian package without installing it system-wide: unpacks it
# into a temporary root with dpkg-deb -x, runs spinvert-cli from there
# (linked to the system's libraries, no LD_LIBRARY_PATH), exports a song,
# validates the desktop entry and the AppStream metadata from the unpacked
# tree, checks that every installed file is where the programs and the
# desktop look for it, and runs lintian (errors fail, warnings are shown).
#
#   bash scripts/check-package.sh [build-package/spinvert_<version>_<arch>.deb]
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-$(ls -t build-package/spinvert_*.deb 2>/dev/null | head -n 1)}
[[ -f $deb ]] || { echo "check-package: no package; run scripts/package.sh first" >&2; exit 1; }
echo "check-package: $deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/tree"
tree=$root/tree
id=io.github.spinvert.Spinvert
failures=0
fail() { echo "check-package: FAIL: $*" >&2; failures=$((failures + 1)); }

echo "-- control"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
depends=$(dpkg-deb -f "$deb" Depends)
# Found by dpkg-shlibdeps from the binaries, and the output modules' package.
for needed in libmpg123-0 libout123-0 libsndfile1 libqt6widgets6 libqt6svg6 mpg123; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed"
done

echo "-- files"
for path in usr/bin/spinvert usr/bin/spinvert-cli \
  usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/$id.svg \
  usr/share/spinvert/help/index.html usr/share/spinvert/help/about-spinvert.html \
  usr/share/man/man1/spinvert.1.gz usr/share/man/man1/spinvert-cli.1.gz \
  usr/share/doc/spinvert/copyright usr/share/doc/spinvert/changelog.gz; do
  [[ -f $tree/$path ]] || fail "missing /$path"
done
for size in 16 32 48 64 128 256; do
  png=$tree/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ -f $png ]] || { fail "missing ${size}x${size} icon"; continue; }
  file "$png" | grep -q "$size x $size" || fail "$png is not ${size}x${size}"
done
# The window looks for its manual relative to its own folder.
strings -e l "$tree/usr/bin/spinvert" | grep -q '^\.\./share/spinvert/help$' ||
  fail "spinvert does not look in ../share/spinvert/help"
[[ -f $tree/usr/bin/../share/spinvert/help/index.html ]] || fail "manual not at bin/../share/spinvert/help"

echo "-- programs from the unpacked tree"
cli=$tree/usr/bin/spinvert-cli
"$cli" --version
song=$(ls samples/*.mp3 | head -n 1)
SPINVERT_AUDIO_OUTPUT=dummy "$cli" decode --quiet -o "$root/wavs" "$song"
wav=$root/wavs/$(basename "${song%.*}").wav
[[ -s $wav ]] && file "$wav" | grep -q 'WAVE audio' || fail "no WAV file from $song"
man -l "$tree/usr/share/man/man1/spinvert-cli.1.gz" >/dev/null || fail "spinvert-cli.1 does not format"
man -l "$tree/usr/share/man/man1/spinvert.1.gz" >/dev/null || fail "spinvert.1 does not format"

echo "-- desktop entry and metadata"
desktop-file-validate "$tree/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstream_report=$(appstreamcli validate --no-net --no-color "$tree/usr/share/metainfo/$id.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate"
echo "$appstream_report"
grep -q '^[EW]:' <<<"$appstream_report" && fail "appstreamcli reports errors or warnings"

echo "-- lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

if ((failures > 0)); then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: all checks passed"
