#!/usr/bin/env bash
# Side by side: the example capture against a plain pipe into cat, 256 MiB
# each, five rounds; cat writes to a file on a tmpfs, so that it keeps the
# data in memory as the capture must, and once to /dev/null for the pipe
# alone. Usage: bench/capture_vs_dd.sh [build-dir]
set -euo pipefail
build=${1:-build}
shm=$(mktemp -p /dev/shm capture_vs_dd.XXXXXX)
trap 'rm -f "$shm"' EXIT
timed() {
  local label=$1
  shift
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v label="$label" \
    'BEGIN { printf "%-18s %.3f s: %.0f MiB/s\n", label ":", ns / 1e9, 256 / (ns / 1e9) }'
}
for round in 1 2 3 4 5; do
  timed "dd | cat >tmpfs" bash -c "dd if=/dev/zero bs=1M count=256 status=none | cat >'$shm'"
  timed "dd | cat >null" bash -c "dd if=/dev/zero bs=1M count=256 status=none | cat >/dev/null"
  "$build/bench/capture_throughput" 256
done
