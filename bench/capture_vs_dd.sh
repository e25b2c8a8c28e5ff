#!/usr/bin/env bash
# Side by side: the example capture against a plain pipe into cat, 256 MiB
# each, five rounds. Usage: bench/capture_vs_dd.sh [build-dir]
set -euo pipefail
build=${1:-build}
for round in 1 2 3 4 5; do
  start=$(date +%s%N)
  dd if=/dev/zero bs=1M count=256 status=none | cat >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "dd | cat:  %.3f s: %.0f MiB/s\n", ns / 1e9, 256 / (ns / 1e9) }'
  "$build/bench/capture_throughput" 256
done
