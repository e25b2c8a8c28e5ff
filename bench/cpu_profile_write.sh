#!/usr/bin/env bash
# What writing the CPU profile at the end of a run costs, against
# gperftools' profiler on the same run: the runner's Benchmark at one
# processor, profiled at 100 Hz by -test.cpuprofile and, in alternating
# rounds, by gperftools' libprofiler preloaded (which writes raw addresses
# and leaves symbols to the reader). For each it prints the peak resident
# memory (GNU time's maximum resident size) of the run, with an unprofiled run beside
# them, and for the runner the wall time of the write, the "write cpu
# profile" span of the run's trace (a run of its own, since the tracer has
# memory of its own). With valgrind installed, one more run counts the
# write's instructions with callgrind.
#
#   bench/cpu_profile_write.sh [RUNNER] [ROUNDS] [CORE]
#   bench/cpu_profile_write.sh build/sharding_runner 5 1
#
# Goals: the write under 50 ms, and peak memory within 1.3x of gperftools'.
# Exits 1 when a median misses one.
set -euo pipefail

runner=${1:-build/sharding_runner}
rounds=${2:-5}
core=${3:-0}
here=$(dirname "$0")
libprofiler=$(ls /usr/lib/*/libprofiler.so 2>/dev/null | head -1 || true)
[ -x /usr/bin/time ] || bash "$here/../scripts/install_deps.sh" time
if [ -z "$libprofiler" ]; then
  bash "$here/../scripts/install_deps.sh" libgoogle-perftools-dev
  libprofiler=$(ls /usr/lib/*/libprofiler.so | head -1)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run=("$runner" -test.run=NONE -test.bench=. -test.benchtime=1s -test.cpu=1)

# Peak resident KiB of one run of the command given. GNU time forks from a
# small program of its own: the peak of a fork of a larger one (a shell, an
# interpreter) would count that program's pages too.
peak() {
  /usr/bin/time -f %M -o "$work/peak" taskset -c "$core" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  cat "$work/peak"
}

# Milliseconds of the profile's write in one run, from its trace.
write_ms() {
  taskset -c "$core" "${run[@]}" -test.cpuprofile="$work/cpu.prof" -test.trace="$work/trace.json" \
    >/dev/null
  python3 -c '
import json, sys
events = json.load(open(sys.argv[1]))
events = events["traceEvents"] if isinstance(events, dict) else events
print(next(e["dur"] / 1000 for e in events if e.get("name") == "write cpu profile"))' \
    "$work/trace.json"
}

plain=() ours=() gperf=() writes=()
for ((i = 0; i < rounds; i++)); do
  plain+=("$(peak "${run[@]}")")
  ours+=("$(peak "${run[@]}" -test.cpuprofile="$work/cpu.prof")")
  gperf+=("$(peak env LD_PRELOAD="$libprofiler" CPUPROFILE="$work/gperf.prof" \
    CPUPROFILE_FREQUENCY=100 "${run[@]}")")
  writes+=("$(write_ms)")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
  END { printf "%.1f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p=$(median "${plain[@]}") o=$(median "${ours[@]}") g=$(median "${gperf[@]}")
w=$(median "${writes[@]}")
awk -v n="$rounds" -v p="$p" -v o="$o" -v g="$g" 'BEGIN {
  printf "peak memory, median of %d: unprofiled %.1f MiB, -test.cpuprofile %.1f MiB, gperftools %.1f MiB\n",
    n, p / 1024, o / 1024, g / 1024 }'
least=$(printf '%s\n' "${writes[@]}" | sort -g | head -1)
printf 'write of the cpu profile, median of %d: %s ms, least %.1f ms (each: %s)\n' "$rounds" "$w" \
  "$least" "${writes[*]}"
ratio=$(awk -v o="$o" -v g="$g" 'BEGIN { printf "%.3f", o / g }')
printf 'memory against gperftools: %sx (goal 1.3x at most); write: %s ms (goal under 50 ms)\n' \
  "$ratio" "$w"

if command -v valgrind >/dev/null; then
  taskset -c "$core" valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --toggle-collect='runner::profile::writePprof*' \
    "${run[@]}" -test.cpuprofile="$work/cpu.prof" >/dev/null 2>"$work/valgrind.log"
  printf 'instructions of the write (callgrind): %s\n' \
    "$(awk '/^summary:/ { print $2 }' "$work/callgrind.out")"
fi

awk -v r="$ratio" -v w="$w" 'BEGIN { exit !(r <= 1.3 && w < 50) }'
