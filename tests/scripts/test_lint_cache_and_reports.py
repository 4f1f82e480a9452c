"""scripts/lint's cache: a file is taken from it only when clang-tidy would read the same
bytes with the same flags as when it was linted, with every one of the file's commands; a
change to the file, to a header it includes, to its build's flags, to .clang-tidy, or to
what only the second command of a file reads has it linted again, and nothing else; so has
the same bytes in a folder where the header filter matches a header it did not. A report
taken from the cache in another copy of the sources names that copy's files. Its count of
files linted and taken from the cache is the stand-in's count of calls. Its reports are this
run's only: a run that stops at a configure shows none of an earlier run. And a TERM or INT
ends its clang-tidy jobs, leaving nothing running. A clang-tidy that fails with no finding (a
crash, a KILL, exit code 1) fails the lint with its status, and a crash's report is not kept.

In copies of the sources with their own builds (configured for real); clang-tidy is a
stand-in (fixtures/lint/clang-tidy-14) that records each file it is given and reports a
finding in a file when one of its commands reads the text LINT_TEST_FINDING. Each sequence
of runs works in a copy of its own, after a first run of its own; the sequences of a part
run side by side. The two parts, run apart so that they can run side by side too:
    pytest -k test_cache    pytest -k test_reports
And the keys alone (lint_key.py, on small trees of their own): each way a kept report or a
listing remembered could go stale gives another key (a header changed with its size and times
kept, a header earlier on the include path that shadows one, one looked for and missing that
appears, an include folder the environment names, another preprocessor at the same path, a
new header in a folder the preprocessor lists, a flag of either command, what only the second
command reads, .clang-tidy, clang-tidy's bytes), the same tree elsewhere the same key from the
listings the first left, what a trace shows the preprocessor looked at, and a preprocessor
that never ends is ended at the keys' deadline:
    pytest -k test_keys
"""

import concurrent.futures
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import lint
import lint_key
from harness import processes

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "exe"))
from copy_sources import copy_sources  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
LINT_KEY = ROOT / "scripts" / "lib" / "lint_key.py"
STAND_IN = pathlib.Path(__file__).resolve().parent / "fixtures" / "lint" / "clang-tidy-14"
LISTINGS = os.environ.get("OSVER_LINT_LISTINGS") or str(lint.common.BUILD / "lint-listings")
# Three configures and the keys of about fifty files.
LINT_BOUND = 600
# What the lint may take to end after a TERM or INT: its own clean-up's bound, and a margin
# for a busy machine, where its scans for what it started took more than 10 s. A lint that
# did not end its jobs would run for as long as they sleep: far longer.
SIGNAL_END = processes.SIGNAL_CLEANUP_BOUND + 40
# The file of the Windows build with a second command that the sequence of the second
# command changes, and the lines its fixture adds to the copy before the first run: the
# second command alone includes a header, from an include folder that it alone has.
SECOND = "tests/exe/imports_fixture.cpp"
SECOND_TARGET = "imports_vista"
SECOND_HEADER = "tests/exe/lint-second/lint_test_second.h"
OTHER_HEADER = "tests/exe/lint-other/lint_test_second.h"



def copied_elsewhere(sequence, case, copy, other):
    """Copies the checkout copy to another folder, without its build; a copy that fails is
    the case's verdict."""
    try:
        other.parent.mkdir(parents=True)
        shutil.copytree(copy, other, symlinks=True, ignore=lambda folder, names: (
            ["build"] if pathlib.Path(folder) == copy else []))
    except OSError as error:
        sequence.judge(case, [f"cannot copy {copy} to {other}: {error}"], "")
        return False
    return True

def append(path, text):
    with open(path, "a") as stream:
        stream.write(text)


class Run:
    """What one run of scripts/lint left: its exit code (None when it ran past its bound),
    its output, the files clang-tidy was given (relative to the copy, sorted) and its list
    of files (build/lint/files.txt, empty when it left none)."""

    def __init__(self, status, log, calls, files):
        self.status, self.log, self.calls, self.files = status, log, calls, files

    def listed(self, pattern):
        """The files of its list whose line matches PATTERN, sorted."""
        return sorted(line.split(" ", 1)[1] for line in self.files if re.search(pattern, line))

    def tail(self, lines=3):
        return " / ".join(self.log.splitlines()[-lines:])


