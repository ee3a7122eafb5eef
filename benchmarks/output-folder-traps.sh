#!/usr/bin/env bash
# Plants every trap an output folder's owner can set in a folder owned by
# another user (nobody), runs `spinvert-cli decode` into it as root, and
# checks that nothing outside the folder changes (checksums of the
# surrounding tree before and after), that each run ends within 2 s and
# that its peak memory stays under 100 MB. Prints one line per trap and
# the goals' verdict; exits 1 when a goal is missed.
#
#   sudo bash benchmarks/output-folder-traps.sh
#
# SPINVERT_CLI names the program (default build-release/bin/spinvert-cli,
# else build/bin/spinvert-cli).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${SPINVERT_CLI:-$root/build-release/bin/spinvert-cli}
[[ -x $cli ]] || cli=$root/build/bin/spinvert-cli
[[ -x $cli ]] || { echo "build spinvert-cli first" >&2; exit 2; }
[[ $(id -u) == 0 ]] || { echo "run as root: the traps are set by another user" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || bash "$root/scripts/install-deps.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
song=$root/tests/data/mpeg1-l3-cbr64-mono-notag.mp3

# The tree around the output folder: what must not change.
mkdir -p "$work/around/secret" "$work/around/elsewhere"
printf '#!/bin/sh\necho hello\n' >"$work/around/secret/run.sh"
chmod 600 "$work/around/secret/run.sh"
echo notes >"$work/around/elsewhere/.notes.wav.4000000-1.part"
checksum() { (cd "$work/around" && find . -printf '%p %y %s %m\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# One trap: a name, and the commands that set it in $out (run as nobody).
traps=(
  "record-link-to-script|ln -s ../around/secret/run.sh .spinvert-sources"
  "record-dangling-link|ln -s ../around/made-by-link .spinvert-sources"
  "record-fifo|mkfifo .spinvert-sources"
  "record-dev-zero|ln -s /dev/zero .spinvert-sources"
  "record-dev-urandom|ln -s /dev/urandom .spinvert-sources"
  "record-100MB-line|head -c 100000000 /dev/zero | tr '\\0' x >.spinvert-sources"
  "record-names-outside|printf '../around/secret/run.sh\\t/x.mp3\\t1\\t1\\t1\\t1\\n' >.spinvert-sources"
  "album-link-elsewhere|ln -s ../around/elsewhere 'Album A'"
  "wav-name-link|mkdir -p 'Album A' && ln -s ../../around/secret/run.sh 'Album A/song.wav'"
)

fail=0
printf '%-24s %-12s %8s %10s %s\n' trap mode seconds peak-MB outside
for entry in "${traps[@]}"; do
  name=${entry%%|*}
  plant=${entry#*|}
  for mode in "" "--no-clobber"; do
    rm -rf "$work/lib" "$work/out"
    mkdir -p "$work/lib/Album A" "$work/out"
    cp "$song" "$work/lib/Album A/song.mp3"
    chown -R nobody:nogroup "$work/out"
    (cd "$work/out" && setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c "$plant")
    before=$(checksum)
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/mem" timeout 30 \
      "$cli" decode -q --keep-tree $mode -o "$work/out" "$work/lib" >/dev/null 2>"$work/err" || true
    end=$(date +%s.%N)
    after=$(checksum)
    seconds=$(echo "$end - $start" | bc -l)
    peak=$(( $(tail -1 "$work/mem") / 1024 ))
    same=unchanged
    [[ $before == "$after" ]] || { same=CHANGED; fail=1; }
    if (( $(echo "$seconds > 2" | bc -l) )) || (( peak >= 100 )); then fail=1; fi
    printf '%-24s %-12s %8.2f %10d %s\n' "$name" "${mode:-replace}" "$seconds" "$peak" "$same"
  done
done
echo
if ((fail)); then
  echo "goals: MISSED (something outside changed, a run took over 2 s or 100 MB)"
  exit 1
fi
echo "goals: met (nothing outside changed; every run under 2 s and 100 MB)"
