#!/usr/bin/env python3
"""Installs what is missing, builds every target and runs every test tier: the scripts'
library, host unit tests (ASan+UBSan), lint, short fuzz runs, and the Windows tiers under
Wine (probes, executable checks, end-to-end window tests), side by side. The summary gives
each step's and each tier's time, how many tests of a failed tier ran out of time, the tests
that passed only after a second start, and ends with "tiers: N passed, N failed"; the exit
code is non-zero on any failure. ctest's JUnit report is left in build/tests.junit.xml, and
each pytest file's, one test a case, in build/windows/junit/<ctest test name>.xml.

    scripts/test
"""
import os
import pathlib
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[0]))

from harness import common, display, processes, wine  # noqa: E402  (after the path it needs)
import test_tiers  # noqa: E402

TIERS = common.ROOT / "scripts" / "lib" / "tiers.txt"
# What the reader of ctest's output still gets once ctest has ended: only what its tests
# left holding the pipe could keep it open longer.
OUTPUT_DRAIN_BOUND = 30


def run_tiers(argv, stamps_path):
    """Runs ctest with its output shown line by line and each line kept after the time it came,
    which gives each tier's time. Returns (exit status or None at the deadline, stamped lines)."""
    read_end, write_end = os.pipe()
    with os.fdopen(write_end, "wb") as writer:
        child = processes.start(argv, stdout=writer, stderr=subprocess.STDOUT, name="ctest")
    stamped = []

    def read():
        with os.fdopen(read_end, "rb") as reader, open(stamps_path, "w", encoding="utf-8") as stamps:
            for raw in reader:
                stamp = time.time()
                text = raw.decode("utf-8", "replace").rstrip("\r\n")
                sys.stdout.write(text + "\n")
                sys.stdout.flush()
                stamps.write(f"{stamp:.6f} {text}\n")
                stamps.flush()
                stamped.append((stamp, text))

    reader = threading.Thread(target=read, name="ctest output", daemon=True)
    reader.start()
    if not child.wait():
        common.note("ctest was still running at the deadline; it is ended")
        child.end()
        status = None
    else:
        status = child.status
    reader.join(processes.deadline.bounded(OUTPUT_DRAIN_BOUND))
    if reader.is_alive():
        common.note(f"ctest's output was still held open {OUTPUT_DRAIN_BOUND} s after its end; the summary "
                    f"reads what came until then")
    return status, list(stamped)


def body(argv):
    if argv:
        common.fail("usage: scripts/test (it takes no arguments)")
    os.chdir(common.ROOT)
    build = common.BUILD
    build.mkdir(parents=True, exist_ok=True)

    # The processors this run may use (nproc), not all the machine has.
    jobs = len(os.sched_getaffinity(0)) or 2
    # Half as many tests again as processors: most of a Windows test's time is spent waiting on
    # Wine or a window, and the builds inside the other tests leave gaps between them. Twice as
    # many ends a quiet run sooner, but four runs at once then crowd a program's start past the
    # window's bound.
    test_jobs = jobs + (jobs + 1) // 2
    step_times = []

    def timed_step(name, action):
        started = time.monotonic()
        common.run_step(name, action)
        step_times.append((name, time.monotonic() - started))

    def ensure_packages():
        common.ensure_packages()
        return True

    def prepare_wine():
        wine.base_prefix()
        return True

    timed_step("install tools", ensure_packages)
    timed_step("configure host build",
               lambda: common.logged(build / "host-configure.log", ["cmake", "--preset", "host"]) == 0)
    timed_step("build host",
               lambda: processes.run(["cmake", "--build", "--preset", "host", "-j", str(jobs)]).status == 0)
    timed_step("configure Windows build",
               lambda: common.logged(build / "windows-configure.log",
                                     ["cmake", "--preset", "windows", "-DOSVER_BUILD_TESTS=ON"]) == 0)
    timed_step("build Windows",
               lambda: processes.run(["cmake", "--build", "--preset", "windows", "-j", str(jobs)]).status == 0)

    display.ensure_display()
    timed_step("prepare Wine", prepare_wine)

    # Every tier is a set of ctest tests of the Windows build, one label each (scripts/lib/
    # tiers.txt): one ctest schedules them all at once, within what each may share (their
    # RESOURCE_LOCKs: a Wine prefix, a build folder) and what each needs first (FIXTURES,
    # DEPENDS), each bounded by its TIMEOUT and by the same figure as its own deadline. A tier
    # without tests, a test of no tier or a test without both bounds stops the run here.
    listing = build / "tests.json"
    stamps = build / "tests.times"
    junit = build / "tests.junit.xml"
    common.step("list the tests of every tier")
    if processes.run(["ctest", "--preset", "windows", "--show-only=json-v1"], stdout=listing).status != 0:
        common.fail("step failed: ctest could not list the tests")
    try:
        tiers = test_tiers.read_tiers(TIERS)
        tests = test_tiers.read_listing(listing)
    except test_tiers.ListingError as error:
        common.fail(str(error))
    problems = test_tiers.check(tiers, tests)
    for problem in problems:
        print(f"error: {problem}", file=sys.stderr, flush=True)
    if problems:
        common.fail(f"the tiers' tests are not as {TIERS} names them (see above)")
    # The summary counts the second starts and the runs ended at their bound of this run only,
    # and finds this run's JUnit reports.
    test_tiers.empty_records(tests)
    test_tiers.empty_junit_reports(tests)

    common.step(f"every tier, {test_jobs} tests at a time")
    started = time.monotonic()
    status, lines = run_tiers(["ctest", "--preset", "windows", "-j", str(test_jobs), "--no-tests=error",
                               "--output-junit", str(junit)], stamps)
    tiers_time = time.monotonic() - started

    print("\nSummary")
    for name, seconds in step_times:
        print(f"  {name:<68} {seconds:6.0f} s")
    print(f"  {'the tiers, side by side':<68} {tiers_time:6.0f} s")
    failed = test_tiers.summary(tiers, tests, lines)
    unreported = test_tiers.missing_junit_reports(tests, lines)
    sys.stdout.flush()
    if status is None:
        print("FAILED: ctest was ended at the deadline; a tier was not run to its end")
        return 1
    if unreported:
        print(f"FAILED: the pytest files of {' '.join(unreported)} left no JUnit report")
        return 1
    if failed or status != 0:
        print(f"FAILED: ctest exited with code {status}; a tier failed or was not run to its end")
        return 1
    print("All test tiers passed.")
    return 0


if __name__ == "__main__":
    processes.main(body)
