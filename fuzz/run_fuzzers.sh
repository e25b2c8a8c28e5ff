#!/usr/bin/env bash
# Runs fuzz targets built in a fuzzer configuration, one after the other.
#
#   fuzz/run_fuzzers.sh [-t SECONDS] [-o OUT_DIR] BUILD_DIR [NAME...]
#
# Each target NAME runs for SECONDS (default 60) over OUT_DIR/NAME/corpus,
# where new inputs it finds are kept for the next run, and its seeds in
# fuzz/seeds/NAME/, which it only reads. An input that breaks a property or
# crashes goes to OUT_DIR/NAME/findings/; the full log to OUT_DIR/NAME/log.
# Without names, every target in fuzz/. Exits 1 when any target found
# something.
set -euo pipefail
fuzz_dir="$(cd "$(dirname "$0")" && pwd)"

seconds=60
out_dir=fuzz-findings
while getopts "t:o:" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    o) out_dir="$OPTARG" ;;
    *) echo "usage: $0 [-t SECONDS] [-o OUT_DIR] BUILD_DIR [NAME...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then
  echo "usage: $0 [-t SECONDS] [-o OUT_DIR] BUILD_DIR [NAME...]" >&2
  exit 2
fi
build_dir="$1"
shift
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in "$fuzz_dir"/*_fuzzer.cc; do
    name="$(basename "$source" _fuzzer.cc)"
    names+=("$name")
  done
fi

symbolizer="${SHARDING_LLVM_SYMBOLIZER:-$(command -v llvm-symbolizer-14 || true)}"
if [ -n "$symbolizer" ]; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer"
  export UBSAN_SYMBOLIZER_PATH="$symbolizer"
fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for name in "${names[@]}"; do
  binary="$build_dir/fuzz/${name}_fuzzer"
  if [ ! -x "$binary" ]; then
    echo "$name: no fuzz target at $binary" >&2
    failed+=("$name")
    continue
  fi
  work="$out_dir/$name"
  mkdir -p "$work/corpus" "$work/findings"
  # The first corpus directory receives the new inputs; the seeds stay as
  # they are in the repository.
  status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict="$fuzz_dir/dict/$name.dict" -artifact_prefix="$work/findings/" \
    "$work/corpus" "$fuzz_dir/seeds/$name" >"$work/log" 2>&1 || status=$?
  stats="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -n 1 || true)"
  speed="$(grep -E '^stat::average_exec_per_sec' "$work/log" | awk '{print $2}' || true)"
  if [ "$status" -eq 0 ]; then
    echo "$name: ok in ${seconds}s, ${speed:-?} exec/s, ${stats:-no final line}"
  else
    echo "$name: FOUND SOMETHING (status $status); input in $work/findings/, log in $work/log" >&2
    grep -E '^(==[0-9]+==|SUMMARY|.*runtime error|.*property broken)' "$work/log" | head -n 5 >&2 || true
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings or missing: ${failed[*]}" >&2
  exit 1
fi