class Sequence:
    """Runs of scripts/lint in one copy of the sources, with one cache, and the verdicts of
    the cases they show."""

    def __init__(self, work, name, place="one"):
        self.work = work / name
        self.copy = self.work / place / "osver"
        self.cache = self.work / "cache"
        self.verdicts = {}
        self.first_done = threading.Event()
        copy_sources(ROOT, self.copy)

    def environment(self, calls, cache=None, extra=None):
        # The stand-in's folder holds it alone. The listings the preprocessor made are the
        # checkout's: exact wherever they were made, they spare each run but the first its
        # preprocessor runs, and every run has the same environment for them.
        environment = {"OSVER_BUILD": None, "OSVER_ROOT": None, "OSVER_WINE_PREFIXES": None,
                       "PATH": f"{STAND_IN.parent}:{os.environ['PATH']}", "OSVER_TEST_CALLS": str(calls),
                       "OSVER_LINT_CACHE": str(cache or self.cache), "OSVER_LINT_LISTINGS": LISTINGS}
        environment.update(extra or {})
        return environment

    def lint(self, name, tree=None, extra=None):
        tree = tree or self.copy
        calls = self.work / f"{name}.raw-calls"
        calls.write_text("")
        log = self.work / f"{name}.log"
        done = processes.run(["bash", tree / "scripts" / "lint"], LINT_BOUND, stdout=log,
                             stderr=subprocess.STDOUT, env=self.environment(calls, extra=extra))
        given = sorted(line[len(f"{tree}/"):] if line.startswith(f"{tree}/") else line
                       for line in calls.read_text().splitlines())
        listing = tree / "build" / "lint" / "files.txt"
        files = listing.read_text().splitlines() if listing.is_file() else []
        return Run(done.status, log.read_text(errors="replace"), given, files)

    def judge(self, case, problems, passed):
        self.verdicts[case] = [f"{case}: {problem}" for problem in problems] or [None]
        print(f"{'FAIL ' + problems[0] if problems else 'ok   ' + passed}", flush=True)

    def exited(self, run):
        return "ran past its bound" if run.status is None else f"exited with {run.status}"

    def linted_exactly(self, case, run, expected, finding=None):
        """Case CASE passes when RUN linted exactly the files EXPECTED and says so, and took
        the rest from the cache; with FINDING (a file of the copy) it must fail on that file's
        finding and show it, else it must pass."""
        total, linted = len(run.files), len(expected)
        problems = []
        if finding is None and run.status != 0:
            problems.append(f"scripts/lint {self.exited(run)}: {run.tail()}")
        elif run.calls != sorted(expected):
            problems.append(
                f"clang-tidy was given {len(run.calls)} files, expected {linted}: given but not expected: "
                f"{' '.join(sorted(set(run.calls) - set(expected)))}; expected but not given: "
                f"{' '.join(sorted(set(expected) - set(run.calls)))}")
        elif f"==> lint: {linted} files linted, {total - linted} taken from the cache {self.cache}" \
                not in run.log.splitlines():
            said = [line for line in run.log.splitlines() if re.search("lint: .* linted", line)]
            problems.append(f"the lint does not say it linted {linted} and took {total - linted} from the cache: "
                            f"{' '.join(said)}")
        if finding is not None and not problems:
            shown = f"{self.copy}/{finding}:1:1: error: a planted finding" in run.log
            if run.status in (0, None) or not shown or not re.search(r"^error: clang-tidy: [0-9]+ findings", run.log,
                                                                      re.M):
                problems.append(f"the cache served the report of before the change, or the finding is not shown: "
                                f"scripts/lint {self.exited(run)}, {run.tail()}")
        self.judge(case, problems, f"{case}: {linted} of {total} files linted, the rest taken from the cache, "
                                   "as it says" + (", its finding shown" if finding else ""))

    def first(self):
        run = self.lint("first")
        self.first_done.set()
        if not run.files:
            self.judge("an empty cache", [f"the first run listed no files: {run.tail(5)}"], "")
            return None
        self.linted_exactly("an empty cache", run, run.listed("."))
        return run


def cache_cases(sequence):
    """The cache's cases, one after the other in one copy."""
    copy = sequence.copy
    if sequence.first() is None:
        return
    sequence.linted_exactly("the same bytes again", sequence.lint("same"), [])

    # A comment in a header that only sources include, and one in a source: the files that
    # include the header (as their lines of #include show) and the source, in every build.
    header, source = "tests/win/wmi_stubs.h", "osid/text.cpp"
    append(copy / header, "// a change\n")
    append(copy / source, "// a change\n")
    run = sequence.lint("header")
    including = re.compile(rf'^#include "{re.escape(header)}"', re.M)
    includers = sorted({p for p in (line.split(" ", 1)[1] for line in run.files)
                        if including.search((copy / p).read_text(errors="replace"))})
    case = f"a comment in {header} and in {source}"
    if not includers:
        sequence.judge(case, [f"no listed file includes {header}: the case would look at nothing"], "")
    else:
        expected = run.listed(f" ({'|'.join(re.escape(p) for p in includers + [source])})$")
        sequence.linted_exactly(case, run, expected)

    # Other flags for the host build: its files, and only those.
    configured = processes.run(["cmake", "--preset", "host", "-DCMAKE_CXX_FLAGS=-DOSVER_LINT_TEST_FLAG"], LINT_BOUND,
                               capture=True, cwd=copy)
    run = sequence.lint("flags")
    if configured.status != 0:
        sequence.judge("other flags for the host build",
                       [f"cannot configure the copy's host build with other flags: {configured.output[-400:]}"], "")
    else:
        sequence.linted_exactly("other flags for the host build", run, run.listed("^host "))

    append(copy / ".clang-tidy", "# a change\n")
    run = sequence.lint("config")
    sequence.linted_exactly("a comment in .clang-tidy", run, run.listed("."))


