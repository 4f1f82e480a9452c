#!/usr/bin/env python3
"""Runs clang-tidy 14 with the checked-in .clang-tidy over the project's own sources, each
with the flags of the build that compiles it:
  host     build/host/compile_commands.json: the pure osid/ files and tests/unit/;
  windows  build/windows/compile_commands.json: everything the cross build compiles (app/,
           osid/, platform/, tests/win/, tests/e2e/, bench/), for the mingw-w64 target;
  fuzz     build/fuzz/compile_commands.json: the fuzz targets (their osid/ sources are the
           host build's, linted there).
Configures each of the three builds first, with the tests on, whatever configured it last
(scripts/run leaves build/windows without its tests). Writes the files it lints to
build/lint/files.txt, "BUILD PATH" a line, and this run's reports beside it; the reports of an
earlier run are removed before anything else, so a run that stops early shows none. Exits
non-zero on any finding, and when a database names none of the project's files.

clang-tidy lints every command a database holds for a file (a file that two targets compile
is linted twice, once with each target's flags), and its report holds what each gave.

A file's report is kept in the lint cache (OSVER_LINT_CACHE, default build/lint-cache) under
a key of what clang-tidy reads for it with every one of its commands, and of their flags
(scripts/lib/lint_key.py says what is in it); a later run that finds the same key, in this
checkout or a copy of it elsewhere, shows the kept report instead of linting again. It prints
how many files it linted and how many it took from the cache. What the preprocessor listed
for a key is remembered too (OSVER_LINT_LISTINGS, default build/lint-listings), with all it
looked at to make the list, and listed again once any of that differs.

A TERM or ^C ends the clang-tidy jobs it started, and whatever they started.

  scripts/lint
"""
import hashlib
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[0]))
from harness import common, processes  # noqa: E402

BUILDS = ("host", "windows", "fuzz")
PROJECT = "app|bench|fuzz|osid|platform|tests"
FOLDERS = {"host": PROJECT, "windows": PROJECT, "fuzz": "fuzz"}
# clang-tidy names each finding "file:line:col: warning|error: ... [check]"; a finding in a
# header shows once for every file that includes it, so each counts once.
FINDING = re.compile(r"^[^ ].*:[0-9]+:[0-9]+: (warning|error):")
# The lines of a report that close what a finding shows.
CLOSING = re.compile(r"^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings"
                     r"|^Use -header-filter|^Error while processing")
# What one step may take: a configure, a compiler's answer, the keys of a build's files
# (a preprocessor run for each command), the lint of one file (clang-tidy 14 takes seconds
# for most, a minute for the largest under load, and more than a quarter of an hour for a
# test's file beside three more copies of the test suite on as many processors).
CONFIGURE_BOUND = 600
COMPILER_BOUND = 60
KEYS_BOUND = 600
TIDY_BOUND = 1500


def listed(items):
    return ", ".join(items)


def database_sources(database, folders):
    """The project's files that DATABASE compiles, of the folders matching FOLDERS, sorted."""
    pattern = re.compile(f"^{re.escape(str(common.ROOT))}/({folders})/.*\\.cpp$")
    with open(database) as stream:
        entries = json.load(stream)
    return sorted({e["file"] for e in entries if pattern.match(e["file"])})


def database_compiler(database):
    """The one compiler DATABASE names."""
    with open(database) as stream:
        entries = json.load(stream)
    compilers = sorted({(e["arguments"] if "arguments" in e else shlex.split(e["command"]))[0] for e in entries})
    if len(compilers) != 1:
        common.fail(f"expected one compiler in {database}, found: {' '.join(compilers) or 'none'}")
    return compilers[0]


def answer(argv, what):
    """What a short command prints (its output and its errors), or a failure naming it."""
    done = processes.run(argv, COMPILER_BOUND, capture=True)
    if done.timed_out:
        common.fail(f"{what}: {' '.join(argv)} did not end within {COMPILER_BOUND} s")
    if done.status != 0:
        common.fail(f"{what}: {' '.join(argv)} exited with status {done.status}: {done.output.strip()[-400:]}")
    return done.output


