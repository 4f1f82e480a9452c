"""scripts/test's summary: one line per tier of scripts/lib/tiers.txt with its outcome and its
wall time, from the start of its first test to the end of its last, then the tests that
passed only after a second start, where the pytest files' JUnit reports are, "tiers: N
passed, N failed" and a non-zero exit code on any failure, a pytest test that left no JUnit
report of this run included; a tier whose test did not end counts as failed, and a failed tier says how many of
its tests ran out of time; only the outer ctest's lines count, not those a nested ctest shows
in the same stream; a tier without tests, a test of no tier, one without its TIMEOUT and
deadline or with a limit that leaves it no working time stops it with exit code 1 and a
message naming it before any test runs. Every tool
scripts/test would start is a stub: ctest lists the tests of each case and reports their
ends as the case says.

All the cases' runs of scripts/test start at once; each test judges its own case.
"""

import importlib.util
import json
import os
import pathlib
import re
import subprocess
import time

import pytest

from harness import common, processes, records

ROOT = pathlib.Path(__file__).resolve().parents[2]
# scripts/lib/test.py, for its bound on reading ctest's output (the module name "test" is
# the standard library's).
_SPEC = importlib.util.spec_from_file_location("osver_test_script", ROOT / "scripts" / "lib" / "test.py")
test_script = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(test_script)
# A test's time limit in the listings: one that leaves it working time past the clean-up's
# share and ctest's margin.
LIMIT = 120
# The least limit that still does, and the most that does not.
LEAST = processes.CLEANUP_SHARE + processes.DEADLINE_MARGIN + 1
TOO_LOW = LEAST - 1
# The test of the listings that runs a pytest file.
PYTEST_TEST = "t.scripts.summary"
# A run of scripts/test with every tool stubbed takes a second or two; the pass case waits 2 s.
RUN_BOUND = 120
# The held-open case: its child outlives the drain bound by far, and the run may take its
# bound and a margin for a busy machine.
HELD_OPEN = 120
DRAIN_MARGIN = 30
# The deadline case: a few seconds of working time once its steps, each a stub, have run.
# Those steps are its set-up, not what it proves: on a busy machine they can take all of
# it, and the case is then run once more with this much more time (see runs).
DEADLINE_LIMIT = 40
DEADLINE_AGAIN = 4


def read_tiers():
    tiers = []
    for line in (ROOT / "scripts" / "lib" / "tiers.txt").read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            label, _, name = line.partition("\t")
            tiers.append((label, name))
    return tiers


TIERS = read_tiers()
LABELS = [label for label, _ in TIERS]
NAME_OF = dict(TIERS)
COUNT = len(TIERS)

# dpkg as it answers when every package asked about is fully installed.
DPKG_QUERY = ROOT / "tests" / "scripts" / "fixtures" / "packages" / "dpkg-query"
APT_GET = r"""#!/bin/bash
echo "apt-get $*" >>"$OSVER_TEST_CASE.apt"
echo "E: the summary's check installs nothing"
exit 100
"""
CMAKE = "#!/bin/bash\nexit 0\n"
# The listing is the case's; a run prints the case's lines, where "sleep N" waits instead and
# "hold N" leaves a child of N seconds holding ctest's output open and
# "record NAME KIND TEXT" writes a record of test NAME as the harness would during the run, and
# "junit NAME" the JUnit report of test NAME as tests/conftest.py would.
CTEST = r"""#!/usr/bin/python3
import os, subprocess, sys, time
case = os.environ["OSVER_TEST_CASE"]
if "--show-only=json-v1" in sys.argv:
    sys.stdout.write(open(case + ".json").read())
    sys.exit(0)
with open(case + ".runs", "a") as runs:
    runs.write(" ".join(sys.argv[1:]) + "\n")
for line in open(case + ".ends").read().splitlines():
    if line.startswith("sleep "):
        time.sleep(float(line.split()[1]))
    elif line.startswith("hold "):
        # A test's child left behind with ctest's output as its own: it holds the pipe open.
        subprocess.Popen(["sleep", line.split()[1]], stdin=subprocess.DEVNULL)
    elif line.startswith("junit "):
        os.makedirs(case + ".junit", exist_ok=True)
        open(os.path.join(case + ".junit", line.split()[1] + ".xml"), "w").write("<testsuites/>")
    elif line.startswith("record "):
        _, name, kind, text = line.split(" ", 3)
        os.makedirs(case + ".records", exist_ok=True)
        with open(os.path.join(case + ".records", name), "a") as records:
            records.write(kind + "\t" + text + "\n")
    else:
        print(line, flush=True)
# When it ended, written whole: what a case times after ctest's end starts here.
open(case + ".ended.new", "w").write(repr(time.time()))
os.replace(case + ".ended.new", case + ".ended")
sys.exit(int(open(case + ".status").read()))
"""


