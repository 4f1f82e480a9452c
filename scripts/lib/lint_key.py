#!/usr/bin/env python3
"""Prints the key under which scripts/lint keeps clang-tidy's report of one source file.

    lint_key.py DATABASE SOURCE ROOT BUILD CLANGXX TIDY_IDENTITY -- TIDY_ARGUMENTS...

Two runs get the same key only when clang-tidy would read the same bytes with the same flags:
the compile command of SOURCE in DATABASE (response files read in), every file the
preprocessor opens for it (the source, the project's headers, the system headers, clang's
own), each .clang-tidy from the source's folder up, the clang-tidy binary and its arguments.
The checkout's folder ROOT and the build folder BUILD are written as names, so that a copy
of the same sources elsewhere finds the same key; and since the header filter of .clang-tidy
is matched against whole paths, whether it matches each file opened is part of the key too.
The included files are those CLANGXX lists with -M for the command as clang-tidy runs it
(the compiler swapped for clang, the arguments clang-tidy is given added). Exits 2 without a
key when that fails: the file is then linted, not looked up. With OSVER_LINT_KEY_SHOW set it
writes what went into the key to its error output, to see why two runs differ.
"""
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys


def fail(message):
    print(f"lint_key.py: {message}", file=sys.stderr)
    sys.exit(2)


def digest(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def main():
    if len(sys.argv) < 8 or sys.argv[7] != "--":
        fail("usage: lint_key.py DATABASE SOURCE ROOT BUILD CLANGXX TIDY_IDENTITY -- TIDY_ARGUMENTS...")
    database, source, root, build, clangxx, identity = sys.argv[1:7]
    tidy_arguments = sys.argv[8:]
    root = os.path.realpath(root)
    build = os.path.realpath(build)
    source = os.path.realpath(source)

    def named(text):
        # The build folder first: it may lie inside the checkout.
        return text.replace(build, "@OSVER_LINT_BUILD@").replace(root, "@OSVER_LINT_ROOT@")

    entry = None
    for candidate in json.load(open(database)):
        path = os.path.realpath(os.path.join(candidate["directory"], candidate["file"]))
        if path == source:
            # clang-tidy takes the first command of a file.
            entry = candidate
            break
    if entry is None:
        fail(f"{source} is not in {database}")
    directory = entry["directory"]
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])

    # Response files hold flags too (CMake puts the include folders in one).
    flags = []
    for argument in arguments[1:]:
        if argument.startswith("@"):
            with open(os.path.join(directory, argument[1:])) as stream:
                flags.extend(shlex.split(stream.read()))
        else:
            flags.append(argument)

    # The command as clang-tidy runs it, made to list what it includes.
    extra = [a[len("--extra-arg="):] for a in tidy_arguments if a.startswith("--extra-arg=")]
    extra_before = [a[len("--extra-arg-before="):] for a in tidy_arguments if a.startswith("--extra-arg-before=")]
    listing, skip = [], False
    for flag in flags:
        if skip:
            skip = False
        elif flag == "-o":
            skip = True
        elif flag != "-c" and not flag.startswith("-o"):
            listing.append(flag)
    command = [clangxx] + extra_before + listing + extra + ["-M", "-MF", "-"]
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{' '.join(command)} failed: {done.stderr.strip()[:400]}")
    # Make's syntax: "target: first second \" and so on; a blank in a name is "\ ".
    text = done.stdout.replace("\\\n", " ")
    names = re.findall(r"(?:\\.|[^\s\\])+", text.split(":", 1)[1] if ":" in text else "")
    included = sorted({os.path.realpath(os.path.join(directory, n.replace("\\ ", " "))) for n in names})
    if source not in included:
        fail(f"{' '.join(command)} did not list {source}")

    configs = []
    folder = os.path.dirname(source)
    while True:
        config = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(config):
            configs.append(config)
        if folder == os.path.dirname(folder):
            break
        folder = os.path.dirname(folder)
    header_filters = []
    for config in configs:
        for line in open(config, encoding="utf-8", errors="replace"):
            found = re.match(r"\s*HeaderFilterRegex:\s*'(.*)'\s*$", line)
            if found:
                header_filters.append(found.group(1))

    record = {
        "tidy": identity,
        "tidy_arguments": [named(a) for a in tidy_arguments],
        "directory": named(directory),
        "flags": [named(f) for f in flags],
        "configs": [[named(c), digest(c)] for c in configs],
        # In the order of the names, which is the same in every folder.
        "included": sorted([named(p), digest(p), [bool(re.search(h, p)) for h in header_filters]] for p in included),
    }
    if os.environ.get("OSVER_LINT_KEY_SHOW"):
        json.dump(record, sys.stderr, sort_keys=True, indent=1)
    print(hashlib.sha256(json.dumps(record, sort_keys=True).encode()).hexdigest())


main()
