#!/usr/bin/env python3
"""Converts the runner's benchmark lines into Google Benchmark's JSON.

    build/sharding_runner -test.run=NONE -test.bench=. -test.count=10 > new.txt
    scripts/bench_to_gbench_json.py new.txt > new.json
    python3 /usr/share/benchmark/compare.py benchmarks old.json new.json

The JSON is what a Google Benchmark program writes with
--benchmark_format=json and --benchmark_repetitions: each result line is one
repetition ("run_type": "iteration") of the benchmark named as the runner
names it at that processor count (Benchmark, Benchmark-4), and with two or
more lines of one name the mean, median, stddev and cv aggregates follow, as
Google Benchmark computes them. compare.py (Debian's libbenchmark-tools)
then pairs two such files by name and runs its U-test over the repetitions.

What the runner does not measure is filled in as follows: the runner times
wall-clock only, so cpu_time is the same ns/op as real_time; threads is 1
(the runner's processor count is the limit it set, not threads it started,
and is already in the name); B/op and allocs/op, when the line has them, are
counters of those names. The context describes the machine the conversion
runs on, with no caches listed.
"""

import argparse
import datetime
import json
import os
import re
import socket
import statistics
import sys

# The name column (the name, padded, then a tab), N, and the optional
# columns; the time column is left out when the time is zero.
RESULT = re.compile(r"^(?P<name>\S.*?) *\t *(?P<n>\d+)"
                    r"(?:\t *(?P<ns>[0-9.]+) ns/op)?"
                    r"(?:\t *(?P<bytes>\d+) B/op)?"
                    r"(?:\t *(?P<allocs>\d+) allocs/op)?$")
PROCESSOR_SUFFIX = re.compile(r"-\d+$")
COUNTERS = (("bytes", "B/op"), ("allocs", "allocs/op"))


def read_results(lines):
    """[(family, name, iterations, ns_per_op, {counter: value})] in order.

    The family is the registered name: the bare name line that -test.v
    prints before a benchmark's lines, else the name without its -P suffix.
    """
    results = []
    bare_name = None
    for line in lines:
        line = line.rstrip("\n")
        match = RESULT.match(line)
        if not match:
            if line and "\t" not in line and not line.startswith(
                    ("goos: ", "goarch: ", "pkg: ", "cpu: ", "=== ", "--- ", "testing: ")) \
                    and line not in ("PASS", "FAIL"):
                bare_name = line
            continue
        name = match.group("name")
        if bare_name is not None and (name == bare_name or
                                      PROCESSOR_SUFFIX.sub("", name) == bare_name):
            family = bare_name
        else:
            family = PROCESSOR_SUFFIX.sub("", name)
        counters = {label: float(match.group(group))
                    for group, label in COUNTERS if match.group(group) is not None}
        results.append((family, name, int(match.group("n")), float(match.group("ns") or 0),
                        counters))
    return results


def sample_stddev(values):
    return statistics.stdev(values) if len(values) > 1 else 0.0


def ratio(numerator, denominator):
    return numerator / denominator if denominator != 0 else float("nan")


def aggregates(values):
    """Google Benchmark's four statistics over the repetitions' values."""
    mean = statistics.fmean(values)
    stddev = sample_stddev(values)
    return [("mean", "time", mean), ("median", "time", statistics.median(values)),
            ("stddev", "time", stddev), ("cv", "percentage", ratio(stddev, mean))]


def benchmark_entries(results):
    families = {}
    instances = {}
    by_name = {}
    for family, name, iterations, ns, counters in results:
        family_index = families.setdefault(family, len(families))
        in_family = instances.setdefault(family, {})
        instance_index = in_family.setdefault(name, len(in_family))
        by_name.setdefault(name, {"family_index": family_index,
                                  "per_family_instance_index": instance_index,
                                  "runs": []})["runs"].append((iterations, ns, counters))

    entries = []
    for name, group in by_name.items():
        runs = group["runs"]
        common = {
            "family_index": group["family_index"],
            "per_family_instance_index": group["per_family_instance_index"],
            "run_name": name,
        }
        for index, (iterations, ns, counters) in enumerate(runs):
            entry = {"name": name, **common, "run_type": "iteration",
                     "repetitions": len(runs), "repetition_index": index, "threads": 1,
                     "iterations": iterations, "real_time": ns, "cpu_time": ns,
                     "time_unit": "ns"}
            entry.update(counters)
            entries.append(entry)
        if len(runs) < 2:
            continue
        times = [ns for _, ns, _ in runs]
        counter_names = [label for label in runs[0][2] if all(label in r[2] for r in runs)]
        counter_stats = {label: aggregates([r[2][label] for r in runs]) for label in counter_names}
        for position, (aggregate, unit, value) in enumerate(aggregates(times)):
            entry = {"name": f"{name}_{aggregate}", **common, "run_type": "aggregate",
                     "repetitions": len(runs), "threads": 1, "aggregate_name": aggregate,
                     "aggregate_unit": unit, "iterations": len(runs), "real_time": value,
                     "cpu_time": value, "time_unit": "ns"}
            for label in counter_names:
                entry[label] = counter_stats[label][position][2]
            entries.append(entry)
    return entries


def mhz_per_cpu():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("cpu MHz"):
                    return int(float(line.split(":", 1)[1]))
    except (OSError, ValueError):
        pass
    return 0


def context(executable, build_type):
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "host_name": socket.gethostname(),
        "executable": executable,
        "num_cpus": os.cpu_count() or 1,
        "mhz_per_cpu": mhz_per_cpu(),
        "cpu_scaling_enabled": False,
        "caches": [],
        "load_avg": list(os.getloadavg()),
        "library_build_type": build_type,
    }


def convert(lines, executable="sharding_runner", build_type="release"):
    return {"context": context(executable, build_type),
            "benchmarks": benchmark_entries(read_results(lines))}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default="-",
                        help="the runner's standard output, - for stdin")
    parser.add_argument("-o", dest="json", default="-", help="the JSON file (default: stdout)")
    parser.add_argument("--executable", default="sharding_runner",
                        help="the program named in the context")
    parser.add_argument("--build-type", default="release", choices=("release", "debug"),
                        help="library_build_type in the context")
    args = parser.parse_args(argv)
    if args.output == "-":
        lines = sys.stdin.read().splitlines()
    else:
        with open(args.output, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    document = convert(lines, args.executable, args.build_type)
    if not document["benchmarks"]:
        print(f"{sys.argv[0]}: no benchmark result lines in {args.output}", file=sys.stderr)
        return 1
    text = json.dumps(document, indent=2) + "\n"
    if args.json == "-":
        sys.stdout.write(text)
    else:
        with open(args.json, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