class Case:
    """One run of scripts/test: its listing, ctest's lines and status, records left before it."""

    def __init__(self, work, name, items, ends=(), status=0, stale=(), edit=None, env=None, bound=None,
                 run_bound=RUN_BOUND):
        self.env = env or {}
        self.run_bound = run_bound
        # A case with a bound of its own judges a run past it itself; any other fails them all.
        self.bound = bound
        self.overran = False
        self.name = name
        self.base = work / name
        self.tests = [item if ":" in item else f"{item}:t.{item}" for item in items]
        self.names = [item.split(":", 1)[1] for item in self.tests]
        listing = {"tests": [self.test(item) for item in self.tests]}
        if edit:
            edit(listing)
        self.base.with_suffix(".json").write_text(json.dumps(listing), encoding="utf-8")
        self.records = pathlib.Path(f"{self.base}.records")
        self.records.mkdir()
        for test, kind, text in stale:
            with open(self.records / test, "a", encoding="utf-8") as records:
                records.write(f"{kind}\t{text}\n")
        pathlib.Path(f"{self.base}.ends").write_text("".join(line + "\n" for line in ends), encoding="utf-8")
        pathlib.Path(f"{self.base}.status").write_text(f"{status}\n", encoding="utf-8")
        self.build = work / f"build-{name}"
        (self.build / "wine" / "base").mkdir(parents=True)
        (self.build / "wine" / "base" / ".osver-ready").touch()
        self.log = pathlib.Path(f"{self.base}.log")
        self.child = None

    def test(self, item):
        label, name = item.split(":", 1)
        # One test runs a pytest file, which leaves a JUnit report.
        command = ["python3", "-m", "pytest", "test_summary.py"] if name == PYTEST_TEST else ["bash", "t"]
        return {"name": name, "command": command, "properties": [
            {"name": "ENVIRONMENT", "value": [f"OSVER_TIME_LIMIT={LIMIT}", f"OSVER_TEST_NAME={name}",
                                              f"OSVER_TEST_RECORDS={self.base}.records",
                                              f"OSVER_JUNIT_FOLDER={self.base}.junit"]},
            {"name": "LABELS", "value": [label]},
            {"name": "TIMEOUT", "value": float(LIMIT)}]}

    def ended(self, test, seconds, outcome, number=None, total=None):
        """ctest's line at the end of a test, numbered as the outer ctest numbers it."""
        place = self.names.index(test) + 1
        number = place if number is None else number
        total = len(self.names) if total is None else total
        return f"{number:2d}/{total} Test #{number}: {test} ........   {outcome}   {seconds} sec"

    def start(self, bin_folder):
        self.child = processes.start(
            ["bash", str(ROOT / "scripts" / "test")], stdout=self.log, stderr=subprocess.STDOUT,
            env={"PATH": f"{bin_folder}:{os.environ['PATH']}", "DISPLAY": ":osver-test",
                 "OSVER_TEST_STATUS": os.devnull, "OSVER_TEST_DEFAULT_STATUS": "install ok installed",
                 "OSVER_TEST_CASE": str(self.base), "OSVER_BUILD": str(self.build),
                 "OSVER_WINE_PREFIXES": None, "OSVER_TEST_RECORDS": None, "OSVER_TEST_NAME": None,
                 **self.env},
            name=f"scripts/test ({self.name})")
        self.started = time.monotonic()

    def finish(self):
        until = self.started + self.run_bound
        since = self.started
        if self.bound is not None:
            # A bound of its own is for what scripts/test does once ctest has ended: what comes
            # before (its start, its steps, ctest's lines), on a busy machine tens of seconds, is
            # the case's set-up, not what it times.
            ended = pathlib.Path(f"{self.base}.ended")
            while not ended.exists() and self.child.running and time.monotonic() < until:
                time.sleep(0.1)
            if not ended.exists():
                self.child.end()
                pytest.fail(f"{self.name}: cannot look: the stand-in ctest wrote down no end ({ended}): "
                            f"{self.tail()}")
            since = time.monotonic() - (time.time() - float(ended.read_text(encoding="utf-8")))
            until = since + self.bound
        if not self.child.wait(max(until - time.monotonic(), 1)):
            self.child.end()
            if self.bound is None:
                pytest.fail(f"{self.name}: scripts/test still ran after {self.run_bound} s: {self.tail()}")
            self.overran = True
        self.seconds = time.monotonic() - since
        self.output = self.log.read_text(encoding="utf-8", errors="replace")
        self.status = self.child.status
        return self

    def ran(self):
        return pathlib.Path(f"{self.base}.runs").exists()

    def said(self, text):
        return text in self.output

    def tier_line(self, verdict, label):
        lines = [line for line in self.output.splitlines() if line.startswith(f"  {verdict}  {NAME_OF[label]} ")]
        return lines[0] if lines else None

    def tail(self, count=6):
        return " | ".join(self.log.read_text(encoding="utf-8", errors="replace").splitlines()[-count:])


