#!/usr/bin/env bash
# What CPU profiling at 100 Hz costs the runner's Benchmark figure: runs the
# built runner in alternating rounds with and without -test.cpuprofile,
# pinned to one core (the profiler's collector thread shares it), and
# prints the median and mean ns/op of each and their ratio.
#
#   bench/cpu_profile_overhead.sh [RUNNER] [ROUNDS] [CORE]
#   bench/cpu_profile_overhead.sh build/sharding_runner 10 3
set -euo pipefail

runner=${1:-build/sharding_runner}
rounds=${2:-10}
core=${3:-0}
profile=$(mktemp --suffix=.prof)
trap 'rm -f "$profile"' EXIT

figures() {  # ns/op of every result line of one run
  taskset -c "$core" "$runner" -test.run=NONE -test.bench=. -test.count=5 -test.cpu=1 "$@" |
    awk '/^Benchmark/ { print $3 }'
}

plain=() profiled=()
for ((i = 0; i < rounds; i++)); do
  plain+=($(figures))
  profiled+=($(figures -test.cpuprofile="$profile"))
done

summary() {  # median and mean of the arguments
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1; s += $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
          printf "%.4f %.4f %d\n", m, s / NR, NR }'
}
read -r pm pa pn < <(summary "${plain[@]}")
read -r qm qa qn < <(summary "${profiled[@]}")
printf 'without profile: median %s ns/op, mean %s ns/op (%d figures)\n' "$pm" "$pa" "$pn"
printf 'with profile:    median %s ns/op, mean %s ns/op (%d figures)\n' "$qm" "$qa" "$qn"
awk -v p="$pm" -v q="$qm" -v a="$pa" -v b="$qa" \
  'BEGIN { printf "change: median %+.2f%%, mean %+.2f%%\n", (q / p - 1) * 100, (b / a - 1) * 100 }'
