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

A listing is remembered in the folder OSVER_LINT_LISTINGS names (none: nothing is), with
every path the preprocessor looked at to make it, as strace saw its calls that name a path:
the files it read or looked for, those it found missing, the folders it listed, and the
program itself. A later run of the same command, in the same folder and environment (but
for this project's own OSVER_ variables and a shell's own), takes the listing remembered
only when each of those paths is as it was: the same bytes, still missing, a folder with the
same names, resolved to the same place. Otherwise the preprocessor runs again, and what it looked at is
remembered in its place. ROOT and BUILD are names there too, so that a copy of the sources
finds what another copy remembered.
"""
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shlex
import shutil
import stat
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
        # The preprocessor's own libraries are among the files read: some are 100 MB.
        value = hashlib.file_digest(stream, "sha256").hexdigest()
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


class Names:
    """The checkout's folder and the build folder written as names, and back."""

    def __init__(self, root, build):
        self.root, self.build = root, build

    def named(self, text):
        # The build folder first: it may lie inside the checkout.
        return text.replace(self.build, "@OSVER_LINT_BUILD@").replace(self.root, "@OSVER_LINT_ROOT@")

    def unnamed(self, text):
        return text.replace("@OSVER_LINT_ROOT@", self.root).replace("@OSVER_LINT_BUILD@", self.build)


# The calls of strace's class %file whose first argument is a folder's descriptor, the path
# after it: relative to that folder, or to the working folder with AT_FDCWD.
AT_CALLS = {"openat", "openat2", "newfstatat", "fstatat64", "statx", "faccessat", "faccessat2", "readlinkat",
            "mkdirat", "mknodat", "unlinkat", "renameat", "renameat2", "linkat", "symlinkat", "fchmodat",
            "fchownat", "futimesat", "utimensat", "execveat", "name_to_handle_at", "inotify_add_watch"}
TRACED = re.compile(r'^\d+\s+(\w+)\((.*)$')
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
# What the kernel makes up as it is read, which says nothing of what is included: the
# program's own place there (/proc/self/exe) is that of the program started, looked at too.
KERNELS_OWN = ("/proc/", "/sys/", "/dev/")


# What a shell sets for its own bookkeeping, which no compiler reads to find what it
# includes (clang takes its folder from the system, not from PWD): these differ between two
# shells of one user, where every other variable is the same.
SHELLS_OWN = {"PWD", "OLDPWD", "SHLVL", "_"}


class NotRemembered(Exception):
    """A trace that does not tell every path looked at: the listing is not remembered."""


def looked_at(trace, directory):
    """The paths the traced calls named, each with whether it was opened as a folder (to list it)."""
    paths = {}
    for line in trace.splitlines():
        call = TRACED.match(line)
        if call is None or call.group(1) in ("chdir", "fchdir"):
            if call is not None:
                raise NotRemembered(f"the preprocessor changed its folder: {line}")
            continue
        name, arguments = call.groups()
        relative_to = directory
        if name in AT_CALLS:
            descriptor, _, arguments = arguments.partition(", ")
            if descriptor != "AT_FDCWD":
                relative_to = None
        quoted = QUOTED.match(arguments)
        if quoted is None:
            continue
        path = quoted.group(1).encode("latin-1", "backslashreplace").decode("unicode_escape").encode(
            "latin-1").decode("utf-8", "surrogateescape")
        if not path:
            continue  # a call on a descriptor opened by a call seen before (AT_EMPTY_PATH)
        if not os.path.isabs(path):
            if relative_to is None:
                raise NotRemembered(f"a path relative to a descriptor: {line}")
            path = os.path.join(relative_to, path)
        if path.startswith(KERNELS_OWN):
            continue
        paths[path] = paths.get(path, False) or "O_DIRECTORY" in arguments[quoted.end():]
    return paths


def path_state(path, listed, names):
    """What the preprocessor would find at PATH now: where it leads, and there nothing, a
    folder (with its names, when it LISTED it), a file's bytes, or something else."""
    try:
        info = os.stat(path)
    except (FileNotFoundError, NotADirectoryError):
        return ["missing"]
    place = names.named(os.path.realpath(path))
    if stat.S_ISDIR(info.st_mode):
        return [place, "folder", sorted(os.listdir(path)) if listed else None]
    if stat.S_ISREG(info.st_mode):
        return [place, "file", digest(path)]
    return [place, "other", stat.S_IFMT(info.st_mode)]