def all_items(e2e=("e2e:e2e.one", "e2e:e2e.two")):
    items = []
    for label in LABELS:
        items.extend(e2e if label == "e2e" else [label])
    return items


def limit_of(name, seconds):
    """An edit of a listing: test `name` gets `seconds` as its TIMEOUT and its OSVER_TIME_LIMIT."""
    def edit(listing):
        for test in listing["tests"]:
            if test["name"] == name:
                for prop in test["properties"]:
                    if prop["name"] == "TIMEOUT":
                        prop["value"] = float(seconds)
                    if prop["name"] == "ENVIRONMENT":
                        prop["value"] = [f"OSVER_TIME_LIMIT={seconds}" if item.startswith("OSVER_TIME_LIMIT=") else item
                                         for item in prop["value"]]
    return edit


def deadline_case(work, name, limit):
    """ctest still running at scripts/test's deadline: it reports its first test, then the
    stub would hold for longer than the whole check."""
    case = Case(work, name, all_items(), env={"OSVER_TIME_LIMIT": str(limit), "OSVER_CLEANUP_SHARE": "2"},
                run_bound=limit + RUN_BOUND)
    pathlib.Path(f"{case.base}.ends").write_text(
        case.ended("t.setup", "0.01", "Passed") + "\nsleep 600\n", encoding="utf-8")
    return case


def deadline_reached_in_set_up(case):
    """Whether scripts/test's working time was over before ctest reported its first test:
    its steps before the tiers took it all, so the case could not look at what it proves."""
    return case.tier_line("PASS", "setup") is None and case.said("FAILED: ctest was ended at the deadline") \
        or not case.ran()