def second_command_fixture(copy):
    """The second command of SECOND (its target SECOND_TARGET) alone includes a header, from an
    include folder it alone has; what the first command reads stays as it was."""
    source = copy / SECOND
    text = source.read_text()
    anchor = "#include <windows.h>\n"
    assert anchor in text, f"{SECOND} no longer includes windows.h: the fixture needs another anchor"
    source.write_text(text.replace(anchor, anchor + "#ifdef OSVER_LATER_CALL\n#include <lint_test_second.h>\n#endif\n",
                                   1))
    lists = copy / "tests" / "exe" / "CMakeLists.txt"
    text = lists.read_text()
    definitions = re.search(rf"^target_compile_definitions\({SECOND_TARGET} PRIVATE .*\)$", text, re.M)
    assert definitions, f"no target_compile_definitions of {SECOND_TARGET} in {lists}"
    lists.write_text(text[:definitions.end()] + f"\ntarget_include_directories({SECOND_TARGET} PRIVATE "
                     "${CMAKE_CURRENT_SOURCE_DIR}/lint-second)" + text[definitions.end():])
    for header, said in ((SECOND_HEADER, ""), (OTHER_HEADER, " LINT_TEST_FINDING")):
        (copy / header).parent.mkdir(parents=True, exist_ok=True)
        (copy / header).write_text(f"//{said} read by the second command only\n")


def second_command_cases(sequence, after):
    """Changes to what only the second command of a file reads, each undone after its run. It
    starts from a copy of the cache that sequence AFTER's first run left (the same bytes in
    another folder find the same keys), so that its own first run lints only what its fixture
    changed."""
    copy = sequence.copy
    second_command_fixture(copy)
    after.first_done.wait(processes.deadline.bounded(LINT_BOUND))
    if after.cache.is_dir():
        shutil.copytree(after.cache, sequence.cache)
    first = sequence.lint("first")
    if first.status != 0 or not first.listed(f"^windows {re.escape(SECOND)}$"):
        for case in SECOND_CASES:
            sequence.judge(case, [f"the first run with the fixture, {sequence.exited(first)}, did not list "
                                  f"{SECOND} in the Windows build: {first.tail()}"], "")
        return
    lists = copy / "tests" / "exe" / "CMakeLists.txt"
    changes = {
        "the second command's definitions": (lists, lambda text: re.sub(
            rf"^(target_compile_definitions\({SECOND_TARGET} PRIVATE .*)\)$", r"\1 LINT_TEST_FINDING)", text,
            count=1, flags=re.M)),
        "the second command's include folder": (lists, lambda text: text.replace(
            f"{SECOND_TARGET} PRIVATE ${{CMAKE_CURRENT_SOURCE_DIR}}/lint-second)",
            f"{SECOND_TARGET} PRIVATE ${{CMAKE_CURRENT_SOURCE_DIR}}/lint-other)")),
        "a header only the second command reads": (copy / SECOND_HEADER, lambda text: text + "// LINT_TEST_FINDING\n"),
    }
    for number, (case, (path, change)) in enumerate(changes.items()):
        before = path.read_text()
        changed = change(before)
        if changed == before:
            sequence.judge(case, [f"the change made nothing of {path}: the case would look at nothing"], "")
            continue
        path.write_text(changed)
        run = sequence.lint(f"second-{number}")
        path.write_text(before)
        sequence.linted_exactly(case, run, [SECOND], finding=SECOND)


def every_command_is_linted(work):
    """What the stand-in does, clang-tidy 14 does: it lints a file once for each of its
    commands in the database, and reports what each gave."""
    case = "clang-tidy 14 lints every command of a file"
    folder = work / "two-commands"
    (folder / "second").mkdir(parents=True)
    (folder / "a.cpp").write_text("#ifdef FIRST\nint *first_pointer = 0;\n#endif\n"
                                  "#ifdef SECOND\n#include \"second.h\"\n#endif\nint main() { return 0; }\n")
    (folder / "second" / "second.h").write_text("int *second_pointer = 0;\n")
    (folder / "compile_commands.json").write_text(
        f'[{{"directory": "{folder}", "command": "/usr/bin/clang++ -DFIRST -c a.cpp -o a1.o", "file": "a.cpp"}},\n'
        f' {{"directory": "{folder}", "command": "/usr/bin/clang++ -DSECOND -Isecond -c a.cpp -o a2.o", '
        '"file": "a.cpp"}]\n')
    tidy = shutil.which("clang-tidy-14")
    if tidy is None:
        return case, ["clang-tidy-14 is not installed: cannot see what it lints"]
    done = processes.run([tidy, "--quiet", "--checks=-*,modernize-use-nullptr", "--header-filter=.*", "-p", folder,
                          folder / "a.cpp"], 120, capture=True)
    wanted = [f"{folder}/a.cpp:2:22: warning: use nullptr", f"{folder}/second/second.h:1:23: warning: use nullptr"]
    missing = [line for line in wanted if line not in done.output]
    if done.status is None or missing:
        return case, [f"clang-tidy did not report {'; '.join(missing) or 'in time'}: {done.output[-600:]}"]
    return case, []


