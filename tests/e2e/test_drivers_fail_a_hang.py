"""Each end-to-end driver fails a program that ends itself with code 0 and then never leaves, by
the deadline it is given, and leaves nothing of its run: the case driver, the run without a
display and the registry comparison, side by side, each given the program built with a library
whose detach hangs. Each must show that the program had done its work and begun to end (the
inspector saw its window go; without a display, its trace shows ExitProcess(0)) and then fail
it for still running.

The programs come from the environment: OSVER_HANGING_EXE, OSVER_REFERENCE_EXE and
OSVER_INSPECTOR_EXE. The drivers work to this run's one deadline (ctest's time limit), which
they inherit, narrowed to a working time of their own.
"""
import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import cases, processes, wine  # noqa: E402

import run_case  # noqa: E402

PROGRAMS = ("OSVER_HANGING_EXE", "OSVER_REFERENCE_EXE", "OSVER_INSPECTOR_EXE")
# Each driver's working time: enough for its prefix, its window and the inspector on a busy
# machine. What fails the run that never ends is the drivers' bound on a program's exit
# (wine.WINE_EXIT_BOUND), which this leaves room for. A time limit of a child can only narrow
# the deadline it inherits, never widen it.
DRIVER_WORK = 90
# A driver's deadline counts from its process's start, and it ends by then with its clean-up
# over: this is for what comes after that on a busy machine, where the registry comparison's
# clean-up of its two Wine sessions, each step past the deadline still given its 1 s, and its
# interpreter's exit ended more than 15 s after its deadline.
DRIVER_EXIT = 40


def drivers(hanging, reference, inspector):
    """name: (the driver and its arguments, the lines its failure must have in this order, the
    prefixes of which nothing may be left)."""
    prefixes = wine.prefixes()
    return {
        "run_case": (["run_case.py", "win2008", "sc-close", hanging, inspector],
                     (run_case.window_gone_line("osver.exe"), "osver.exe still ran after"),
                     (prefixes / "win2008",)),
        # Without a display the program ends at once, so its trace shows it returned 0 before it hung.
        "run_without_display": (["run_without_display.py", hanging],
                                ("ExitProcess(00000000)", f"{pathlib.Path(hanging).name} still ran after"),
                                (prefixes / "no-display",)),
        "run_registry_compare": (["run_registry_compare.py", "default", hanging, reference, inspector],
                                 (run_case.window_gone_line("osver"), "osver still ran after"),
                                 (prefixes / "registry-osver-default", prefixes / "registry-reference-default")),
    }


@pytest.fixture(scope="module")
def started():
    """All drivers at once: they share nothing."""
    missing = [name for name in PROGRAMS if not os.path.isfile(os.environ.get(name, ""))]
    if missing:
        pytest.fail(f"no program named by {', '.join(missing)}: the drivers cannot be given the hanging program")
    limit = processes.deadline.left()
    if limit is None:
        pytest.fail("no deadline (OSVER_TIME_LIMIT or OSVER_DEADLINE): the drivers' limit comes from it")
    # The driver's own clean-up keeps its share, and the test runner its margin.
    driver_limit = DRIVER_WORK + processes.CLEANUP_SHARE + processes.DEADLINE_MARGIN
    limit = min(int(limit), driver_limit)
    folder = processes.temporary_folder()
    table = drivers(*(os.environ[name] for name in PROGRAMS))
    running = {}
    for index, (name, (command, lines, prefixes)) in enumerate(table.items()):
        case = cases.Case(f"{command[0]}, given a program that returned and never ended",
                          [sys.executable, HERE / command[0], *command[1:]], limit=limit + DRIVER_EXIT,
                          expect="fail",
                          env={"OSVER_TIME_LIMIT": driver_limit},
                          lines=lines, prefix=prefixes[0])
        running[name] = (cases.start_case(case, folder / f"{index}.log"), prefixes[1:])
    return running


def out_of_order(output, lines):
    """What of `lines`, each present, does not come after the one before it."""
    said, position = [], 0
    for earlier, line in zip(("",) + lines, lines):
        found = output.find(line, position)
        if found < 0 and line in output:
            said.append(f"no line with '{line}' after the line with '{earlier}'")
        position = max(found, position)
    return said


@pytest.mark.parametrize("name", ["run_case", "run_without_display", "run_registry_compare"])
def test_driver_fails_a_program_that_returned_and_never_ended(started, name):
    case, other_prefixes = started[name]
    # Each is charged the time until its own end, whichever is judged first.
    cases.watch([each for each, _ in started.values()])
    said = cases.judge(case)
    said += out_of_order(case.log.read_text(errors="replace"), case.lines)
    for prefix in other_prefixes:
        left = processes.processes_with(f"WINEPREFIX={prefix}")
        if left:
            said.append(f"left running in {prefix}: {processes.describe(left)}")
    assert not said, f"{case.name} did not fail a program that never ended: {'; '.join(said)}"
