#!/usr/bin/env python3
"""Runs a GoogleTest program under Wine answering as Windows version VERSION, in a prefix of
that version's own (or named $OSVER_WINE_RUN_PREFIX, for a caller's own), with a virtual
display when there is none; passes on the exit code Windows gave it.
  wine_run.py VERSION PROGRAM [ARGS...]
Exit code 0 counts only with GoogleTest's report written at the end of the run, and a test
run for each pattern of its filter (every test, without one): code under test that ends the
process early (ExitProcess(0), say) would otherwise pass every test it skipped. A failed
run, like any other, leaves none of its Wine session or display behind."""

import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))

from harness import common, display, processes, wine  # noqa: E402  (after the path it needs)

import gtest_report  # noqa: E402

# A whole test program's run: the Windows tests take seconds.
PROGRAM_BOUND = 120


def body(argv):
    if len(argv) < 2:
        common.fail("usage: wine_run.py VERSION PROGRAM [ARGS...]")
    version, program, args = argv[0], argv[1], argv[2:]
    wine.require_wine()
    problems = common.Problems()
    # The display first: what starts once WINEPREFIX is set counts as the prefix's session.
    display.ensure_display()
    prefix = wine.use_prefix(version, os.environ.get("OSVER_WINE_RUN_PREFIX") or version)
    report = processes.temporary_folder() / "report.xml"

    name = os.path.basename(program)
    run = wine.run(name, program, [*args, f"--gtest_output=xml:{wine.windows_path(report)}"], bound=PROGRAM_BOUND)
    # What the program printed, of the start that counts; Wine's notes went to stderr.
    sys.stdout.write(run.output)
    sys.stdout.flush()
    if not run.ok:
        problems.add(run.said)
    elif not gtest_report.written(report):
        problems.add(f"{program} ended with code 0 before GoogleTest wrote its report: "
                     "something ended the process early")
    else:
        gtest_report.covers(report, args, program, problems)
    if not wine.end_session(prefix):
        problems.add(f"the Wine session of {prefix} had to be ended")
    return 1 if problems else 0


if __name__ == "__main__":
    processes.main(body)