def remembered_file(command, directory, names):
    """Where the listing of COMMAND in DIRECTORY is remembered, or None when none is."""
    folder = os.environ.get("OSVER_LINT_LISTINGS")
    if not folder:
        return None
    environment = sorted((key, names.named(value)) for key, value in processes.environment().items()
                         if not key.startswith("OSVER_") and key not in SHELLS_OWN)
    key = hashlib.sha256(json.dumps([[names.named(a) for a in command], names.named(directory), environment])
                         .encode()).hexdigest()
    return pathlib.Path(folder) / key[:2] / f"{key}.json"


def recall(memory, names):
    """The listing remembered in file MEMORY, if each path looked at is as it was; else None."""
    try:
        with open(memory, encoding="utf-8", errors="surrogateescape") as stream:
            kept = json.load(stream)
        for path, listed, state in kept["looked_at"]:
            if path_state(names.unnamed(path), listed, names) != state:
                return None
    except (OSError, ValueError, KeyError, TypeError):
        return None
    return names.unnamed(kept["listing"])


def remember(memory, trace, directory, listing, names):
    """Keeps LISTING in file MEMORY with the state of every path the TRACE shows looked at."""
    try:
        kept = {"looked_at": [[names.named(path), listed, path_state(path, listed, names)]
                              for path, listed in sorted(looked_at(trace, directory).items())],
                "listing": names.named(listing)}
    except (NotRemembered, OSError):
        return
    memory.parent.mkdir(parents=True, exist_ok=True)
    handle, written = tempfile.mkstemp(dir=memory.parent, prefix=f"{memory.name}.")
    with os.fdopen(handle, "w", encoding="utf-8", errors="surrogateescape") as stream:
        json.dump(kept, stream)
    os.replace(written, memory)


def listing_of(command, directory, aside, names):
    """What COMMAND, run in DIRECTORY, lists: remembered, or made now (and remembered)."""
    memory = remembered_file(command, directory, names)
    strace = shutil.which("strace")
    if memory is None or strace is None:
        return preprocessor_listing(command, directory, aside)
    listing = recall(memory, names)
    if listing is not None:
        return listing
    handle, trace = tempfile.mkstemp(dir=aside, prefix="trace.")
    os.close(handle)
    try:
        # Only the calls traced stop the preprocessor (--seccomp-bpf), which keeps its pace.
        listing = preprocessor_listing([strace, "-f", "--seccomp-bpf", "-qq", "-e", "trace=%file", "-e", "signal=none",
                                        "-o", trace, *command], directory, aside)
        with open(trace, encoding="latin-1") as stream:
            remember(memory, stream.read(), directory, listing, names)
    finally:
        os.unlink(trace)
    return listing


def command_read(entry, source, clangxx, extra_before, extra, aside, names):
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
    text = listing_of(command, directory, aside, names).replace("\\\n", " ")
    listed = re.findall(r"(?:\\.|[^\s\\])+", text.split(":", 1)[1] if ":" in text else "")
    included = sorted({os.path.realpath(os.path.join(directory, n.replace("\\ ", " "))) for n in listed})
    if source not in included:
        raise NoKey(f"{' '.join(command)} did not list {source}")
    return directory, flags, included


def key_of(source, commands, root, build, clangxx, identity, tidy_arguments, aside):
    source = os.path.realpath(source)
    tidy_arguments = tidy_arguments + [source]
    names = Names(root, build)
    named = names.named

    entries = commands.get(source)
    if not entries:
        raise NoKey(f"{source} is not in the database")
    extra = [a[len("--extra-arg="):] for a in tidy_arguments if a.startswith("--extra-arg=")]
    extra_before = [a[len("--extra-arg-before="):] for a in tidy_arguments if a.startswith("--extra-arg-before=")]
    linted = [command_read(entry, source, clangxx, extra_before, extra, aside, names) for entry in entries]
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
