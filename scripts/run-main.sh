#!/usr/bin/env bash
# Installs what is missing, builds Spinvert (release) and runs the main job:
# a batch export of the bundled sample songs into WAV files.
#
#   bash scripts/run-main.sh [OUTPUT_DIR]     (default: build-release/sample-wavs)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

out=${1:-build-release/sample-wavs}
mkdir -p "$out"
echo "== spinvert-cli info samples/*"
build-release/bin/spinvert-cli info samples/*.mp?
echo "== spinvert-cli decode -o $out samples/*"
build-release/bin/spinvert-cli decode -o "$out" samples/*.mp?
ls -l "$out"
