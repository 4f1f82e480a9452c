#!/usr/bin/env python3
"""One end-to-end case: starts osver.exe under Wine answering as PERSONALITY, has the window
inspector check the window and do ACTION, then checks the report, the two value lines and the
program's exit code.
  run_case.py PERSONALITY ACTION OSVER_EXE INSPECTOR_EXE
Cases of different personalities share nothing; cases of one personality share its prefix and
must not run at the same time.
"""
import difflib
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
from harness import common, display, processes, wine  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
EXPECTED_LINES = HERE / "expected-lines.tsv"
USAGE = "usage: run_case.py PERSONALITY ACTION OSVER_EXE INSPECTOR_EXE"

# What the inspector prints once the window has gone after a close request: the program has
# done its work and begun to end. The line said then is what shows it in this driver's output.
WINDOW_GONE = "action window gone after "


def window_gone_line(which):
    return f"the inspector saw the {which} window go"


def expected_lines(personality):
    """The two expected value lines, bracketed as the inspector prints them."""
    with open(EXPECTED_LINES, encoding="utf-8") as rows:
        for row in rows:
            fields = row.rstrip("\n").split("\t")
            if fields[0] == personality:
                if len(fields) != 3:
                    common.fail(f"the row of {personality} in {EXPECTED_LINES} has {len(fields)} fields, expected 3")
                return fields[1], fields[2]
    common.fail(f"no expected lines for {personality} in {EXPECTED_LINES}")


def font_of(line):
    # An empty label shows no glyphs, so its font cannot be seen.
    return "unseen" if line == "[]" else "DEFAULT_GUI_FONT"


def expected_report(version_line, capabilities_line):
    return [
        "window class=[WindowClass_0] title=[Windows version]",
        "window outer-top-left=100,200",
        "window client-size=450x60",
        "window visible=yes minimized=no maximized=no",
        "window caption=yes sysmenu=yes minimizebox=yes thickframe=no maximizebox=no",
        "window exstyle-besides-windowedge=0x00000000",
        "label 0 class=[Static] id=0 style=0x50020000 exstyle=0x00000000 rect=10,10,60,20",
        "label 0 text=[OS version : ]",
        "label 0 font=DEFAULT_GUI_FONT",
        "label 1 class=[Static] id=1 style=0x50020000 exstyle=0x00000000 rect=10,30,60,20",
        "label 1 text=[Capabilities : ]",
        "label 1 font=DEFAULT_GUI_FONT",
        "label 2 class=[Static] id=2 style=0x50020000 exstyle=0x00000000 rect=75,10,430,20",
        f"label 2 text={version_line}",
        f"label 2 font={font_of(version_line)}",
        "label 3 class=[Static] id=3 style=0x50020000 exstyle=0x00000000 rect=75,30,430,20",
        f"label 3 text={capabilities_line}",
        f"label 3 font={font_of(capabilities_line)}",
    ]


def inspect(inspector, action):
    """Runs the inspector on the window with ACTION; its run, and whether it saw the window go."""
    within = int(processes.deadline.bounded(wine.INSPECTOR_WITHIN))
    run = wine.run("inspector", inspector, ("--within", str(within), action), bound=wine.INSPECTOR_BOUND)
    return run, run.output.splitlines()


def saw_window_go(report, which):
    """Says so when the inspector reported the window gone after its close request."""
    for line in report:
        if line.startswith(WINDOW_GONE):
            common.step(f"{window_gone_line(which)} ({line[len('action '):]})")
            return True
    return False


def inspection_problems(report, inspector_run, expected, problems):
    """What is wrong with the inspector's REPORT against the EXPECTED window and label lines,
    and with its run, added to PROBLEMS; the differences of the lines are printed first."""
    actual = [line for line in report if line.startswith(("window ", "label "))]
    if actual != expected:
        for line in difflib.unified_diff(expected, actual, "expected", "actual", lineterm=""):
            print(line)
        problems.add("the window differs from the expected layout or lines (above: - expected, + actual)")
    if not inspector_run.ok:
        problems.add(f"the inspector failed: {inspector_run.said}")


def body(argv):
    if len(argv) != 4:
        common.fail(USAGE)
    personality, action, osver, inspector = argv
    version_line, capabilities_line = expected_lines(personality)
    wine.require_wine()
    if not os.path.isfile(osver):
        common.fail(f"no program at {osver}")
    if not os.path.isfile(inspector):
        common.fail(f"no inspector at {inspector}")

    problems = common.Problems()
    # A display of its own even when there is one: the inspector reads the labels' pixels, and
    # the windows of cases running side by side would cover each other at 100,200.
    display.start_display()
    prefix = wine.use_prefix(personality)

    common.step(f"osver.exe as {personality}, action {action} (DISPLAY={os.environ['DISPLAY']})")
    program = wine.start("osver.exe", osver)
    # A program Wine could not start has no window to wait for.
    if not program.started:
        common.fail(program.said)
    inspector_run, report = inspect(inspector, action)
    for line in report:
        print(line)
    saw_window_go(report, "osver.exe")

    inspection_problems(report, inspector_run, expected_report(version_line, capabilities_line), problems)
    # The inspector saw the window go and the process end; its launcher follows.
    if not wine.finish(program, wine.WINE_EXIT_BOUND):
        problems.add(f"{program.said}, expected exit code 0")

    # Nothing of the run may stay: the prefix's server ends once its last program has gone.
    if not wine.end_session(prefix):
        problems.add(f"the Wine session of {prefix} had to be ended after osver.exe had ended")

    problems.check(f"{personality}/{action}")
    common.step(f"passed: {personality}/{action}")


if __name__ == "__main__":
    # Line by line: the lines of this driver and those of the Wine programs it starts, which
    # share its output, stay in the order they were said.
    sys.stdout.reconfigure(line_buffering=True)
    processes.main(body)