def build_cases(work):
    cases = {}

    def add(name, items, make_ends=None, **kwargs):
        case = Case(work, name, items, **kwargs)
        if make_ends:
            pathlib.Path(f"{case.base}.ends").write_text("".join(line + "\n" for line in make_ends(case)),
                                                        encoding="utf-8")
        cases[name] = case

    def passing(case, skip=(), outcome=None, after=(), junit=True):
        """Every test passes, but as `outcome` says (name -> (seconds, outcome)); e2e's two tests
        take 1 s each and end 2 s apart; the pytest test leaves its JUnit report."""
        outcome = outcome or {}
        lines = [f"junit {PYTEST_TEST}"] if junit else []
        for test in case.names:
            if test in skip or test in ("e2e.one", "e2e.two"):
                continue
            lines.append(case.ended(test, *outcome.get(test, ("0.01", "Passed"))))
        lines.append(case.ended("e2e.one", *outcome.get("e2e.one", ("10.00", "Passed"))))
        lines.append("sleep 2")
        lines.append(case.ended("e2e.two", *outcome.get("e2e.two", ("1.00", "Passed"))))
        return lines + list(after)

    # A test's child still holds ctest's output when ctest has ended: the run reads it no
    # longer than its bound for that, and says so. First, so that the time taken is its own.
    add("held-open", all_items(), lambda case: passing(case, after=[f"hold {HELD_OPEN}"]),
        bound=test_script.OUTPUT_DRAIN_BOUND + DRAIN_MARGIN)
    # One test with the least time limit that leaves it working time.
    add("pass", all_items(), passing, edit=limit_of("t.lint", LEAST))
    add("fail", all_items(), lambda case: passing(case, outcome={"e2e.two": ("1.00", "***Failed ")}), status=8)
    add("unended", all_items(), lambda case: passing(case, skip=("t.lint",)), status=8)
    # Every test passed, yet ctest failed (a test it ran that the listing did not name, say).
    add("ctest-failed", all_items(), passing, status=8)
    # Every test passed, but the pytest test left no JUnit report of this run: an earlier run's
    # report does not stand for it.
    add("no-junit", all_items(), lambda case: passing(case, junit=False))
    (cases["no-junit"].base.parent / "no-junit.junit").mkdir()
    (cases["no-junit"].base.parent / "no-junit.junit" / f"{PYTEST_TEST}.xml").write_text("<testsuites/>")
    cases["deadline"] = deadline_case(work, "deadline", DEADLINE_LIMIT)

    # unit.host's nested ctest shows its own lines after the outer line of the test, when it
    # failed. Each would mislead a reading that takes any line naming a test: one of a test the
    # outer run never ended, numbered as the outer run numbers it but out of the nested count;
    # one of another such test out of the outer count but with the nested number; and a failure
    # of a test that passed, numbered and counted as the outer run has it, after the outer line.
    def nested(case):
        lint, figures = case.names.index("t.lint") + 1, case.names.index("t.scripts.bench-figures") + 1
        wrong = figures - 1 if figures > 1 else figures + 1
        return passing(case, skip=("t.lint", "t.scripts.bench-figures"),
                       outcome={"t.unit": ("3.00", "***Failed ")}) + [
            "Test project /work/build/host",
            "    Start  1: t.lint",
            case.ended("t.lint", "0.01", "Passed", number=lint, total=2),
            case.ended("t.scripts.bench-figures", "0.01", "Passed", number=wrong),
            case.ended("t.fuzz", "0.01", "***Failed "),
            "50% tests passed, 1 tests failed out of 2",
        ]
    add("nested", all_items(), nested, status=8)

    # Out of time: ctest's own time-out, one of them of the pytest test, which then leaves no
    # JUnit report and is not named for it; a failed test whose harness ended a run at its
    # bound; a failed test with no such record, whose earlier run's record the run must not
    # read; and a passed test whose hang proof ended a run at its bound on purpose.
    add("timeouts", all_items(), lambda case: passing(
        case, junit=False,
        outcome={"t.win": ("400.01", "***Timeout "), PYTEST_TEST: ("400.01", "***Timeout "),
                 "e2e.two": ("1.00", "***Failed "), "t.exe": ("0.50", "***Failed ")},
        after=["record e2e.two timeout osver.exe ended at its bound of 30 s",
               "record e2e.one timeout the hang fixture ended at its bound of 30 s"]),
        status=8, stale=[("t.exe", "timeout", "an earlier run's time-out")])

    # A pass after a second start is named; a failure after one is not a pass; a record of an
    # earlier run is not read.
    add("retry", all_items(), lambda case: passing(
        case, outcome={"e2e.two": ("1.00", "***Failed ")},
        after=["record t.win retry Wine ended with status 1 before cmd ran the batch file",
               "record e2e.two retry Wine ended with status 1 before cmd ran the batch file"]),
        status=8, stale=[("t.unit", "retry", "an earlier run's second start")])

    # Before any test runs: a tier without tests, a test of no tier, a test of two tiers.
    add("no-fuzz", [label for label in LABELS if label != "fuzz"])
    add("stray", LABELS + ["nightly:stray.test"])

    def twice(listing):
        for test in listing["tests"]:
            if test["name"] == "t.lint":
                for prop in test["properties"]:
                    if prop["name"] == "LABELS":
                        prop["value"] = ["lint", "fuzz"]
    add("twice", LABELS, edit=twice)

    # And a test without its TIMEOUT, without its deadline, or with the two apart.
    def change(keep, value=None):
        def edit(listing):
            for test in listing["tests"]:
                if test["name"] == "t.lint":
                    props = test["properties"]
                    props[:] = [prop for prop in props if prop["name"] in keep]
                    if value is not None:
                        props.append(value)
        return edit
    add("no-timeout", LABELS, edit=change({"LABELS", "ENVIRONMENT"}))
    add("no-deadline", LABELS, edit=change({"LABELS", "TIMEOUT"}))
    add("limits-apart", LABELS, edit=change({"LABELS", "TIMEOUT"},
                                            {"name": "ENVIRONMENT", "value": ["OSVER_TIME_LIMIT=300"]}))
    add("timeout-past-limit", LABELS, edit=change({"LABELS", "ENVIRONMENT"}, {"name": "TIMEOUT", "value": 300.0}))
    # Both figures alike, but so low that the deadline leaves the test no working time.
    add("limit-too-low", LABELS, edit=limit_of("t.lint", TOO_LOW))
    return cases


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    work = tmp_path_factory.mktemp("summary")
    bin_folder = work / "bin"
    bin_folder.mkdir()
    (bin_folder / "dpkg-query").symlink_to(DPKG_QUERY)
    for tool, text in (("apt-get", APT_GET), ("cmake", CMAKE), ("ctest", CTEST)):
        (bin_folder / tool).write_text(text, encoding="utf-8")
        (bin_folder / tool).chmod(0o755)
    assert COUNT > 1, f"no tiers in {ROOT / 'scripts/lib/tiers.txt'}"
    for label in ("e2e", "fuzz", "lint", "unit", "win", "exe", "scripts.bench-figures"):
        assert label in LABELS, f"the fixtures need the tier '{label}', which tiers.txt no longer has"
    cases = build_cases(work)
    # The deadline case's steps before its tiers, each a stub, are its set-up: they run alone,
    # before the other cases start theirs, and the rest start once its ctest has begun.
    deadline = cases["deadline"]
    deadline.start(bin_folder)
    processes.wait_until(lambda: deadline.ran() or not deadline.child.running, DEADLINE_LIMIT)
    for case in cases.values():
        if case is not deadline:
            case.start(bin_folder)
    finished = {name: case.finish() for name, case in cases.items()}
    if deadline_reached_in_set_up(finished["deadline"]):
        limit = DEADLINE_AGAIN * DEADLINE_LIMIT
        said = (f"deadline: scripts/test's working time of the {DEADLINE_LIMIT} s it was given was over before "
                f"ctest reported its first test; the case runs once more with {limit} s")
        common.note(said)
        records.record("retry", said)
        again = deadline_case(work, "deadline-again", limit)
        again.start(bin_folder)
        finished["deadline"] = again.finish()
    return finished