def identity_of(tidy):
    """The version clang-tidy TIDY gives, and what of it goes into every key: that version and
    the bytes of the program it names (a rebuilt clang-tidy may say the same version)."""
    version = answer([tidy, "--version"], "cannot ask clang-tidy its version")
    with open(os.path.realpath(tidy), "rb") as stream:
        return version, version.replace("\n", " ") + " " + hashlib.sha256(stream.read()).hexdigest()


def cross_arguments(compiler):
    """clang-tidy's driver takes the target from the cross compiler's name, but it does not
    find that compiler's libstdc++ (clang 14 reads no gcc folder named like "12-posix") and
    would take the host's /usr/include/c++ and /usr/include instead. So the search path is the
    cross compiler's own, in its order, with clang's builtin headers standing in for gcc's
    (the folders before them as -isystem, those after as -idirafter)."""
    what = f"could not read the include path of {compiler}"
    triple = answer([compiler, "-dumpmachine"], what).strip()
    builtin = os.path.realpath(answer([compiler, "-print-file-name=include"], what).strip())
    fixed = os.path.realpath(answer([compiler, "-print-file-name=include-fixed"], what).strip())
    arguments = [f"--extra-arg=--target={triple}", "--extra-arg=-nostdlibinc"]
    listing = answer([compiler, "-x", "c++", "-E", "-v", "/dev/null"], what).splitlines()
    after, inside = False, False
    for line in listing:
        if line == "#include <...> search starts here:":
            inside = True
        elif line == "End of search list.":
            inside = False
        elif inside and line.startswith(" "):
            folder = os.path.realpath(line[1:])
            if folder in (builtin, fixed):
                after = True
            elif not after:
                arguments.append(f"--extra-arg=-isystem{folder}")
            else:
                arguments.append(f"--extra-arg=-idirafter{folder}")
    if not after:
        common.fail(what)
    return arguments


class Names:
    """A report is kept with the checkout's and the build's folders written as names, and
    shown with those of this run."""

    def __init__(self):
        self.build, self.root = str(common.BUILD), str(common.ROOT)

    def to_cache(self, text):
        return text.replace(self.build, "@OSVER_LINT_BUILD@").replace(self.root, "@OSVER_LINT_ROOT@")

    def from_cache(self, text):
        return text.replace("@OSVER_LINT_BUILD@", self.build).replace("@OSVER_LINT_ROOT@", self.root)


