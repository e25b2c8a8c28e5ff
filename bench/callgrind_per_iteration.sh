#!/usr/bin/env bash
# Instructions per loop iteration of each benchmark in a Google Benchmark
# executable that takes --iterations=N (sharding_bench does), counted with
# callgrind. Each benchmark runs twice, with N and with 2N iterations; all
# else in the two runs is the same, so the difference of the two totals
# divided by N is the cost of one iteration: the call and the loop around it.
#
#   bench/callgrind_per_iteration.sh BUILD_DIR/bench/sharding_bench [FILTER] [N]
#
# FILTER is a Google Benchmark filter (default: all), N defaults to 100000.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 BENCH_EXECUTABLE [FILTER] [N]" >&2
  exit 2
fi
bench=$1
filter=${2:-.}
n=${3:-100000}
command -v valgrind >/dev/null || bash "$(dirname "$0")/../scripts/install_deps.sh" valgrind

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total instructions executed by one run of one benchmark.
instructions() {
  local name=$1 iterations=$2 out=$work/callgrind.out
  # A fixed count adds "/iterations:N" to the name.
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$bench" --iterations="$iterations" --benchmark_filter="^${name}/iterations:" \
    >"$work/report" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  grep -q "/iterations:$iterations " "$work/report" || {
    echo "$0: $name did not run" >&2; cat "$work/report" "$work/log" >&2; exit 1; }
  awk '/^summary:/ { print $2 }' "$out"
}

printf '%-28s %12s\n' benchmark instr/iter
"$bench" --benchmark_list_tests --benchmark_filter="$filter" | while read -r name; do
  # Names hold '/', which a filter reads literally; escape the rest.
  pattern=$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')
  once=$(instructions "$pattern" "$n")
  twice=$(instructions "$pattern" $((2 * n)))
  awk -v name="$name" -v a="$once" -v b="$twice" -v n="$n" \
    'BEGIN { printf "%-28s %12.2f\n", name, (b - a) / n }'
done