def test_all_pass(runs):
    case = runs["pass"]
    missing = [name for _, name in TIERS
               if not re.search(rf"^  PASS  {re.escape(name)} +[0-9]+ s  \(", case.output, re.M)]
    assert case.status == 0 and not missing and case.said(f"tiers: {COUNT} passed, 0 failed") \
        and case.said("All test tiers passed."), \
        f"all pass: exit code {case.status}, tiers without their PASS line and time: {missing or 'none'}; {case.tail(4)}"
    assert case.said("passed after a second start: 0\n"), f"all pass: no 'passed after a second start: 0': {case.tail()}"
    assert not pathlib.Path(f"{case.base}.apt").exists(), "all packages present, yet apt-get was called"


def test_a_tier_runs_from_its_first_start_to_its_last_end(runs):
    row = runs["pass"].tier_line("PASS", "e2e")
    # e2e.one took 10 s, and e2e.two, of 1 s, ended 2 s after it and whatever a busy machine
    # adds: 12 s and more. The first end to the last (2 s), the longest test (10 s) and the sum
    # of their times (11 s) all give less.
    took = re.search(r" ([0-9]+) s  \(2 tests\)$", row or "")
    assert took is not None and 12 <= int(took.group(1)) <= 60, \
        f"the e2e tier runs from e2e.one's start, 10 s before its end, to e2e.two's end 2 s later, but its line is '{row}'"