def report_cases(sequence):
    """The reports' cases, one after the other in one copy."""
    copy = sequence.copy
    if sequence.first() is None:
        return
    # A finding, then a run that stops at its fuzz configure: it shows nothing of the finding,
    # and the reports folder holds nothing of the earlier run.
    finding_file = "osid/edition.cpp"
    append(copy / finding_file, "// LINT_TEST_FINDING\n")
    run = sequence.lint("finding")
    case = "a planted finding fails the lint and is shown"
    sequence.judge(case, [] if run.status not in (0, None) and
                   f"{copy}/{finding_file}:1:1: error: a planted finding" in run.log and
                   re.search(r"^error: clang-tidy: [0-9]+ findings", run.log, re.M) else
                   [f"a planted finding in {finding_file}: scripts/lint {sequence.exited(run)}, {run.tail()}"], case)

    fuzz_lists = copy / "fuzz" / "CMakeLists.txt"
    before = fuzz_lists.read_text()
    append(fuzz_lists, 'message(FATAL_ERROR "a planted configure failure")\n')
    run = sequence.lint("stopped")
    left = sorted(str(p) for p in (copy / "build" / "lint").rglob("*") if p.is_file())[:3]
    case = "a run that stops at its configure shows no report of the run before, and leaves none"
    sequence.judge(case, [] if run.status not in (0, None) and "fuzz: configure" in run.log and
                   "planted finding" not in run.log and not left else
                   [f"a run that stops at its configure: scripts/lint {sequence.exited(run)}, earlier reports left: "
                    f"{' '.join(left) or 'none'}; {run.tail()}"], case)
    fuzz_lists.write_text(before)
    source = copy / finding_file
    source.write_text("".join(line for line in source.read_text().splitlines(True) if "LINT_TEST_FINDING" not in line))
    run = sequence.lint("clean")
    case = "with the finding removed the lint is clean and shows no finding"
    sequence.judge(case, [] if run.status == 0 and "==> lint: clean" in run.log.splitlines() and
                   "planted finding" not in run.log else
                   [f"with the finding removed: scripts/lint {sequence.exited(run)}, {run.tail()}"], case)

    # A second copy of the same bytes elsewhere, the finding in it too: all from the cache, and
    # the finding shown with the second copy's path.
    other = sequence.work / "two" / "elsewhere" / "osver"
    case = "a second copy elsewhere takes every file from the cache, the finding shown with its own path"
    if not copied_elsewhere(sequence, case, copy, other):
        return
    append(copy / finding_file, "// LINT_TEST_FINDING\n")
    sequence.lint("finding-again")
    append(other / finding_file, "// LINT_TEST_FINDING\n")
    run = sequence.lint("other", other)
    if run.calls:
        problems = [f"the second copy of the same bytes had clang-tidy lint: {' '.join(run.calls)}"]
    elif f"{other}/{finding_file}:1:1: error: a planted finding" in run.log and f"{copy}/" not in run.log:
        problems = []
    else:
        shown = [line for line in run.log.splitlines() if "planted finding" in line]
        problems = [f"the second copy: scripts/lint {sequence.exited(run)}, its finding not shown with its path: "
                    f"{' '.join(shown)}"]
    sequence.judge(case, problems, case)


def signal_cases(sequence):
    """A TERM or INT while clang-tidy runs ends the lint within its bound, and leaves none of
    its jobs running: each job a stand-in that sleeps (one that ignores TERM too), each run
    with an empty cache of its own and a tag of its own in its environment, by which whatever
    it started is found."""
    for number, (case, signum, sleep) in enumerate(SIGNAL_CASES):
        tag = f"OSVER_LINT_TEST_TAG={os.getpid()}-{number}-{time.time_ns()}"
        calls = sequence.work / f"signal-{number}.raw-calls"
        calls.write_text("")
        log = sequence.work / f"signal-{number}.log"
        lint = processes.start(["bash", sequence.copy / "scripts" / "lint"], stdout=log, stderr=subprocess.STDOUT,
                               env=sequence.environment(calls, sequence.work / f"signal-{number}-cache",
                                                        {"OSVER_TEST_TIDY_SLEEP": sleep, tag.split("=")[0]:
                                                         tag.split("=", 1)[1]}))
        problems = []
        end = time.monotonic() + processes.deadline.bounded(LINT_BOUND)
        while lint.running and not calls.read_text() and time.monotonic() < end:
            time.sleep(processes.POLL)
        jobs = [p for p in processes.processes_with(tag) if p[0] != lint.pid] if lint.running else []
        if not lint.running:
            problems.append(f"the lint ended (status {lint.status}) before any clang-tidy was started: "
                            f"{log.read_text(errors='replace')[-300:]}")
        elif not calls.read_text() or not jobs:
            problems.append(f"no clang-tidy was running within {LINT_BOUND} s: {log.read_text(errors='replace')[-300:]}")
        else:
            signalled = time.monotonic()
            lint.signal(signum)
            if not lint.wait(SIGNAL_END):
                problems.append(f"the lint still ran {SIGNAL_END} s after the {signal.Signals(signum).name}")
            else:
                took = time.monotonic() - signalled
                if lint.status != 128 + signum:
                    problems.append(f"the lint exited with {lint.status} after the {signal.Signals(signum).name}, "
                                    f"expected {128 + signum}")
                left = processes.wait_until_none_left([tag], 2)
                if left:
                    problems.append(f"left running after the lint ended ({took:.1f} s after the "
                                    f"{signal.Signals(signum).name}): {' '.join(f'{p} {n}' for p, n in left)}")
        if lint.running:
            lint.end()
        sequence.judge(case, problems, f"{case}: it ended within {SIGNAL_END} s and left none of its "
                                       f"{len(jobs)} processes running")


def warm_cache(sequence, after):
    """Starts SEQUENCE from a copy of the cache that sequence AFTER's first run left: the same
    bytes in another folder find the same keys, so that its runs lint only what it changed."""
    after.first_done.wait(processes.deadline.bounded(LINT_BOUND))
    if after.cache.is_dir():
        shutil.copytree(after.cache, sequence.cache)


