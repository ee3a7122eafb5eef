#!/usr/bin/env bash
# Checks the includes between the source folders: no folder includes a folder
# that includes it back, directly or round a circle, and the core folders
# (platform, analysis, templates, audio) include nothing of Qt and none of
# the window's folders. Prints each fault and exits 1 when there is one.
#
#   scripts/check-layers.sh [SOURCE_DIR]     (default: the checkout)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

folders=(platform analysis templates audio ui dialogs app cli)
core=(platform analysis templates audio)
failed=0

# One line "from to" per folder that includes another folder's header.
edges=$(
  for from in "${folders[@]}"; do
    [[ -d $from ]] || continue
    grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$from" \
        --include='*.h' --include='*.cpp' |
      sed -E 's/.*"([a-z_]+)\/$/\1/' |
      while read -r to; do
        # An "if", so a folder's include of itself read last is no failure.
        if [[ $to != "$from" ]]; then echo "$from $to"; fi
      done
  done | sort -u
)

# tsort names the folders of every circle it meets.
if ! loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null) || [[ -n $loops ]]; then
  # tsort prints "input contains a loop:" and then the folders of the circle.
  printf '%s\n' "$loops" | sed 's/^tsort: //' |
    awk '/loop:$/ { if (circle) print circle; circle = "check-layers: folders include each other round"; next }
         { circle = circle " " $0 } END { if (circle) print circle }' >&2
  failed=1
fi

for folder in "${core[@]}"; do
  [[ -d $folder ]] || continue
  if hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]*|qt[a-z]*/[^">]*)[">]' \
      "$folder" --include='*.h' --include='*.cpp'); then
    echo "check-layers: Qt in the core folder $folder/:" >&2
    printf '%s\n' "$hits" >&2
    failed=1
  fi
  for shell in ui dialogs app cli; do
    if printf '%s\n' "$edges" | grep -qx "$folder $shell"; then
      echo "check-layers: the core folder $folder/ includes $shell/" >&2
      failed=1
    fi
  done
done

if [[ $failed == 0 ]]; then
  echo "check-layers: ok ($(printf '%s\n' "$edges" | grep -c .) folder links, no circle, no Qt in the core)"
fi
exit $failed
