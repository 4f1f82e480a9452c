#!/usr/bin/env python3
"""Prints the keys under which scripts/lint keeps clang-tidy's reports of source files.

    lint_key.py DATABASE ROOT BUILD CLANGXX TIDY_IDENTITY -- TIDY_ARGUMENTS...

It reads the source files from its input, one a line, and prints "KEY SOURCE" for each, in
their order, or "- SOURCE" when a file has no key (why goes to its error output): that file
is then linted, not looked up. Two runs get the same key only when clang-tidy would read the
same bytes with the same flags. clang-tidy lints a file once for each of its commands in
DATABASE (two targets that compile one file give it two, in the order of the database), so
the key holds, for every one of them in that order: its folder, its flags (response files
read in) and every file the preprocessor opens for it (the source, the project's headers, the
system headers, clang's own). And once: each .clang-tidy from the source's folder up, the
clang-tidy binary and its arguments (TIDY_ARGUMENTS and then SOURCE, as clang-tidy is given
them). The checkout's folder ROOT and the build folder BUILD are written as names, so that a
copy of the same sources elsewhere finds the same key; and since the header filter of
.clang-tidy is matched against whole paths, whether it matches each file opened is part of
the key too. The included files are those CLANGXX lists with -M for each command as
clang-tidy runs it (the compiler swapped for clang, the arguments clang-tidy is given added);
the files are listed side by side, and a file that several sources include is read once.
With OSVER_LINT_KEY_SHOW set it writes what went into each key to its error output, to see
why two runs differ.

Each preprocessor run has LISTING_BOUND, cut to the deadline its caller gave (OSVER_DEADLINE,
OSVER_TIME_LIMIT): one that has not ended by then is ended, and its file has no key.
"""
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shlex
import sys
import tempfile
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from harness import processes  # noqa: E402


class NoKey(Exception):
    """A source without a key: it is linted."""


# The digest of each file read, by its path: most sources open the same headers.
digests = {}
digests_lock = threading.Lock()


def digest(path):
    with digests_lock:
        if path in digests:
            return digests[path]
    with open(path, "rb") as stream:
        value = hashlib.sha256(stream.read()).hexdigest()
    with digests_lock:
        digests[path] = value
    return value


# How long the preprocessor may take to list what one command reads, cut to the deadline.
LISTING_BOUND = 120


def preprocessor_listing(command, directory, aside):
    """What COMMAND, run in DIRECTORY, prints: the preprocessor's list of what it read. Its
    output and its errors go to files in folder ASIDE."""
    handle, output = tempfile.mkstemp(dir=aside, prefix="listing.")
    os.close(handle)
    errors = f"{output}.errors"
    child = processes.start(command, cwd=directory, stdout=output, stderr=errors,
                            name=f"the preprocessor ({command[0]})")
    # Not processes.run, which keeps one record of the step it waits for: these waits run side by side.
    bound = processes.deadline.bounded(LISTING_BOUND)
    ended = child.wait(bound)
    if not ended:
        child.end()
    child.forget()
    with open(output, encoding="utf-8", errors="surrogateescape") as stream:
        text = stream.read()
    with open(errors, encoding="utf-8", errors="replace") as stream:
        said = stream.read()
    os.unlink(output)
    os.unlink(errors)
    if not ended:
        raise NoKey(f"the preprocessor did not end within {bound:.0f} s (at most {LISTING_BOUND} s, cut to the "
                    f"deadline), it was ended: {' '.join(command)}")
    if child.status != 0:
        raise NoKey(f"{' '.join(command)} failed with status {child.status}: {said.strip()[:400]}")
    return text


def command_read(entry, source, clangxx, extra_before, extra, aside):
    """The folder, the flags and the files read of one command of SOURCE."""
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
    listing, skip = [], False
    for flag in flags:
        if skip:
            skip = False
        elif flag == "-o":
            skip = True
        elif flag != "-c" and not flag.startswith("-o"):
            listing.append(flag)
    command = [clangxx] + extra_before + listing + extra + ["-M", "-MF", "-"]
    # Make's syntax: "target: first second \" and so on; a blank in a name is "\ ".
    text = preprocessor_listing(command, directory, aside).replace("\\\n", " ")
    names = re.findall(r"(?:\\.|[^\s\\])+", text.split(":", 1)[1] if ":" in text else "")
    included = sorted({os.path.realpath(os.path.join(directory, n.replace("\\ ", " "))) for n in names})
    if source not in included:
        raise NoKey(f"{' '.join(command)} did not list {source}")
    return directory, flags, included


