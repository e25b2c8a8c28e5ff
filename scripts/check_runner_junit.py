#!/usr/bin/env python3
"""Checks runner_junit.py against real runs of the runner and the fixture runners.

    check_runner_junit.py RUNNER EXAMPLE_FIXTURE CXX_FAILURE_FIXTURE CHECK_FIXTURE

A passing run, a failing one, crashes (a panic, a fatal signal, a panic in a
plain check), a failed plain check and a refused pattern, each read both
from separate streams and from one merged stream; and time-out reports, whose
real runs would take a second each, from fixed text.
"""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner_junit  # noqa: E402

PROGRAMS = {}


def junit(stdout, stderr=None):
    """The JUnit document for the given output text, as the script writes it."""
    with tempfile.TemporaryDirectory() as work:
        args = []
        for name, text in (("out.txt", stdout), ("err.txt", stderr)):
            if text is None:
                continue
            with open(os.path.join(work, name), "wb") as f:
                f.write(text)
        if stderr is not None:
            args += ["--stderr", os.path.join(work, "err.txt")]
        xml_path = os.path.join(work, "results.xml")
        args += ["-o", xml_path, os.path.join(work, "out.txt")]
        if runner_junit.main(args) != 0:
            raise AssertionError("runner_junit.py failed")
        return ET.parse(xml_path).getroot()


def run_both_ways(program, *args):
    """The JUnit documents of one run: streams apart, then merged."""
    command = [PROGRAMS[program], "-test.v", *args]
    apart = subprocess.run(command, capture_output=True, timeout=60)
    merged = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return [junit(apart.stdout, apart.stderr), junit(merged.stdout)]


def cases(root):
    """{name: (outcome, message, text)} for every test case."""
    out = {}
    for case in root.iter("testcase"):
        outcome, message, text = "pass", "", ""
        for kind in ("failure", "error"):
            element = case.find(kind)
            if element is not None:
                outcome, message, text = kind, element.get("message"), element.text or ""
        out[case.get("name")] = (outcome, message, text)
    return out


class JUnitFromRunsTest(unittest.TestCase):
    def check_counts(self, root, tests, failures, errors):
        suite = root.find("testsuite")
        self.assertEqual(
            (suite.get("tests"), suite.get("failures"), suite.get("errors")),
            (str(tests), str(failures), str(errors)))

    def test_passing_run(self):
        for root in run_both_ways("runner"):
            self.check_counts(root, 3, 0, 0)
            self.assertEqual(list(cases(root)),
                             ["Example_Shard_r133", "Example_Shard_r122", "Example_Shard_r12"])
            self.assertEqual({c[0] for c in cases(root).values()}, {"pass"})

    def test_failing_example_carries_got_and_want(self):
        for root in run_both_ways("examples", "-test.run=^Example_(Pass|Mismatch)$"):
            self.check_counts(root, 2, 1, 0)
            got = cases(root)
            self.assertEqual(got["Example_Pass"][0], "pass")
            outcome, _, text = got["Example_Mismatch"]
            self.assertEqual(outcome, "failure")
            self.assertTrue(text.startswith("got:\nabcde => cd/abcde\n"), text)
            self.assertIn("ab => 0/ab\nwant:\nabcde => cd/abcde\n", text)
            self.assertTrue(text.endswith("ab => 00/ab\n"), text)

    def test_panic_in_an_example_is_an_error_with_the_report(self):
        for root in run_both_ways("cxx_failures", "-test.run=^Example_Panic$"):
            self.check_counts(root, 1, 0, 1)
            outcome, message, text = cases(root)["Example_Panic"]
            self.assertEqual((outcome, message), ("error", "panic: boom [recovered]"))
            self.assertTrue(text.startswith("panic: boom [recovered]\n\tpanic: boom\n"), text)
            self.assertIn("half a listing\n", text)
            self.assertIn("Example_Panic()\n", text)

    def test_fatal_signal_in_an_example(self):
        for root in run_both_ways("examples", "-test.run=^Example_Segfault$"):
            self.check_counts(root, 1, 0, 1)
            outcome, message, text = cases(root)["Example_Segfault"]
            self.assertEqual(outcome, "error")
            self.assertEqual(message, "panic: runtime error: signal SIGSEGV: segmentation violation")
            self.assertIn("Example_Segfault()\n", text)

    def test_plain_checks(self):
        for root in run_both_ways("checks", "-test.run=^CheckFails$"):
            self.check_counts(root, 1, 1, 0)
            self.assertEqual(cases(root)["plain checks"][0], "failure")
        for root in run_both_ways("checks", "-test.run=^CheckPanics$"):
            self.check_counts(root, 1, 0, 1)
            outcome, message, text = cases(root)["plain checks"]
            self.assertEqual((outcome, message), ("error", "panic: check boom"))
            self.assertIn("CheckPanics(runner::CheckHandle*)\n", text)
        for root in run_both_ways("checks", "-test.run=^CheckPasses$"):
            self.check_counts(root, 0, 0, 0)

    def test_run_without_a_verdict(self):
        for root in run_both_ways("runner", "-test.run=("):
            self.check_counts(root, 1, 0, 1)
            outcome, _, text = cases(root)["run"]
            self.assertEqual(outcome, "error")
            self.assertTrue(text.startswith("testing: invalid regexp"), text)


class JUnitFromTextTest(unittest.TestCase):
    TIMEOUTS = [
        # (stdout, stderr, the case that carries the report)
        (b"=== RUN   Example_Sleep\n",
         b"panic: test timed out after 1s\nrunning example Example_Sleep for 1s\n\nthread 1\n",
         "Example_Sleep"),
        (b"",
         b"panic: test timed out after 1s\nrunning plain check CheckSpins for 1s\n\nthread 1\n",
         "CheckSpins"),
    ]

    def test_time_out_goes_to_what_was_running(self):
        for stdout, stderr, name in self.TIMEOUTS:
            with self.subTest(name=name):
                for root in (junit(stdout, stderr), junit(stdout + stderr)):
                    got = cases(root)
                    self.assertEqual(list(got), [name])
                    self.assertEqual(got[name][:2], ("error", "panic: test timed out after 1s"))

    def test_output_that_looks_like_the_runners_inside_got(self):
        stdout = (b"=== RUN   Example_X\n--- FAIL: Example_X (0.01s)\ngot:\nPASS\n=== RUN   Y\n"
                  b"want:\nok\n=== RUN   Example_Z\n--- PASS: Example_Z (0.00s)\nFAIL\n")
        got = cases(junit(stdout))
        self.assertEqual(list(got), ["Example_X", "Example_Z"])
        self.assertEqual(got["Example_X"][2], "got:\nPASS\n=== RUN   Y\nwant:\nok\n")


if __name__ == "__main__":
    for key, path in zip(("runner", "examples", "cxx_failures", "checks"), sys.argv[1:5]):
        PROGRAMS[key] = path
    if len(PROGRAMS) != 4:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:])