# A header outside every folder of .clang-tidy's HeaderFilterRegex, which a source of the host
# build includes: the filter matches it only in a checkout whose own path has such a folder.
FILTERED_SOURCE = "tests/unit/text_test.cpp"
FILTERED_HEADER = "lint-filter/lint_test_filter.h"


def header_filter_cases(sequence, after):
    """The same bytes in a folder where the header filter now matches a header it did not: the
    file that includes it is linted again (clang-tidy would now report in that header), and
    nothing else. The first copy's path has no folder of the filter; the second lies in a
    folder named tests."""
    case = HEADER_FILTER_CASE
    copy = sequence.copy
    (copy / FILTERED_HEADER).parent.mkdir(parents=True, exist_ok=True)
    (copy / FILTERED_HEADER).write_text("// matched by the header filter only below a folder named tests\n")
    append(copy / FILTERED_SOURCE, f'#include "../../{FILTERED_HEADER}"\n')
    config = (copy / ".clang-tidy").read_text()
    found = re.search(r"^HeaderFilterRegex:\s*'(.*)'\s*$", config, re.M)
    other = sequence.work / "tests" / "osver"
    if not found:
        sequence.judge(case, ["no HeaderFilterRegex in .clang-tidy: the case would look at nothing"], "")
        return
    if re.search(found.group(1), os.path.realpath(copy / FILTERED_HEADER)) or \
            not re.search(found.group(1), f"{other}/{FILTERED_HEADER}"):
        sequence.judge(case, [f"the header filter '{found.group(1)}' matches {FILTERED_HEADER} in both {copy} and "
                              f"{other}, or in neither: the case would look at nothing"], "")
        return
    warm_cache(sequence, after)
    first = sequence.lint("first")
    if first.status != 0 or not first.listed(f"^host {re.escape(FILTERED_SOURCE)}$"):
        sequence.judge(case, [f"the first run with the header, {sequence.exited(first)}, did not list "
                              f"{FILTERED_SOURCE} in the host build: {first.tail()}"], "")
        return
    if not copied_elsewhere(sequence, case, copy, other):
        return
    run = sequence.lint("filtered", other)
    sequence.linted_exactly(case, run, run.listed(f"^host {re.escape(FILTERED_SOURCE)}$"))


# The file the failing stand-in fails on: the fuzz build's alone, so linted once a run.
FAILING = "fuzz/wide_to_narrow_fuzzer.cpp"


def failure_cases(sequence, after):
    """A clang-tidy that fails with no finding fails the lint, saying with what status, and
    its report is not kept: the next run lints that file again. Each run changes the file
    first, so that it is not in the cache."""
    copy = sequence.copy
    warm_cache(sequence, after)
    for number, (case, how, status) in enumerate(FAILURE_CASES):
        append(copy / FAILING, f"// failing: {how}\n")
        run = sequence.lint(f"failing-{number}", extra={"OSVER_TEST_TIDY_FAIL": how,
                                                         "OSVER_TEST_TIDY_FAIL_FILE": f"/{FAILING}"})
        message = f"error: clang-tidy exited with status {status} and no finding (report: "
        problems = []
        if run.status in (0, None) or not any(line.startswith(message) for line in run.log.splitlines()):
            said = [line for line in run.log.splitlines() if line.startswith("error: ")]
            problems.append(f"scripts/lint {sequence.exited(run)}, without '{message}...': {' / '.join(said) or 'no error'}"
                            f"; {run.tail()}")
        elif run.calls != [FAILING]:
            problems.append(f"clang-tidy was given {' '.join(run.calls) or 'nothing'}, expected {FAILING} alone")
        elif how == "crash":
            again = sequence.lint(f"failing-{number}-again")
            if again.calls != [FAILING] or again.status != 0:
                problems.append(f"the run after the crash gave clang-tidy {' '.join(again.calls) or 'nothing'} "
                                f"(expected {FAILING}: the crash's report is not kept) and {sequence.exited(again)}: "
                                f"{again.tail()}")
        sequence.judge(case, problems, f"{case}: '{message}...'")


HEADER_FILTER_CASE = "the same bytes where the header filter matches a header it did not"
FAILURE_CASES = (("a crash with no finding fails the lint, and is linted again the next run", "crash", 139),
                 ("a clang-tidy killed by a KILL fails the lint with status 137", "kill", 137),
                 ("exit code 1 with no finding fails the lint", "exit-1", 1))
CACHE_CASES = ("an empty cache", "the same bytes again", "a comment in tests/win/wmi_stubs.h and in osid/text.cpp",
               "other flags for the host build", "a comment in .clang-tidy")
SECOND_CASES = ("the second command's definitions", "the second command's include folder",
                "a header only the second command reads")
REPORT_CASES = ("an empty cache", "a planted finding fails the lint and is shown",
                "a run that stops at its configure shows no report of the run before, and leaves none",
                "with the finding removed the lint is clean and shows no finding",
                "a second copy elsewhere takes every file from the cache, the finding shown with its own path")
SIGNAL_CASES = (("a TERM ends its clang-tidy jobs", signal.SIGTERM, "sleep"),
                ("an INT (^C) ends its clang-tidy jobs", signal.SIGINT, "sleep"),
                ("a TERM ends clang-tidy jobs that ignore it", signal.SIGTERM, "ignore-term"))