def key_of(source, commands, root, build, clangxx, identity, tidy_arguments, aside):
    source = os.path.realpath(source)
    tidy_arguments = tidy_arguments + [source]

    def named(text):
        # The build folder first: it may lie inside the checkout.
        return text.replace(build, "@OSVER_LINT_BUILD@").replace(root, "@OSVER_LINT_ROOT@")

    entries = commands.get(source)
    if not entries:
        raise NoKey(f"{source} is not in the database")
    extra = [a[len("--extra-arg="):] for a in tidy_arguments if a.startswith("--extra-arg=")]
    extra_before = [a[len("--extra-arg-before="):] for a in tidy_arguments if a.startswith("--extra-arg-before=")]
    linted = [command_read(entry, source, clangxx, extra_before, extra, aside) for entry in entries]
    header_filters = []
    configs = []
    folder = os.path.dirname(source)
    while True:
        config = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(config):
            configs.append(config)
        if folder == os.path.dirname(folder):
            break
        folder = os.path.dirname(folder)
    for config in configs:
        for line in open(config, encoding="utf-8", errors="replace"):
            found = re.match(r"\s*HeaderFilterRegex:\s*'(.*)'\s*$", line)
            if found:
                header_filters.append(found.group(1))

    record = {
        "tidy": identity,
        "tidy_arguments": [named(a) for a in tidy_arguments],
        "configs": [[named(c), digest(c)] for c in configs],
        # Each command as clang-tidy lints it, in the database's order.
        "commands": [{
            "directory": named(directory),
            "flags": [named(f) for f in flags],
            # In the order of the names, which is the same in every folder.
            "included": sorted([named(p), digest(p), [bool(re.search(h, p)) for h in header_filters]]
                               for p in included),
        } for directory, flags, included in linted],
    }
    shown = json.dumps(record, sort_keys=True, indent=1) if os.environ.get("OSVER_LINT_KEY_SHOW") else ""
    return hashlib.sha256(json.dumps(record, sort_keys=True).encode()).hexdigest(), shown


def body(arguments):
    if len(arguments) < 6 or arguments[5] != "--":
        print("usage: lint_key.py DATABASE ROOT BUILD CLANGXX TIDY_IDENTITY -- TIDY_ARGUMENTS... <SOURCES",
              file=sys.stderr)
        return 2
    database, root, build, clangxx, identity = arguments[:5]
    tidy_arguments = arguments[6:]
    root = os.path.realpath(root)
    build = os.path.realpath(build)
    sources = [line.rstrip("\n") for line in sys.stdin if line.strip()]
    aside = processes.temporary_folder()

    # clang-tidy lints every command of a file, one after the other.
    commands = {}
    with open(database) as stream:
        for candidate in json.load(stream):
            path = os.path.realpath(os.path.join(candidate["directory"], candidate["file"]))
            commands.setdefault(path, []).append(candidate)

    def one(source):
        try:
            return key_of(source, commands, root, build, clangxx, identity, tidy_arguments, aside) + ("",)
        except (NoKey, OSError) as error:
            return None, "", f"lint_key.py: {error}"

    pool = concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 2)
    try:
        for source, (key, shown, error) in zip(sources, pool.map(one, sources)):
            if shown:
                print(f"{source}:\n{shown}", file=sys.stderr)
            if error:
                print(error, file=sys.stderr)
            print(f"{key or '-'} {source}", flush=True)
    finally:
        # After a TERM or INT, no file waits for its turn; the clean-up ends the running ones.
        pool.shutdown(wait=False, cancel_futures=True)
    return 0


if __name__ == "__main__":
    processes.main(body)
