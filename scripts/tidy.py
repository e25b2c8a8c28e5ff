#!/usr/bin/env python3
"""Runs clang-tidy over the files a build compiles, in parallel, and fails on
any finding. A file whose inputs have not changed since it was last found
clean is not checked again.

    scripts/tidy.py -p build [-j N] [--skip REGEX] [--only REGEX] [--cache DIR]

What a file's check depends on is hashed: clang-tidy's version, every
.clang-tidy file of the tree, the file's compile command, and the contents of
the file and of every header the compiler read for it (the build's own
dependency records, `ninja -t deps`). A clean result is remembered under that
hash in the cache folder (default: $SHARDING_TIDY_CACHE, else
$XDG_CACHE_HOME/sharding/clang-tidy, else ~/.cache/sharding/clang-tidy;
`--cache ''` turns it off). Findings are never remembered, so a file with
findings is checked every time. Paths inside the source and build trees are
hashed relative to them, so a fresh clone elsewhere reuses the results.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# GCC's precompiled headers are no use to clang, which would try to read the
# .gch beside the header: the files include what they use, so these
# arguments are left out of the commands clang-tidy is given.
PCH_ARGUMENT = re.compile(r".*/cmake_pch\.hxx$")


def default_cache():
    if "SHARDING_TIDY_CACHE" in os.environ:
        return os.environ["SHARDING_TIDY_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "sharding", "clang-tidy")


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def without_pch(arguments):
    kept = []
    skip_next = False
    for i, arg in enumerate(arguments):
        if skip_next:
            skip_next = False
            continue
        if arg == "-Winvalid-pch":
            continue
        if arg == "-include" and i + 1 < len(arguments) and PCH_ARGUMENT.match(arguments[i + 1]):
            skip_next = True
            continue
        kept.append(arg)
    return kept


def output_of(arguments):
    for i, arg in enumerate(arguments[:-1]):
        if arg == "-o":
            return arguments[i + 1]
    return None


def read_deps(build):
    """Maps each output the build made to the files the compiler read for it."""
    text = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True,
                          capture_output=True, text=True).stdout
    deps = {}
    current = None
    for line in text.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            target, _, state = line.partition(":")
            current = [] if "deps" in state and "STALE" not in state else None
            if current is not None:
                deps[target] = current
        elif current is not None:
            current.append(line.strip())
    return deps


class Hasher:
    def __init__(self, source, build):
        # The build folder first: it may lie inside the source tree. The
        # roots stand without a slash too (-I<source>).
        self.roots = [(os.path.realpath(build), "<build>"),
                      (os.path.realpath(source), "<source>")]
        self.files = {}

    def relative(self, text):
        for root, name in self.roots:
            text = text.replace(root, name)
        return text

    def file(self, path):
        if path not in self.files:
            with open(path, "rb") as f:
                self.files[path] = hashlib.sha256(f.read()).hexdigest()
        return self.files[path]


def cache_key(hasher, common, entry, arguments, deps):
    digest = hashlib.sha256(common.encode())
    digest.update(hasher.relative("\0".join(arguments)).encode())
    for dep in sorted(set(deps)):
        path = os.path.realpath(os.path.join(entry["directory"], dep))
        digest.update(("\0" + hasher.relative(path) + "\0" + hasher.file(path)).encode())
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-p", dest="build", required=True, help="the build folder")
    parser.add_argument("-j", dest="jobs", type=int, default=os.cpu_count())
    parser.add_argument("--only", default="", help="check only the files this regex finds")
    parser.add_argument("--skip", default="", help="leave out the files this regex finds")
    parser.add_argument("--cache", default=default_cache(), help="the cache folder; '' for none")
    parser.add_argument("--clang-tidy", default="clang-tidy")
    args = parser.parse_args()

    build = os.path.realpath(args.build)
    source = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    only = re.compile(args.only)
    skip = re.compile(args.skip) if args.skip else None
    entries = [e for e in entries
               if only.search(e["file"]) and not (skip and skip.search(e["file"]))]
    if not entries:
        print("clang-tidy: no files to check", file=sys.stderr)
        return 1

    version = subprocess.run([args.clang_tidy, "--version"], check=True,
                             capture_output=True, text=True).stdout
    hasher = Hasher(source, build)
    configs = []
    for folder, _, names in os.walk(source):
        if ".clang-tidy" in names and not folder.startswith(build):
            path = os.path.join(folder, ".clang-tidy")
            configs.append(hasher.relative(path) + "\0" + hasher.file(path))
    common = version + "\0".join(sorted(configs))
    deps = read_deps(build) if args.cache else {}

    work = []
    cached = 0
    commands = []
    for entry in entries:
        arguments = without_pch(arguments_of(entry))
        commands.append({"directory": entry["directory"], "file": entry["file"],
                         "arguments": arguments})
        key = None
        output = output_of(arguments)
        if args.cache and output in deps:
            try:
                key = cache_key(hasher, common, entry, arguments, deps[output])
            except OSError:
                key = None  # a header has gone since the build: check it
        if key and os.path.exists(os.path.join(args.cache, key)):
            cached += 1
            continue
        work.append((entry["file"], key))

    with tempfile.TemporaryDirectory() as database:
        with open(os.path.join(database, "compile_commands.json"), "w") as f:
            json.dump(commands, f)

        def check(item):
            path, key = item
            done = subprocess.run([args.clang_tidy, "-p", database, "--quiet", path],
                                  capture_output=True, text=True)
            # Findings go to standard output; standard error holds clang's
            # counts of what it left out, and the reason when it can't parse.
            return path, key, done.returncode, done.stdout if done.stdout.strip() else done.stderr

        failed = []
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            for path, key, status, text in pool.map(check, work):
                if status != 0:
                    failed.append(path)
                    sys.stdout.write(text)
                elif key:
                    os.makedirs(args.cache, exist_ok=True)
                    with open(os.path.join(args.cache, key), "w") as f:
                        f.write(hasher.relative(path) + "\n")

    print(f"clang-tidy: {len(entries)} files, {len(work)} checked, {cached} unchanged "
          f"since a clean check; {len(failed)} with findings")
    for path in failed:
        print(f"  {hasher.relative(path)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