def side_by_side(*parts):
    """Runs each (sequence, cases) at once; a sequence that died gives no more verdicts, and
    what it died of is kept for its cases to say."""
    died = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(parts)) as pool:
        futures = {pool.submit(cases, sequence): sequence for sequence, cases in parts}
        for future, sequence in futures.items():
            error = future.exception()
            if error is not None:
                died[sequence] = f"{type(error).__name__}: {error}"
    return died


def verdict(sequence, died, case):
    problems = sequence.verdicts.get(case)
    if problems is None:
        pytest.fail(f"{case}: gave no verdict: its sequence stopped before it"
                    f"{': ' + died[sequence] if sequence in died else ''}")
    problems = [p for p in problems if p]
    assert not problems, "\n".join(problems)


@pytest.fixture(scope="module")
def cache_part():
    work = processes.temporary_folder()
    cache, second = Sequence(work, "cache"), Sequence(work, "second")
    filtered = Sequence(work, "filter")
    every = every_command_is_linted(work)
    died = side_by_side((cache, cache_cases), (second, lambda sequence: second_command_cases(sequence, cache)),
                        (filtered, lambda sequence: header_filter_cases(sequence, cache)))
    second.verdicts[every[0]] = [f"{every[0]}: {p}" for p in every[1]] or [None]
    return {**{c: cache for c in CACHE_CASES}, **{c: second for c in SECOND_CASES + (every[0],)},
            HEADER_FILTER_CASE: filtered}, died


@pytest.fixture(scope="module")
def reports_part():
    work = processes.temporary_folder()
    reports, signals = Sequence(work, "reports"), Sequence(work, "signals")
    failures = Sequence(work, "failures")
    died = side_by_side((reports, report_cases), (signals, signal_cases),
                        (failures, lambda sequence: failure_cases(sequence, reports)))
    return {**{c: reports for c in REPORT_CASES}, **{c[0]: signals for c in SIGNAL_CASES},
            **{c[0]: failures for c in FAILURE_CASES}}, died


@pytest.mark.parametrize("case", CACHE_CASES + SECOND_CASES + ("clang-tidy 14 lints every command of a file",
                                                                 HEADER_FILTER_CASE))
def test_cache(cache_part, case):
    sequences, died = cache_part
    verdict(sequences[case], died, case)


@pytest.mark.parametrize("case", REPORT_CASES + tuple(c[0] for c in SIGNAL_CASES + FAILURE_CASES))
def test_reports(reports_part, case):
    sequences, died = reports_part
    verdict(sequences[case], died, case)


# A preprocessor that never ends, given a working time that is over long before the bound of
# one preprocessor run: the keys' time limit, and the clean-up's share of it.
HUNG_LIMIT, HUNG_CLEANUP_SHARE = 12, 2


def test_keys_end_a_hung_preprocessor_at_their_deadline():
    """The preprocessor run that lists what a command reads is cut to the deadline: one that
    never ends is ended then, named in the message, and its file gets no key."""
    work = processes.temporary_folder()
    tag = f"OSVER_LINT_TEST_HUNG={os.getpid()}-{time.time_ns()}"
    hung = work / "clang++"
    hung.write_text("#!/bin/sh\nexec sleep 3600\n")
    hung.chmod(0o755)
    (work / "a.cpp").write_text("int main() { return 0; }\n")
    (work / "compile_commands.json").write_text(
        f'[{{"directory": "{work}", "command": "/usr/bin/clang++ -c a.cpp -o a.o", "file": "a.cpp"}}]\n')
    (work / "sources").write_text(f"{work}/a.cpp\n")
    errors = work / "errors"
    bound = lint_key.LISTING_BOUND / 2
    assert HUNG_LIMIT < bound, "the keys' time limit is not below the bound it must cut: the case would look at nothing"
    started = time.monotonic()
    with open(work / "sources") as sources:
        done = processes.run([sys.executable, LINT_KEY, work / "compile_commands.json", work, work / "build", hung,
                              "identity", "--", "--quiet"], bound, stdin=sources, stdout=work / "keys", stderr=errors,
                             env={"OSVER_TIME_LIMIT": HUNG_LIMIT, "OSVER_CLEANUP_SHARE": HUNG_CLEANUP_SHARE,
                                  "OSVER_DEADLINE": None, tag.split("=")[0]: tag.split("=", 1)[1]})
    took = time.monotonic() - started
    said = errors.read_text(errors="replace")
    left = processes.wait_until_none_left([tag], 5)
    assert not done.timed_out, f"lint_key.py still ran {bound:.0f} s after its start, with a working time of " \
                               f"{HUNG_LIMIT - processes.DEADLINE_MARGIN - HUNG_CLEANUP_SHARE} s: {said[-400:]}"
    assert done.status == 0, f"lint_key.py exited with {done.status}: {said[-400:]}"
    assert (work / "keys").read_text() == f"- {work}/a.cpp\n", \
        f"a file whose preprocessor was ended has a key: {(work / 'keys').read_text()}"
    message = "lint_key.py: the preprocessor did not end within "
    assert any(line.startswith(message) and f"{hung} " in line for line in said.splitlines()), \
        f"no '{message}... {hung} ...' in what lint_key.py said after {took:.0f} s: {said[-400:]}"
    assert not left, f"left running after lint_key.py ended: {' '.join(f'{p} {n}' for p, n in left)}"


