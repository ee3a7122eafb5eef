# shellcheck shell=bash
# Sourced by scripts that run independent jobs side by side, one per core.

# Returns once fewer background jobs than cores are running.
wait_for_a_core() {
  while (($(jobs -rp | wc -l) >= $(nproc))); do
    wait -n || true
  done
}