@pytest.mark.parametrize("step", ["install tools", "build Windows", "the tiers, side by side"])
def test_each_step_has_its_time(runs, step):
    assert re.search(rf"^  {re.escape(step)} +[0-9]+ s$", runs["pass"].output, re.M), \
        f"all pass: the summary gives no time of '{step}'"


def test_ctest_leaves_its_junit_report_in_the_build_folder(runs):
    case = runs["pass"]
    asked = pathlib.Path(f"{case.base}.runs").read_text(encoding="utf-8")
    assert f"--output-junit {case.build / 'tests.junit.xml'}" in asked, f"ctest was run as: {asked}"


def test_the_pytest_files_junit_reports_are_named_and_a_missing_one_fails_the_run(runs):
    passed, missing = runs["pass"], runs["no-junit"]
    where = f"JUnit reports of the pytest files: {passed.base}.junit\n"
    assert passed.said(where) and passed.status == 0, \
        f"pass: exit code {passed.status}, expected 0 with '{where.strip()}': {passed.tail(4)}"
    failed = f"FAILED: the pytest files of {PYTEST_TEST} left no JUnit report"
    assert missing.status == 1 and missing.said(f"; none from {PYTEST_TEST}\n") and missing.said(failed) \
        and missing.said(f"tiers: {COUNT} passed, 0 failed"), \
        f"no-junit: every tier passed and {PYTEST_TEST} left no report of this run (only an earlier run's): exit " \
        f"code {missing.status}, expected 1 with '{failed}': {missing.tail(4)}"


@pytest.mark.parametrize("name, tier, detail", [
    ("fail", "e2e", "failed: e2e.two"),
    ("unended", "lint", "failed: t.lint (of which not run to the end: 1)"),
])
def test_a_failed_tier(runs, name, tier, detail):
    case = runs[name]
    line = case.tier_line("FAIL", tier)
    assert case.status != 0 and line and detail in line and case.said(f"tiers: {COUNT - 1} passed, 1 failed"), \
        f"{name}: exit code {case.status}, the line of {tier} '{line}' (expected '{detail}'); {case.tail(3)}"


def test_a_failing_ctest_fails_the_run_even_when_every_tier_passed(runs):
    case = runs["ctest-failed"]
    assert case.status == 1 and case.said(f"tiers: {COUNT} passed, 0 failed") \
        and case.said("FAILED: ctest exited with code 8") and not case.said("All test tiers passed."), \
        f"ctest-failed: ctest ended with 8 and scripts/test with {case.status}: {case.tail(3)}"


def test_ctest_at_the_deadline_is_ended_and_the_run_fails(runs):
    case = runs["deadline"]
    setup = case.tier_line("PASS", "setup")
    unended = case.tier_line("FAIL", "lint")
    assert case.status == 1 and case.said("FAILED: ctest was ended at the deadline") and setup \
        and unended and "(of which not run to the end: 1)" in unended, \
        f"deadline: exit code {case.status}, set-up '{setup}', clang-tidy '{unended}': {case.tail(4)}"


def test_only_the_outer_ctests_lines_count(runs):
    case = runs["nested"]
    verdicts = {
        "unit": ("FAIL", "failed: t.unit,"),
        "lint": ("FAIL", "failed: t.lint (of which not run to the end: 1)"),
        "scripts.bench-figures": ("FAIL", "failed: t.scripts.bench-figures (of which not run to the end: 1)"),
        "fuzz": ("PASS", "(1 test)"),
    }
    wrong = []
    for tier, (verdict, detail) in verdicts.items():
        line = case.tier_line(verdict, tier)
        if not line or detail not in line:
            wrong.append(f"{tier}: expected {verdict} with '{detail}', the summary says "
                         f"'{case.tier_line('PASS', tier) or case.tier_line('FAIL', tier)}'")
    assert case.status != 0 and not wrong and case.said(f"tiers: {COUNT - 3} passed, 3 failed"), \
        f"a nested ctest's lines were read as the outer run's: {wrong}; exit code {case.status}; {case.tail(4)}"