# What a key is made of, on a tree of its own: one source with two commands, the first reading
# a header from the later of two include folders, the second a header of its own as well, and
# both looking for a header that is nowhere yet. Two stand-ins for the preprocessor: a program
# that runs clang++-14 with a flag of its own (to be built anew with another), read by the
# kernel alone as a program is, and a script that lists the headers of a folder it reads.
KEY_SOURCE = ('#include <h.h>\n#ifdef SECOND\n#include <second.h>\n#endif\n'
              '#if __has_include(<maybe.h>)\n#include <maybe.h>\n#endif\nint main() { return 0; }\n')
KEY_COMMANDS = ("/usr/bin/clang++ -Iearly -Ilate -c src/a.cpp -o a1.o",
                "/usr/bin/clang++ -Iearly -Ilate -Isecond -DSECOND -c src/a.cpp -o a2.o")
LISTER = 'printf \'a.o: %s\' "$PWD/src/a.cpp"\nfor header in listed/*.h; do printf \' %s\' "$PWD/$header"; done\necho\n'
WRAPPER = r"""#include <unistd.h>
int main(int argc, char **argv) {
  char *given[argc + 2];
  given[0] = "clang++-14";
  given[1] = FLAG;
  for (int i = 1; i <= argc; ++i) given[i + 1] = argv[i];
  execvp(given[0], given);
  return 127;
}
"""


def key_tree(folder, commands=KEY_COMMANDS):
    for path, text in (("src/a.cpp", KEY_SOURCE), ("late/h.h", "int late_one;\n"),
                       ("second/second.h", "int second_one;\n"), ("early/.keep", ""),
                       ("elsewhere/maybe.h", "int maybe_one;\n"), ("listed/one.h", "int listed_one;\n"),
                       ("src/.clang-tidy", "Checks: '-*'\n")):
        (folder / path).parent.mkdir(parents=True, exist_ok=True)
        (folder / path).write_text(text)
    write_program(folder / "lister", LISTER)
    build_wrapper(folder, "-DNOTHING")
    (folder / "compile_commands.json").write_text("[" + ",\n".join(
        f'{{"directory": "{folder}", "command": "{command}", "file": "src/a.cpp"}}' for command in commands) + "]\n")


def build_wrapper(folder, flag):
    compiler = shutil.which("cc")
    assert compiler, "no C compiler (cc) to build the stand-in preprocessor with: the case cannot look"
    (folder / "wrapper.c").write_text(WRAPPER)
    built = processes.run([compiler, f"-DFLAG=\"{flag}\"", "-o", folder / "wrapper", folder / "wrapper.c"], 60,
                          capture=True)
    assert built.status == 0, f"the stand-in preprocessor was not built: {built.output}"


def put(path, text):
    path.write_text(text)


def write_program(path, body):
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)


def key_in(folder, identity="stand-in 14.0.6 0123", preprocessor=None, env=None, listings=None):
    """The key lint_key.py gives the tree's source, with the checkout's folder FOLDER, the
    listings remembered in LISTINGS (by default the tree's own), and the preprocessor a
    stand-in of the tree's (wrapper, lister) or clang++-14."""
    clangxx = folder / preprocessor if preprocessor else shutil.which("clang++-14")
    assert clangxx, "clang++-14 is not installed: the keys cannot be worked out"
    sources = folder / "sources"
    sources.write_text(f"{folder}/src/a.cpp\n")
    with open(sources) as stdin:
        done = processes.run([sys.executable, LINT_KEY, folder / "compile_commands.json", folder, folder / "build",
                              clangxx, identity, "--", "--quiet"], 120, stdin=stdin, stdout=folder / "keys",
                             stderr=folder / "key-errors",
                             env={"OSVER_LINT_LISTINGS": listings or folder / "listings", **(env or {})})
    said = (folder / "key-errors").read_text(errors="replace")
    assert done.status == 0, f"lint_key.py {'ran past 120 s' if done.timed_out else f'exited with {done.status}'}: {said}"
    key, _, source = (folder / "keys").read_text().strip().partition(" ")
    assert key != "-" and source == f"{folder}/src/a.cpp", f"no key for {folder}/src/a.cpp: {said}"
    return key


def same_size_mtime_kept(path, text):
    """Writes TEXT, of the same length as what PATH holds, and gives it back its times."""
    before = path.stat()
    assert len(text) == before.st_size, f"{text!r} is not of the size of {path}: the case would look at nothing"
    path.write_text(text)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def other_command(folder, number, flag):
    commands = list(KEY_COMMANDS)
    commands[number] = commands[number].replace(" -c ", f" {flag} -c ")
    key_tree(folder, commands)


# Each way a kept report, or a listing remembered, could be stale: the change that makes it
# so (which may give the run after it options of its own), and the options of both runs.
STALE = (
    ("a header changed, its size and times kept", lambda f: same_size_mtime_kept(f / "late/h.h", "int late_two;\n"),
     {}),
    ("a header earlier on the include path shadows one, with the same bytes",
     lambda f: put(f / "early/h.h", "int late_one;\n"), {}),
    ("a header looked for and missing appears", lambda f: put(f / "late/maybe.h", "int maybe_one;\n"), {}),
    ("an include folder the environment names", lambda f: {"env": {"CPATH": str(f / "elsewhere")}}, {}),
    ("another preprocessor at the same path",
     lambda f: build_wrapper(f, f"-I{f / 'elsewhere'}"), {"preprocessor": "wrapper"}),
    ("another header in a folder the preprocessor lists",
     lambda f: put(f / "listed/two.h", "int listed_two;\n"), {"preprocessor": "lister"}),
    ("a compile flag of the first command", lambda f: other_command(f, 0, "-DOTHER"), {}),
    ("a compile flag of the second command", lambda f: other_command(f, 1, "-DOTHER"), {}),
    ("a header only the second command reads", lambda f: same_size_mtime_kept(f / "second/second.h",
                                                                               "int second_two;\n"), {}),
    ("a comment in .clang-tidy", lambda f: append(f / "src/.clang-tidy", "# a change\n"), {}),
    ("another clang-tidy", lambda f: {"identity": "stand-in 14.0.6 4567"}, {}),
)


