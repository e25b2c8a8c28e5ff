#!/usr/bin/env bash
# Instructions per call that each layout spends above its floor, for every
# key length of sharding_bench (or sharding_bench_cxx17), counted with
# callgrind_per_iteration.sh and checked against a budget per layout.
# Prints one line per layout and key length; exits 1 if any is over budget.
#
#   bench/layout_budget.sh BENCH_EXECUTABLE [N]
#
# The budgets are what the layouts cost above the floors as built today
# with GCC 12 at -O2, in C++17 and C++20 alike: three instructions. The
# floor finds its end from a count (load, shift, add); a layout loads the
# two ends of the list and makes one room test for the whole append
# (subtract, compare, branch), one more. vector::clear() in the benchmark's
# loop (load the start, store it as the end) is two more than the floor's
# store of a zero count. A change of flags, standard or compiler that puts a
# stack frame, staged views, a per-element store of the end or a room test
# per element back into a layout shows here as an excess over budget.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BENCH_EXECUTABLE [N]" >&2
  exit 2
fi
bench=$1
n=${2:-20000}
here=$(dirname "$0")

counts=$("$here/callgrind_per_iteration.sh" "$bench" '^(Floor|Shard)_r[0-9]+/' "$n")

# Rows read "Floor_r133/8   27.00" and "Shard_r133/8   35.00"; a layout's
# row comes after its floor's.
awk '
  BEGIN { budget["r133"] = 3; budget["r122"] = 3; budget["r12"] = 3; over = 0 }
  NR == 1 { next }
  {
    split($1, parts, "/"); split(parts[1], kind, "_")
    key = kind[2] "/" parts[2]
    if (kind[1] == "Floor") { floor[key] = $2; next }
    if (!(key in floor)) { printf "%s: no floor row before it\n", $1; over = 1; next }
    excess = $2 - floor[key]
    verdict = excess <= budget[kind[2]] + 0.5 ? "ok" : "OVER"
    if (verdict == "OVER") over = 1
    printf "%-16s %7.2f instructions, floor %7.2f, excess %5.2f, budget %d  %s\n",
           $1, $2, floor[key], excess, budget[kind[2]], verdict
  }
  END { exit over }
' <<<"$counts"