@pytest.mark.parametrize("tier, out_of_time", [("win", 1), ("e2e", 1), ("exe", 0), ("scripts.summary", 1)])
def test_a_failed_tier_says_how_many_ran_out_of_time(runs, tier, out_of_time):
    case = runs["timeouts"]
    line = case.tier_line("FAIL", tier)
    assert case.status != 0 and line and line.endswith(f", out of time: {out_of_time})"), \
        f"timeouts: the line of {tier} is '{line}', expected 'out of time: {out_of_time}'; {case.tail(3)}"


def test_a_pytest_test_ended_at_its_time_out_is_not_named_for_its_missing_report(runs):
    case = runs["timeouts"]
    assert case.status == 1 and case.said("FAILED: ctest exited with code 8") and not case.said("; none from ") \
        and not case.said("left no JUnit report"), \
        f"timeouts: {PYTEST_TEST} was ended at its TIMEOUT, so it could write no JUnit report, yet: {case.tail(4)}"


def test_a_pass_after_a_second_start_is_counted_and_named(runs):
    case = runs["retry"]
    lines = [line for line in case.output.splitlines() if line.startswith("passed after a second start:")]
    assert lines == ["passed after a second start: 1 (t.win)"], \
        f"retry: t.win passed after a second start, e2e.two failed after one, t.unit's record is an " \
        f"earlier run's; the summary says {lines}"


@pytest.mark.parametrize("name, message", [
    ("no-fuzz", f"no tests of the tier '{NAME_OF.get('fuzz')}' were found: none carries the label 'fuzz'"),
    ("stray", "test stray.test carries the labels ['nightly']"),
    ("twice", "test t.lint carries the labels ['lint', 'fuzz']"),
    ("no-timeout", f"test t.lint has TIMEOUT none and OSVER_TIME_LIMIT {LIMIT}: both must be set, to the same figure"),
    ("no-deadline", f"test t.lint has TIMEOUT {LIMIT}.0 and OSVER_TIME_LIMIT none: both must be set, to the same figure"),
    ("limits-apart", f"test t.lint has TIMEOUT {LIMIT}.0 and OSVER_TIME_LIMIT 300: both must be set, to the same figure"),
    ("timeout-past-limit",
     f"test t.lint has TIMEOUT 300.0 and OSVER_TIME_LIMIT {LIMIT}: both must be set, to the same figure"),
    ("limit-too-low", f"test t.lint has the time limit {TOO_LOW} s, which leaves it no working time: its deadline "
                      f"keeps {processes.CLEANUP_SHARE} s for the clean-up and {processes.DEADLINE_MARGIN} s for "
                      f"ctest, so every wait would be 1 s; give it more than {TOO_LOW} s"),
])
def test_a_listing_not_as_the_tiers_name_it_stops_before_any_test(runs, name, message):
    case = runs[name]
    assert case.status == 1 and case.said(f"error: {message}") and not case.ran(), \
        f"{name}: exit code {case.status}, expected 1 with '{message}' and no run " \
        f"({'run' if case.ran() else 'not run'}): {case.tail(3)}"


def test_output_held_open_after_ctest_is_read_no_longer_than_its_bound(runs):
    case = runs["held-open"]
    note = f"note: ctest's output was still held open {test_script.OUTPUT_DRAIN_BOUND} s after its end"
    assert not case.overran and case.said(note), \
        f"held-open: a child of ctest held its output {HELD_OPEN} s; scripts/test " \
        f"{'still ran' if case.overran else 'ended'} {case.seconds:.0f} s after ctest's end (bound " \
        f"{test_script.OUTPUT_DRAIN_BOUND} s and {DRAIN_MARGIN} s), {'with' if case.said(note) else 'without'} '{note}': " \
        f"{case.tail(4)}"
    assert case.status == 0 and case.said(f"tiers: {COUNT} passed, 0 failed"), \
        f"held-open: what came before the bound is not summed up: exit code {case.status}; {case.tail(4)}"