def test_keys_the_same_tree_elsewhere_has_the_same_key_from_the_listings_remembered():
    """And the second tree's listings are those the first left, from a shell of its own: the
    preprocessor, under strace, runs for the first tree's two commands alone."""
    work = processes.temporary_folder()
    bin_folder = work / "bin"
    bin_folder.mkdir()
    traced = work / "traced"
    write_program(bin_folder / "strace", f'echo run >>"{traced}"\nexec {shutil.which("strace")} "$@"\n')
    keys = []
    for folder, shell in ((work / "one", {"OLDPWD": "/", "SHLVL": "1"}),
                          (work / "two" / "elsewhere", {"OLDPWD": str(work), "SHLVL": "2", "PWD": str(work)})):
        key_tree(folder)
        keys.append(key_in(folder, listings=work / "listings",
                           env={"PATH": f"{bin_folder}:{os.environ['PATH']}", **shell}))
    runs = len(traced.read_text().splitlines()) if traced.exists() else 0
    assert keys[0] == keys[1], "the same tree in another folder has another key: a copy finds no report"
    assert runs == 2, f"the preprocessor ran {runs} times under strace for two trees of two commands, not twice: " \
                      "the second tree did not take the listings the first left"


@pytest.mark.parametrize("change, options", [(change, options) for _, change, options in STALE],
                         ids=[name for name, _, _ in STALE])
def test_keys_change_with_what_clang_tidy_reads(change, options):
    """Each change, made to the tree after its key was worked out, gives it another key."""
    folder = processes.temporary_folder()
    key_tree(folder)
    before = key_in(folder, **options)
    after = {**options, **(change(folder) or {})}
    assert key_in(folder, **after) != before, "the key is the one of before the change: a stale report would be " \
                                              "taken from the cache"


# What a trace of the preprocessor's calls shows it looked at, run in /work: each path with
# whether it was opened to be listed, or None where a path cannot be told.
TRACES = {
    "a path of the working folder": ('openat(AT_FDCWD, "src/h.h", O_RDONLY|O_CLOEXEC) = 3', {"/work/src/h.h": False}),
    "a folder opened to be listed": ('openat(AT_FDCWD, "/opt", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY) = 3',
                                     {"/opt": True}),
    "a call on a descriptor alone": ('newfstatat(3, "", {st_mode=S_IFREG|0644, ...}, AT_EMPTY_PATH) = 0', {}),
    "a whole path beside a descriptor": ('openat(3, "/usr/include/h.h", O_RDONLY) = 4', {"/usr/include/h.h": False}),
    "a path relative to a descriptor": ('openat(3, "h.h", O_RDONLY) = 4', None),
    "a change of folder": ('chdir("/elsewhere") = 0', None),
    "the kernel's own files": ('readlink("/proc/self/exe", "/usr/bin/clang", 4096) = 14', {}),
    "the program started": ('execve("/usr/bin/clang", ["clang", "-M"], 0x7ffd /* 3 vars */) = 0',
                            {"/usr/bin/clang": False}),
    "a missing path, escaped": ('openat(AT_FDCWD, "/a\\"b/\\303\\251.h", O_RDONLY) = -1 ENOENT (No such file)',
                                {'/a"b/\u00e9.h': False}),
    "a call cut by another's": ('openat(AT_FDCWD, "/u.h", O_RDONLY <unfinished ...>\n12 <... openat resumed>) = 3',
                                {"/u.h": False}),
}


@pytest.mark.parametrize("case_id", list(TRACES))
def test_keys_what_a_trace_shows_looked_at(case_id):
    trace, wanted = TRACES[case_id]
    trace = "".join(f"12 {line}\n" if not line.startswith("12 ") else f"{line}\n" for line in trace.split("\n"))
    if wanted is None:
        with pytest.raises(lint_key.NotRemembered):
            lint_key.looked_at(trace, "/work")
    else:
        assert lint_key.looked_at(trace, "/work") == wanted


def test_keys_another_build_of_clang_tidy_of_the_same_version():
    """Two clang-tidy programs that say the same version but differ in a byte give two
    identities, and the same program the same one."""
    folder = processes.temporary_folder()
    programs = []
    for number in range(3):
        program = folder / f"clang-tidy-{number}"
        program.write_text("#!/bin/sh\necho 'LLVM version 14.0.6'\n" + ("# rebuilt\n" if number == 2 else ""))
        program.chmod(0o755)
        programs.append(lint.identity_of(program))
    assert programs[0] == programs[1], f"the same program gives two identities: {programs[0]} / {programs[1]}"
    assert programs[0][0] == programs[2][0], "the stand-ins do not say the same version: the case would look at nothing"
    assert programs[0][1] != programs[2][1], f"a clang-tidy of other bytes has the same identity: {programs[0][1]}"
