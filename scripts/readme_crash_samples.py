#!/usr/bin/env python3
"""Regenerates, or checks, the crash-report samples in README.md.

    scripts/readme_crash_samples.py --build build            # rewrite the samples
    scripts/readme_crash_samples.py --build build --check    # fail if one is out of date

Each sample is the code block after a line
    <!-- crash-sample: PROGRAM ARGUMENTS... threads=N -->
and is what the fixture runner PROGRAM (found under the build directory, or
given with --program PROGRAM=PATH) writes on standard error when run with
those arguments, shaped for reading:

- the source and build directories are cut from the paths;
- only the first N thread stacks are kept, and each is cut after the frame
  where the runner hands over to the code shown (CUT_AFTER), with "..."
  for the frames left out (the runner's own callers, the C library's start-up);
- the report's text before the first stack is kept whole.

--check compares each sample with a fresh run, ignoring what differs from
run to run or build to build: thread and process ids, addresses and offsets
(hexadecimal numbers), line numbers, and the time a time-out report says the
example had been running. Anything else that differs (a frame, a signature,
a message) fails the check, with the differences.
"""

import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys

MARKER = re.compile(r"^<!-- crash-sample: (.+) -->$")
# The frames where a stack is cut: the runner's call of an example or a
# plain check, and the entry of the runner's own threads.
CUT_AFTER = re.compile(r"(^|::)(runOneExample|runPlainCheckPhase|runLaunched|OneShotTimer::run)\(")
RUN_TIMEOUT = 60

VARYING = [
    (re.compile(r"^(thread )\d+"), r"\1N"),
    (re.compile(r"\bpid=\d+"), "pid=N"),
    (re.compile(r"0x[0-9a-f]+"), "0xN"),
    (re.compile(r"^(\t\S+):\d+"), r"\1:N"),
    (re.compile(r"^(running .+ for )\S+$"), r"\1T"),
]


def find_program(name, build, programs):
    if name in programs:
        return programs[name]
    for root, _, files in os.walk(build):
        if name in files:
            return os.path.join(root, name)
    raise SystemExit(f"{name} not found under {build} (build it, or pass --program {name}=PATH)")


def stacks_of(lines):
    """(the report's text before the stacks, [each stack's lines])."""
    head, stacks = [], []
    for line in lines:
        if line.startswith("thread ") and line.endswith(":"):
            stacks.append([line])
        elif stacks:
            if line:
                stacks[-1].append(line)
        else:
            head.append(line)
    return head, stacks


def cut_stack(stack):
    out = [stack[0]]
    i = 1
    while i < len(stack):
        line = stack[i]
        out.append(line)
        i += 1
        if line.startswith("["):
            continue  # a run of call machinery: one line, no location
        if i < len(stack) and stack[i].startswith("\t"):
            out.append(stack[i])
            i += 1
        if CUT_AFTER.search(line):
            if i < len(stack):
                out.append("...")
            break
    return out


def sample(program, args, threads, source, build):
    result = subprocess.run([program, *args], capture_output=True, timeout=RUN_TIMEOUT)
    text = result.stderr.decode("utf-8", errors="replace")
    # The build directory may sit inside the source directory: it goes first.
    for directory in (build, source):
        text = text.replace(os.path.realpath(directory) + "/", "")
    head, stacks = stacks_of(text.splitlines())
    while head and not head[-1]:
        head.pop()
    if not stacks:
        raise SystemExit(f"{os.path.basename(program)} {shlex.join(args)} wrote no stacks:\n{text}")
    lines = head + [""]
    for index, stack in enumerate(stacks[:threads]):
        if index:
            lines.append("")
        lines += cut_stack(stack)
    return lines


def blocks(readme_lines):
    """[(marker's words, index of the block's first line, index after its last)]."""
    found = []
    for i, line in enumerate(readme_lines):
        match = MARKER.match(line)
        if not match:
            continue
        if i + 1 >= len(readme_lines) or readme_lines[i + 1] != "```":
            raise SystemExit(f"README.md:{i + 1}: the crash-sample marker needs a code block below")
        end = readme_lines.index("```", i + 2)
        found.append((shlex.split(match.group(1)), i + 2, end))
    return found


def normalised(lines):
    out = []
    for line in lines:
        for pattern, replacement in VARYING:
            line = pattern.sub(replacement, line)
        out.append(line)
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build directory with the fixtures")
    parser.add_argument("--readme", help="the README (default: the one beside scripts/)")
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH",
                        help="where a fixture runner is, when not under the build directory")
    parser.add_argument("--check", action="store_true", help="compare instead of rewriting")
    args = parser.parse_args(argv)

    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    readme = args.readme or os.path.join(source, "README.md")
    programs = dict(p.split("=", 1) for p in args.program)
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")

    found = blocks(lines)
    if not found:
        raise SystemExit(f"{readme}: no crash-sample markers")
    failures = []
    # From the last block up, so that rewriting one leaves the others' places.
    for words, start, end in reversed(found):
        threads = 1
        if words and words[-1].startswith("threads="):
            threads = int(words.pop()[len("threads="):])
        program = find_program(words[0], args.build, programs)
        fresh = sample(program, words[1:], threads, source, args.build)
        if not args.check:
            lines[start:end] = fresh
            continue
        if normalised(lines[start:end]) != normalised(fresh):
            diff = difflib.unified_diff(lines[start:end], fresh, "README.md", "fixture", lineterm="")
            failures.append(f"{shlex.join(words)}:\n" + "\n".join(diff))
    if args.check:
        if failures:
            print("README crash samples differ from what the fixtures print now; run\n"
                  f"  scripts/readme_crash_samples.py --build {args.build}\n"
                  "to regenerate them.\n\n" + "\n\n".join(reversed(failures)), file=sys.stderr)
            return 1
        print(f"{len(found)} crash samples match the fixtures")
        return 0
    with open(readme, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
