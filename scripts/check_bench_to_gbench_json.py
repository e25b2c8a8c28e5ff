#!/usr/bin/env python3
"""Checks bench_to_gbench_json.py against Google Benchmark's own JSON and compare.py.

    check_bench_to_gbench_json.py RUNNER GBENCH_PROGRAM COMPARE_PYTHON COMPARE_PY

GBENCH_PROGRAM is one of bench/'s Google Benchmark programs with a counter
named "allocs" and a custom context field "cplusplus" (sharding_bench); COMPARE_PY is Google Benchmark's compare.py,
run by COMPARE_PYTHON (the Python its package was built for).
"""

import json
import math
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_to_gbench_json as conversion  # noqa: E402

ARGS = {}
REPETITIONS = 3
RUNNER_ARGS = ["-test.run=NONE", "-test.bench=.", "-test.benchtime=1000x",
               f"-test.count={REPETITIONS}", "-test.cpu=1,2"]
GBENCH_COUNTER = "allocs"
# What sharding_bench adds to the context of its own (AddCustomContext).
GBENCH_CUSTOM_CONTEXT = ("cplusplus",)
OUR_COUNTERS = ("B/op", "allocs/op")


def run(command):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, check=True).stdout


def google_benchmark_json():
    return json.loads(run([ARGS["gbench"], "--benchmark_filter=^Shard_r133/0$",
                           f"--benchmark_repetitions={REPETITIONS}",
                           "--benchmark_min_time=0.001", "--benchmark_format=json"]))


def runner_lines(*extra):
    return run([ARGS["runner"], *RUNNER_ARGS, *extra]).splitlines()


def kind(entry):
    return entry["run_type"], entry.get("aggregate_name")


def json_type(value):
    return type(value).__name__


def same_number(a, b):
    return (math.isnan(a) and math.isnan(b)) or math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)


class FieldForFieldTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.theirs = google_benchmark_json()
        cls.lines = runner_lines()
        cls.ours = conversion.convert(cls.lines)
        # Through the file, as a user runs it: the JSON must survive a write.
        cls.ours = json.loads(json.dumps(cls.ours))

    def test_context_has_their_fields_and_types(self):
        ours = self.ours["context"]
        theirs = {k: v for k, v in self.theirs["context"].items() if k not in GBENCH_CUSTOM_CONTEXT}
        self.assertEqual(list(ours), list(theirs))
        self.assertEqual({k: json_type(v) for k, v in ours.items()},
                         {k: json_type(v) for k, v in theirs.items()})
        self.assertEqual({json_type(v) for v in ours["load_avg"]},
                         {json_type(v) for v in theirs["load_avg"]})

    def test_each_kind_of_entry_has_their_fields_and_types(self):
        their_kinds = {}
        for entry in self.theirs["benchmarks"]:
            their_kinds.setdefault(kind(entry), entry)
        our_kinds = {}
        for entry in self.ours["benchmarks"]:
            our_kinds.setdefault(kind(entry), []).append(entry)
        self.assertEqual(set(our_kinds), set(their_kinds))
        for key, their_entry in their_kinds.items():
            their_fields = [k for k in their_entry if k != GBENCH_COUNTER]
            for entry in our_kinds[key]:
                with self.subTest(kind=key, name=entry["name"]):
                    self.assertEqual([k for k in entry if k not in OUR_COUNTERS], their_fields)
                    for field in their_fields:
                        self.assertEqual(json_type(entry[field]), json_type(their_entry[field]),
                                         field)
                    for counter in OUR_COUNTERS:
                        self.assertEqual(json_type(entry[counter]),
                                         json_type(their_entry[GBENCH_COUNTER]))

    def test_repetitions_carry_the_runners_figures(self):
        results = [line.split("\t") for line in self.lines if line.startswith("Benchmark")]
        iterations = [e for e in self.ours["benchmarks"] if e["run_type"] == "iteration"]
        self.assertEqual(len(iterations), len(results))
        self.assertEqual(len(results), 2 * REPETITIONS)
        for index, (entry, columns) in enumerate(zip(iterations, results)):
            with self.subTest(line=columns):
                name = "Benchmark" if index < REPETITIONS else "Benchmark-2"
                self.assertEqual((entry["name"], entry["run_name"]), (name, name))
                self.assertEqual(entry["family_index"], 0)
                self.assertEqual(entry["per_family_instance_index"], index // REPETITIONS)
                self.assertEqual(entry["repetitions"], REPETITIONS)
                self.assertEqual(entry["repetition_index"], index % REPETITIONS)
                self.assertEqual(entry["iterations"], int(columns[1]))
                ns = float(columns[2].split()[0])
                self.assertEqual((entry["real_time"], entry["cpu_time"]), (ns, ns))
                self.assertEqual(entry["B/op"], float(columns[3].split()[0]))
                self.assertEqual(entry["allocs/op"], float(columns[4].split()[0]))

    def test_verbose_output_converts_alike(self):
        verbose = conversion.convert(runner_lines("-test.v"))["benchmarks"]
        self.assertEqual([(e["name"], e["family_index"], e["per_family_instance_index"])
                          for e in verbose],
                         [(e["name"], e["family_index"], e["per_family_instance_index"])
                          for e in self.ours["benchmarks"]])

    def test_aggregates_are_computed_as_google_benchmark_computes_them(self):
        """Our statistics over their repetitions give their aggregates."""
        entries = self.theirs["benchmarks"]
        repetitions = [e for e in entries if e["run_type"] == "iteration"]
        self.assertEqual(len(repetitions), REPETITIONS)
        for field in ("real_time", "cpu_time", GBENCH_COUNTER):
            ours = conversion.aggregates([e[field] for e in repetitions])
            for name, unit, value in ours:
                their = [e for e in entries if e.get("aggregate_name") == name]
                self.assertEqual(len(their), 1, name)
                with self.subTest(field=field, aggregate=name):
                    self.assertEqual(their[0]["aggregate_unit"], unit)
                    self.assertEqual(their[0]["iterations"], REPETITIONS)
                    self.assertTrue(same_number(value, their[0][field]),
                                    f"{value} != {their[0][field]}")


class ReadResultsTest(unittest.TestCase):
    CASES = [
        # (lines, [(family, name, iterations, ns/op, counters)])
        (["Benchmark-16    \t       1\t      1234 ns/op\t      64 B/op\t       2 allocs/op"],
         [("Benchmark", "Benchmark-16", 1, 1234.0, {"B/op": 64.0, "allocs/op": 2.0})]),
        (["Benchmark\t1000000000\t         0.2500 ns/op"],
         [("Benchmark", "Benchmark", 1000000000, 0.25, {})]),
        # A zero time leaves the time column out.
        (["Benchmark\t       5\t       0 B/op\t       0 allocs/op"],
         [("Benchmark", "Benchmark", 5, 0.0, {"B/op": 0.0, "allocs/op": 0.0})]),
        # Verbose: the bare name says what the family is, even one ending in
        # digits that look like a processor suffix.
        (["BM-7", "BM-7-2\t       3\t         4.5 ns/op"], [("BM-7", "BM-7-2", 3, 4.5, {})]),
        (["goos: linux", "cpu: AMD EPYC", "PASS", "=== RUN   Example_X"], []),
    ]

    def test_table(self):
        for lines, want in self.CASES:
            with self.subTest(lines=lines):
                self.assertEqual(conversion.read_results(lines), want)


class ComparePyTest(unittest.TestCase):
    def test_compare_py_runs_its_u_test_on_two_runs(self):
        paths = []
        for run_index in range(2):
            path = os.path.join(ARGS["work"], f"run{run_index}.json")
            lines = runner_lines()
            with open(path, "w", encoding="utf-8") as f:
                json.dump(conversion.convert(lines), f)
            paths.append(path)
        out = run([ARGS["python"], ARGS["compare"], "--no-color", "benchmarks", *paths])
        for want in ("Benchmark_pvalue", "Benchmark-2_pvalue",
                     f"U Test, Repetitions: {REPETITIONS} vs {REPETITIONS}",
                     "Benchmark_mean", "Benchmark-2_cv", "OVERALL_GEOMEAN"):
            self.assertIn(want, out)


if __name__ == "__main__":
    names = ("runner", "gbench", "python", "compare", "work")
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    ARGS.update(zip(names, sys.argv[1:6]))
    if not os.path.isfile(ARGS["compare"]):
        sys.exit(f"no compare.py at {ARGS['compare']}: scripts/install_deps.sh installs it "
                 "(libbenchmark-tools)")
    os.makedirs(ARGS["work"], exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + sys.argv[6:])
