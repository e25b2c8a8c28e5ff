#!/usr/bin/env bash
# Start-up of the built runner (no arguments, -test.run=XXX, -test.list=.)
# against the trivial RE2 program built beside it, interleaved and pinned to
# one CPU, with the ratios. Usage:
#   bench/startup_vs_re2.sh [build-dir] [rounds] [cpu] [other-runner...]
# Other runners (an older build, say) are measured in the same rounds.
set -euo pipefail
build=${1:-build}
rounds=${2:-300}
cpu=${3:-$(( $(nproc) - 1 ))}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs; pinned to CPU $cpu"
taskset -c "$cpu" "$build/bench/startup_bench" "$rounds" "$build/bench/trivial_re2" \
  "$build/sharding_runner" "${@:4}"
