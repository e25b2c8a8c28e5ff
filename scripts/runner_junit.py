#!/usr/bin/env python3
"""Writes JUnit XML from a runner's -test.v output, for CI systems.

    build/sharding_runner -test.v >out.txt 2>err.txt
    scripts/runner_junit.py --stderr err.txt -o results.xml out.txt

or with both streams in one (the runner writes unbuffered, in order):

    build/sharding_runner -test.v 2>&1 | scripts/runner_junit.py -o results.xml

One test case per example the run reported: a pass, a failure with the
got/want text, or an error with the crash report when the example panicked,
died of a signal or ran out of time. Plain checks print no line of their own
when they pass or fail, so they appear only where the output names them or
shows their phase's result: a check the time-limit report names is a test
case of that name, and otherwise a failed or crashed plain-check phase is one
test case, "plain checks". A crash outside any example or check is a test
case "benchmarks" (after the benchmark header) or "run", and so is a run
that ends without a verdict. The script's own status is 0 once the file is
written, whatever the run's result: the runner's status says that.
"""

import argparse
import re
import sys
import xml.etree.ElementTree as ET

RUN = re.compile(r"^=== RUN   (.+)$")
RESULT = re.compile(r"^--- (PASS|FAIL): (.+) \((\d+(?:\.\d+)?)s\)$")
TIMED_OUT = re.compile(r"^running (example|plain check) (.+) for \S+$")
WANT = re.compile(r"^want( \(unordered\))?:$")


class Case:
    def __init__(self, name):
        self.name = name
        self.seconds = 0.0
        self.outcome = None  # None: started, no result yet; "pass", "fail", "error"
        self.message = ""
        self.text = ""
        self.stderr = []


def ends_detail(line):
    """True for a line the runner writes itself, which no detail holds."""
    return (RUN.match(line) or RESULT.match(line) or line in ("PASS", "FAIL")
            or line.startswith(("goos: ", "panic: ", "testing: ")))


class Run:
    """What one run's output says, read line by line."""

    def __init__(self, suite):
        self.suite = suite
        self.cases = []
        self.by_name = {}
        self.current = None  # the case between its RUN line and its result
        self.last_failed = None  # a failure with no detail yet: a panic may follow
        self.verdict = None
        self.bench_started = False
        self.crash = []
        self.messages = []

    def case(self, name):
        if name not in self.by_name:
            self.by_name[name] = Case(name)
            self.cases.append(self.by_name[name])
        return self.by_name[name]

    def read(self, lines):
        i = 0
        while i < len(lines):
            line = lines[i]
            i += 1
            if self.crash or line.startswith("panic: "):
                self.crash.append(line)
                continue
            run = RUN.match(line)
            result = RESULT.match(line)
            if run:
                self.current = self.case(run.group(1))
                self.last_failed = None
            elif result:
                case = self.case(result.group(2))
                case.seconds = float(result.group(3))
                self.current = None
                self.last_failed = None
                if result.group(1) == "PASS":
                    case.outcome = "pass"
                    continue
                case.outcome = "fail"
                detail = []
                if i < len(lines) and lines[i] == "got:":
                    # The got text is the example's own output and may hold
                    # anything; the want line ends it.
                    while i < len(lines) and not (detail and WANT.match(lines[i])):
                        detail.append(lines[i])
                        i += 1
                    while i < len(lines) and not ends_detail(lines[i]):
                        detail.append(lines[i])
                        i += 1
                if detail:
                    case.message = "output differs from the expected output"
                    case.text = "\n".join(detail) + "\n"
                else:
                    self.last_failed = case
            elif line in ("PASS", "FAIL"):
                self.verdict = line
            elif line.startswith("goos: "):
                self.bench_started = True
            elif line.startswith("testing: "):
                self.messages.append(line)
            elif self.current is not None:
                self.current.stderr.append(line)

    def finish(self):
        if self.crash:
            self.attribute_crash()
        for case in self.cases:
            if case.outcome is None:
                case.outcome = "error"
                case.message = "the run ended while it ran"
        failed_examples = any(c.outcome != "pass" for c in self.cases)
        if self.verdict == "FAIL" and not failed_examples and not self.crash:
            checks = self.case("plain checks")
            checks.outcome = "fail"
            checks.message = "a plain check failed (the runner names none)"
        if self.verdict is None and not self.crash:
            run = self.case("run")
            run.outcome = "error"
            run.message = "the output ends without a verdict"
            run.text = "\n".join(self.messages) + ("\n" if self.messages else "")

    def attribute_crash(self):
        report = "\n".join(self.crash) + "\n"
        timed_out = TIMED_OUT.match(self.crash[1]) if len(self.crash) > 1 else None
        if timed_out:
            case = self.case(timed_out.group(2))
        elif self.current is not None:
            case = self.current
        elif self.last_failed is not None:
            case = self.last_failed
        elif not self.cases:
            case = self.case("plain checks")
        else:
            case = self.case("benchmarks" if self.bench_started else "run")
        case.outcome = "error"
        case.message = self.crash[0]
        case.text = report

    def xml(self):
        counts = {
            "tests": len(self.cases),
            "failures": sum(c.outcome == "fail" for c in self.cases),
            "errors": sum(c.outcome == "error" for c in self.cases),
        }
        seconds = sum(c.seconds for c in self.cases)
        root = ET.Element("testsuites", name=self.suite, time=f"{seconds:.3f}",
                          **{k: str(v) for k, v in counts.items()})
        suite = ET.SubElement(root, "testsuite", name=self.suite, skipped="0",
                              time=f"{seconds:.3f}", **{k: str(v) for k, v in counts.items()})
        for case in self.cases:
            element = ET.SubElement(suite, "testcase", name=case.name, classname=self.suite,
                                    time=f"{case.seconds:.3f}")
            if case.outcome == "fail":
                ET.SubElement(element, "failure", message=case.message,
                              type="failure").text = case.text
            elif case.outcome == "error":
                ET.SubElement(element, "error", message=case.message,
                              type="crash").text = case.text
            if case.stderr:
                ET.SubElement(element, "system-err").text = "\n".join(case.stderr) + "\n"
        if self.messages:
            ET.SubElement(suite, "system-err").text = "\n".join(self.messages) + "\n"
        ET.indent(root)
        return ET.tostring(root, encoding="unicode", xml_declaration=True) + "\n"


def read_lines(path):
    if path == "-":
        data = sys.stdin.buffer.read()
    else:
        with open(path, "rb") as f:
            data = f.read()
    # Example output may hold any bytes; XML can't, so they are replaced.
    text = data.decode("utf-8", errors="replace")
    text = re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f]", "\ufffd", text)
    return text.splitlines()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default="-",
                        help="the run's standard output (or both streams), - for stdin")
    parser.add_argument("--stderr", help="the run's standard error, when kept apart")
    parser.add_argument("-o", dest="xml", default="-", help="the JUnit file (default: stdout)")
    parser.add_argument("--suite", default="sharding_runner", help="the test suite's name")
    args = parser.parse_args(argv)

    run = Run(args.suite)
    run.read(read_lines(args.output))
    if args.stderr:
        run.read(read_lines(args.stderr))
    run.finish()
    text = run.xml()
    if args.xml == "-":
        sys.stdout.write(text)
    else:
        with open(args.xml, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
