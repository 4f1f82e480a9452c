"""Runs of check_exe.py side by side, for the pytest files that judge its rules: each run
made before, started by the harness's one case runner, as many at a time as this process may
use processors, each within its bound. What each printed is kept for the test that judges
it; a run that did not end in time, or was never started because the deadline came first,
says so."""

import os
import pathlib
import sys

from harness import cases, records

HERE = pathlib.Path(__file__).resolve().parent
CHECK_EXE = HERE / "check_exe.py"
# One run of check_exe.py reads the image and lists the program's code with nm, and the
# import lookup compiles the SDK's headers twice: seconds, or a minute on a busy machine.
CHECK_BOUND = 600


class Run:
    """One run of check_exe.py with `arguments`, and what came of it."""

    def __init__(self, key, arguments, env=None, bound=CHECK_BOUND):
        self.key = key
        # Judged by the test that reads it, not by what the case runner expects of it.
        self.case = cases.Case(f"check_exe.py ({key})", [sys.executable, str(CHECK_EXE), *map(str, arguments)],
                               env=env, limit=bound)
        self.status = None
        self.stdout = self.stderr = ""
        self.seconds = None
        # Why the run has no verdict: it was not started, or it was ended at its bound.
        self.problem = None

    def unjudged(self):
        """Why there is nothing to judge of the run, or None when it ran to its end."""
        if self.problem:
            return self.problem
        if self.seconds is None:
            return "check_exe.py was never run for it"
        return None


def run_side_by_side(runs, folder):
    """Runs each of `runs` (Run) with its output in `folder`; returns them once all have ended."""
    cases.run_cases([run.case for run in runs], folder, at_once=max(1, len(os.sched_getaffinity(0))))
    for run in runs:
        case = run.case
        if case.child is None:
            run.problem = "not run: the deadline came before its turn"
            continue
        cases.settle(case)
        if case.ran_out:
            run.problem = f"check_exe.py still ran after {case.took:.0f} s; it was ended"
            records.record("timeout", f"{run.key}: {run.problem}")
        run.seconds = case.took
        run.status = case.child.status
        run.stdout = case.output()
        run.stderr = pathlib.Path(case.errors).read_text(errors="replace")
    return runs
