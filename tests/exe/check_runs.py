"""Runs of check_exe.py side by side, for the pytest files that judge its rules: each run
made before, started as a child of the harness's session, as many at a time as this process
may use processors, each within its bound cut to the deadline. What each printed is kept
for the test that judges it; a run that did not end in time, or was never started because
the deadline came first, says so."""

import os
import pathlib
import sys
import time

from harness import processes, records

HERE = pathlib.Path(__file__).resolve().parent
CHECK_EXE = HERE / "check_exe.py"
# One run of check_exe.py reads the image and lists the program's code with nm, and the
# import lookup compiles the SDK's headers twice: seconds, or a minute on a busy machine.
CHECK_BOUND = 600


class Run:
    """One run of check_exe.py with `arguments`, and what came of it."""

    def __init__(self, key, arguments, env=None, bound=CHECK_BOUND):
        self.key = key
        self.argv = [sys.executable, str(CHECK_EXE), *map(str, arguments)]
        self.env = env or {}
        self.bound = bound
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
    folder = pathlib.Path(folder)
    workers = max(1, len(os.sched_getaffinity(0)))
    waiting, running = list(enumerate(runs)), []
    while waiting or running:
        while waiting and len(running) < workers and not processes.deadline.passed():
            index, run = waiting.pop(0)
            out, err = folder / f"{index}.out", folder / f"{index}.err"
            child = processes.start(run.argv, stdout=out, stderr=err, env=run.env, name=f"check_exe.py ({run.key})")
            # Its bound, cut to the time left when it starts.
            running.append((run, child, time.monotonic(), time.monotonic() + processes.deadline.bounded(run.bound),
                            out, err))
        if waiting and not running:
            break
        for entry in list(running):
            run, child, started, until, out, err = entry
            if child.running and time.monotonic() < until:
                continue
            if child.running:
                child.end()
                run.problem = f"check_exe.py still ran after {time.monotonic() - started:.0f} s; it was ended"
                records.record("timeout", f"{run.key}: {run.problem}")
            run.seconds = time.monotonic() - started
            run.status = child.status
            child.forget()
            run.stdout = out.read_text(errors="replace")
            run.stderr = err.read_text(errors="replace")
            running.remove(entry)
        time.sleep(processes.POLL)
    for _, run in waiting:
        run.problem = "not run: the deadline came before its turn"
    return runs