def read(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as stream:
        return stream.read()


def write(path, text):
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as stream:
        stream.write(text)


def has_finding(text):
    return any(FINDING.search(line) for line in text.splitlines())


class Job:
    """One file's lint: its report, its key (None for none) and its clang-tidy, once started."""

    def __init__(self, report, key, source, arguments):
        self.report, self.key, self.source, self.arguments = report, key, source, arguments
        self.child = None
        self.started = None


class Linter:
    def __init__(self, tidy, cache):
        self.tidy, self.cache, self.names = tidy, cache, Names()

    def kept(self, key):
        return self.cache / key[:2] / key

    def from_cache(self, job):
        """Shows the report kept under the job's key, when there is one."""
        if job.key is None:
            return False
        kept = self.kept(job.key)
        try:
            log, status = read(f"{kept}.log"), read(f"{kept}.status")
        except FileNotFoundError:
            return False
        write(job.report, self.names.from_cache(log))
        write(f"{job.report}.status", status)
        write(f"{job.report}.source", "cached\n")
        return True

    def start(self, job):
        job.child = processes.start([self.tidy, "--quiet", *job.arguments, job.source],
                                    stdout=job.report, stderr=subprocess.STDOUT, name=f"clang-tidy {job.source}")
        job.started = time.monotonic()

    def finished(self, job):
        status = job.child.status
        # As a shell gives it: a file ended by a signal N exits with 128 + N.
        if status < 0:
            status = 128 - status
        write(f"{job.report}.status", f"{status}\n")
        write(f"{job.report}.source", "linted\n")
        report = read(job.report)
        # A run that failed without a finding (a crash) is not kept: it is tried again.
        if job.key is not None and (status == 0 or has_finding(report)):
            kept = self.kept(job.key)
            kept.parent.mkdir(parents=True, exist_ok=True)
            # Written aside and then renamed, so that a lint beside this one reads all or nothing.
            for suffix, text in ((".log", self.names.to_cache(report)), (".status", f"{status}\n")):
                handle, aside = tempfile.mkstemp(dir=kept.parent, prefix=f"{kept.name}{suffix}.")
                with os.fdopen(handle, "w", encoding="utf-8", errors="surrogateescape") as stream:
                    stream.write(text)
                os.replace(aside, f"{kept}{suffix}")

    def run(self, jobs, width):
        """Lints the jobs not in the cache, WIDTH at a time."""
        waiting = [job for job in jobs if not self.from_cache(job)]
        waiting.reverse()
        running = []
        while waiting or running:
            while waiting and len(running) < width:
                job = waiting.pop()
                self.start(job)
                running.append(job)
            for job in list(running):
                if job.child.poll() is not None:
                    running.remove(job)
                    job.child.forget()
                    self.finished(job)
                elif time.monotonic() - job.started > processes.deadline.bounded(TIDY_BOUND):
                    job.child.end()
                    common.fail(f"clang-tidy did not end within {TIDY_BOUND} s: {job.source} (report: {job.report})")
            if running:
                # Most files take a second or more: looking every 20 ms costs nothing.
                time.sleep(0.02)


def body(arguments):
    if arguments:
        common.fail(f"scripts/lint takes no arguments, given: {' '.join(arguments)}")
    root, build = common.ROOT, common.BUILD
    reports = build / "lint"
    cache = pathlib.Path(os.environ.get("OSVER_LINT_CACHE") or build / "lint-cache")
    os.environ["OSVER_LINT_LISTINGS"] = os.environ.get("OSVER_LINT_LISTINGS") or str(build / "lint-listings")
    shutil.rmtree(reports, ignore_errors=True)
    if reports.exists():
        common.fail(f"cannot remove the reports of an earlier run: {reports}")
    build.mkdir(parents=True, exist_ok=True)
    common.ensure_packages()
    tidy = shutil.which("clang-tidy-14") or shutil.which("clang-tidy")
    if not tidy:
        common.fail("clang-tidy not found")
    # The preprocessor that lists what clang-tidy would read, of clang-tidy's own version.
    clangxx = shutil.which("clang++-14") or shutil.which("clang++")
    if not clangxx:
        common.fail("clang++ not found")

    version, tidy_identity = identity_of(tidy)

    # Each build's keys are worked out while the next build is configured.
    aside = processes.temporary_folder()
    builds = {}

    def prepare(name):
        build_dir = build / name
        database = build_dir / "compile_commands.json"
        try:
            sources = database_sources(database, FOLDERS[name])
        except (OSError, ValueError, KeyError) as error:
            common.fail(f"cannot read {database}: {error}")
        if not sources:
            common.fail(f"no project sources of {FOLDERS[name].replace('|', ', ')} in {database}")
        extra = cross_arguments(database_compiler(database)) if name == "windows" else []
        arguments = ["-p", str(build_dir), *extra]
        builds[name] = (sources, arguments, Keys(aside, name, database, clangxx, tidy_identity, arguments, sources))

    for preset in ("host", "windows"):
        common.run_step(f"lint: configure the {preset} build with the tests on",
                        lambda preset=preset: common.logged(build / f"lint-configure-{preset}.log",
                                                            ["cmake", "--preset", preset, "-DOSVER_BUILD_TESTS=ON"],
                                                            CONFIGURE_BOUND, cwd=root))
        prepare(preset)
    common.configure_fuzz_build()
    prepare("fuzz")

    started = time.monotonic()
    width = len(os.sched_getaffinity(0)) or 2
    linter = Linter(tidy, cache)
    reports.mkdir(parents=True)
    files = []
    summary = []
    total_files = 0
    for name in BUILDS:
        sources, arguments, keys = builds[name]
        (reports / name).mkdir()
        keys = keys.result(reports / f"{name}.key-errors")
        jobs = []
        for source in sources:
            relative = source[len(str(root)) + 1:]
            files.append(f"{name} {relative}\n")
            report = reports / name / (relative.replace("/", "__") + ".log")
            jobs.append(Job(report, keys.get(source), source, arguments))
        write(reports / "files.txt", "".join(files))
        linter.run(jobs, width)
        summary.append(f"{len(sources)} {name}")
        total_files += len(sources)

    sources = [read(path).strip() for path in sorted(reports.glob("*/*.source"))]
    versions = re.findall(r"version ([0-9.]*)", version)
    common.step(f"lint: {' '.join(f'clang-tidy {v}' for v in versions)}, {total_files} files ({listed(summary)}) "
                f"in {int(time.monotonic() - started)} s, listed in {reports}/files.txt")
    common.step(f"lint: {sources.count('linted')} files linted, {sources.count('cached')} taken from the cache {cache}")
    total = 0
    counts = []
    for name in BUILDS:
        found = set()
        for log in sorted((reports / name).glob("*.log")):
            found.update(line for line in read(log).splitlines() if FINDING.search(line))
        # A run that failed without a finding (a crash, a bad option) is still a failure.
        for status_file in sorted((reports / name).glob("*.status")):
            report = status_file.with_suffix("")
            status = int(read(status_file))
            if status != 0 and not has_finding(read(report)):
                sys.stderr.write(read(report))
                common.fail(f"clang-tidy exited with status {status} and no finding (report: {report})")
        counts.append(f"{len(found)} {name}")
        total += len(found)
    if total:
        # Each finding once, with the source line and notes that follow it.
        seen, show, shown = set(), False, []
        for log in sorted(reports.glob("*/*.log")):
            for line in read(log).splitlines():
                if FINDING.search(line):
                    show = line not in seen
                    seen.add(line)
                if CLOSING.search(line):
                    show = False
                    continue
                if show:
                    shown.append(line + "\n")
        sys.stderr.write("".join(shown))
        sys.stderr.flush()
        common.fail(f"clang-tidy: {total} findings ({listed(counts)}); reports in {reports}")
    common.step("lint: clean")
    return 0


class Keys:
    """The keys of all a build's files, worked out at once by lint_key.py in the background;
    a file given none is linted."""

    def __init__(self, folder, name, database, clangxx, identity, arguments, sources):
        self.name = name
        listing = folder / f"{name}.sources"
        write(listing, "".join(f"{source}\n" for source in sources))
        self.answer, self.errors = folder / f"{name}.keys", folder / f"{name}.key-errors"
        with open(listing) as stdin:
            self.child = processes.start(
                [sys.executable, pathlib.Path(__file__).with_name("lint_key.py"), database, common.ROOT, common.BUILD,
                 clangxx, identity, "--", "--quiet", *arguments],
                stdin=stdin, stdout=self.answer, stderr=self.errors, name=f"the lint keys of the {name} build")

    def result(self, errors):
        """The keys by file; why a file has none goes to file ERRORS."""
        ended = self.child.wait(KEYS_BOUND)
        if not ended:
            self.child.end()
        self.child.forget()
        shutil.copyfile(self.errors, errors)
        if not ended:
            common.note(f"the keys of the {self.name} build took longer than {KEYS_BOUND} s: its files are linted")
            return {}
        keys = {}
        for line in read(self.answer).splitlines():
            key, _, source = line.partition(" ")
            if key != "-" and source:
                keys[source] = key
        return keys


if __name__ == "__main__":
    processes.main(body)
