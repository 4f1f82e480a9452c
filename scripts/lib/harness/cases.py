"""Cases that a check runs side by side and judges once they have ended: each one's exit,
the lines its output must have, its time against its limit, and that nothing of its Wine
prefix is left. Every case gives its own verdict."""

import pathlib
import time

from . import common, processes


class Case:
    def __init__(self, name, argv, *, env=None, cwd=None, limit, expect="pass", lines=(), prefix=None):
        if expect not in ("pass", "fail"):
            raise ValueError(f"a case expects pass or fail, not {expect!r}")
        self.name = name
        self.argv = argv
        self.env = env
        self.cwd = cwd
        self.limit = limit
        self.expect = expect
        self.lines = tuple(lines)
        self.prefix = prefix
        self.log = None
        self.child = None
        self.started = None
        self.ended = None
        self.took = None


def start_case(case, log):
    """Starts `case` as a child of the clean-up, its output (stdout and stderr) in `log`."""
    case.log = pathlib.Path(log)
    case.started = time.monotonic()
    case.child = processes.start(case.argv, stdout=case.log, stderr=processes.subprocess.STDOUT, env=case.env,
                                 cwd=case.cwd, name=case.name)
    return case


def judge(case):
    """Waits for `case` within its limit and judges it; the problems found (none: it passed).
    Prints `ok: ...` or `FAIL: ...` with its output."""
    said = []
    if not case.child.wait(case.limit - (time.monotonic() - case.started)):
        case.child.end()
        said.append(f"it still ran after its time limit of {case.limit} s; it was ended")
    # A case is charged the time until its end was first seen, not until its turn to be judged.
    case.took = (case.ended or time.monotonic()) - case.started
    case.child.forget()
    status = case.child.status
    if case.expect == "pass" and status != 0:
        said.append(f"exit code {status}, expected 0")
    if case.expect == "fail" and status == 0:
        said.append("exit code 0, expected a failure")
    output = case.log.read_text(errors="replace")
    for line in case.lines:
        if line not in output:
            said.append(f"no line with '{line}'")
    if case.took > case.limit:
        said.append(f"it took {case.took:.0f} s; its time limit was {case.limit} s")
    if case.prefix is not None:
        left = processes.processes_with(f"WINEPREFIX={case.prefix}")
        if left:
            said.append(f"left running: {processes.describe(left)}")
    if not said:
        common.step(f"ok: {case.name}: exit code {status} in {case.took:.0f} s, nothing of its prefix left")
        return said
    print(f"FAIL: {case.name}: {'; '.join(said)}; its output:", flush=True)
    for line in output.splitlines():
        print(f"  | {line}")
    return said


def run_cases(cases, folder):
    """Runs `cases` side by side, each its output in `folder`, and judges each; the number
    that failed."""
    folder = pathlib.Path(folder)
    for index, case in enumerate(cases):
        start_case(case, folder / f"{index}.log")
    watch(cases)
    return sum(1 for case in cases if judge(case))


def watch(cases):
    """Waits until every case has ended or reached its limit, noting when each end was first
    seen."""
    while True:
        now = time.monotonic()
        waiting = False
        for case in cases:
            if case.ended is None and case.child.poll() is not None:
                case.ended = now
            if case.ended is None and now - case.started < case.limit:
                waiting = True
        if not waiting or processes.deadline.passed():
            return
        time.sleep(processes.POLL)
