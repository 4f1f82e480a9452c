"""Cases that a check runs side by side and judges once they have ended: each one's exit, the
lines its output must have or must not have, checks of its own, the records its runs made
against those it made on purpose, its time against its limit, and that nothing of its Wine
prefix is left. A check of many cases makes each case a test of its own over its one table
(pytest's parametrize), so that no case can go without a verdict.

    run_cases(table, folder)     every case started at once, then watched until each has ended
    judge(case)                  what is wrong with one (nothing: it passed)
"""

import pathlib
import re
import shutil
import time

from . import common, processes, records, wine

# What Wine itself prints when it could not start a process at all, as it can on a busy
# machine: its loader's message, the one of the start that hands the program to cmd, cmd's
# own when it could not start the program, and the error a Windows program (the bench's
# poller) is given then.
WINE_START_FAILURES = (wine.START_FAILURE, "ShellExecuteEx failed", wine.CMD_START_FAILURE, "(error 1359)")
# How wine.start tells a launcher that ended before cmd ran the batch file: a note when it is
# started once more, and what the run says when that second start failed too.
FAILED_START_NOTE = re.compile(r"^note: Wine ended with status \S+ before cmd ran the batch file", re.MULTILINE)
FAILED_AGAIN = "never started: Wine ended with status"


class Case:
    """One process of a check and what it must show.

    `lines` must be in what it printed on either stream; `in_output` and `not_in_output` in
    its standard output alone (what a caller of a driver reads), kept apart from its errors
    when it is started with a file for them (run_cases does). `checks` are its own: each takes the case and gives what is wrong
    (an iterable of texts, or None). `intended` counts the records its runs make on purpose
    (kind: how many, such as {"retry": 1}, or {} for none): its runs' records are then kept
    apart and judged, every record beyond those fails the case, and so does one fewer. Without
    it (None) the case's records are the check's own, as any run's are.

    `wine_retry` is for a case that runs the real Wine: under load Wine can fail to start a
    process by itself, before anything of it ran, and the harness then starts it once more
    and records the retry. Such a retry is the machine's, not the case's: one of them, and
    only one, passes the case when what it left (the record, the output, `wine_logs`) shows
    Wine's own message of that failure; it goes on to the test's records, and so to the
    summary. A retry after a start that ran shows no such message and still fails the case.
    A case of a stand-in Wine (one that fails on purpose) leaves it False: its count is exact,
    as the stand-in's failure would otherwise pass for the machine's.

    `planned_failures` is for such a case whose stand-in fails that many starts on purpose and
    leaves the rest to the real Wine: when the real one fails one of those too, the case's own
    retry is spent already, so a case that was to pass and failed having seen more failed
    starts than planned runs once more, after the files of `reset` are removed, and a retry
    of the machine's is recorded (see watch). Once only: its second run is judged.

    `slow_set_up` is for a case whose limit is what it proves (a run that never ends is ended
    at its deadline), which its set-up (Wine starting its program) must fit in: given the
    ended case, it says why the set-up took the limit (a text, from what the run left), or
    None. Such a case runs once more, after `reset`, with `limit_again` (its OSVER_TIME_LIMIT
    too), and a retry is recorded; its second run is judged."""

    def __init__(self, name, argv, *, env=None, cwd=None, limit, expect="pass", lines=(), in_output=(),
                 not_in_output=(), checks=(), intended=None, wine_retry=False, wine_logs=(), prefix=None,
                 slug=None, planned_failures=None, reset=(), slow_set_up=None, limit_again=None):
        if expect not in ("pass", "fail"):
            raise ValueError(f"a case expects pass or fail, not {expect!r}")
        self.name = name
        self.slug = slug
        self.argv = [str(argument) for argument in argv]
        self.env = dict(env or {})
        self.cwd = cwd
        self.limit = limit
        self.expect = expect
        self.lines = tuple(lines)
        self.in_output = tuple(in_output)
        self.not_in_output = tuple(not_in_output)
        self.checks = tuple(checks)
        self.intended = None if intended is None else dict(intended)
        self.wine_retry = wine_retry
        self.wine_logs = tuple(wine_logs)
        self.prefix = prefix
        self.planned_failures = planned_failures
        self.reset = tuple(pathlib.Path(path) for path in reset)
        if (slow_set_up is None) != (limit_again is None):
            raise ValueError("a case with a slow set-up is given both the judge of it and its second limit")
        self.slow_set_up = slow_set_up
        self.limit_again = limit_again
        self.ran_again = False
        # What the check saw wrong while the case ran (a set-up step of its own that failed).
        self.said = []
        self.log = None
        self.errors = None
        self.records = None
        self.child = None
        self.started = None
        self.ended = None
        self.ran_out = False
        self.took = None

    def output(self):
        """Its standard output (with its errors, unless they were kept apart)."""
        return _text(self.log)

    def everything(self):
        return _text(self.log) + _text(self.errors)


def _text(path):
    if path is None:
        return ""
    try:
        return pathlib.Path(path).read_text(errors="replace")
    except OSError:
        return ""


def start_case(case, log, errors=None):
    """Starts `case` as a child of the clean-up, its standard output in `log` and its errors
    there too, or in `errors`. The records of a case that names those it intends are kept
    apart, beside `log`, so that what it makes on purpose is judged as its own and not counted
    as the check's."""
    case.log = pathlib.Path(log)
    case.errors = None if errors is None else pathlib.Path(errors)
    if case.intended is not None:
        case.records = case.log.parent / "records"
        case.env.update(OSVER_TEST_RECORDS=case.records, OSVER_TEST_NAME=case.log.name)
    case.started = time.monotonic()
    case.child = processes.start(case.argv, stdout=case.log,
                                 stderr=processes.subprocess.STDOUT if errors is None else case.errors,
                                 env=case.env, cwd=case.cwd, name=case.name)
    return case


def run_cases(cases, folder, *, after_start=None, on_poll=None, at_once=None):
    """Starts the cases of `cases`, each its streams apart in `folder`: all at once, or no more
    than `at_once` running at a time, the next started as one ends; calls `after_start(cases)`
    (a set-up step that needs them running) once the first are started, and watches them until
    each has ended or reached its limit (see watch). A case still waiting for its turn when the
    working time is over is never started. Returns `cases`; judge tells each verdict."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    waiting = list(enumerate(cases))
    most = len(cases) if at_once is None else max(1, at_once)

    def start_more():
        while waiting and sum(case.child is not None and case.ended is None for case in cases) < most \
                and not processes.deadline.passed():
            index, case = waiting.pop(0)
            stem = re.sub(r"[^A-Za-z0-9._-]", "_", case.slug or str(index))
            start_case(case, folder / f"{stem}.out", folder / f"{stem}.err")
        return bool(waiting)

    start_more()
    if after_start is not None:
        after_start(cases)
    watch(cases, on_poll, start_more)
    return cases


def watch(cases, on_poll=None, start_more=None):
    """Waits until every case has ended or reached its limit, noting when each end was first
    seen; a case at its limit is ended then, as one that ran out of time. `on_poll()` is
    called on each round, for what a check must see while the cases run; `start_more()`, which
    starts cases waiting for their turn, says whether any still wait."""
    while True:
        now = time.monotonic()
        if on_poll is not None:
            on_poll()
        over = []
        for case in cases:
            if case.child is None:
                continue
            if case.ended is None and case.child.poll() is not None:
                if not _start_again(case):
                    case.ended = now
            elif case.ended is None and now - case.started >= case.limit:
                over.append(case)
        for case in over:
            case.child.end()
            case.ran_out = True
            case.ended = time.monotonic()
        still_waiting = start_more() if start_more is not None else False
        running = any(case.child is not None and case.ended is None for case in cases)
        if (not running and not still_waiting) or processes.deadline.passed():
            return
        time.sleep(processes.POLL)


def _failed_starts(case):
    """The starts of the case's runs that Wine failed, as wine.start told them."""
    everything = case.everything()
    return len(FAILED_START_NOTE.findall(everything)) + (FAILED_AGAIN in everything)


def _machines_failure(case):
    """Why the ended `case` failed for the machine, not for itself (see Case's
    planned_failures and slow_set_up), as what its second run is noted with; or None."""
    if case.planned_failures is not None and case.expect == "pass" and case.child.status != 0:
        failed = _failed_starts(case)
        if failed > case.planned_failures:
            return (f"{case.name}: Wine failed {failed} starts of its runs, {case.planned_failures} of them on "
                    "purpose; the case runs once more")
    if case.slow_set_up is not None:
        why = case.slow_set_up(case)
        if why:
            case.limit = case.limit_again
            if "OSVER_TIME_LIMIT" in case.env:
                case.env["OSVER_TIME_LIMIT"] = case.limit
            return f"{case.name}: {why}; the case runs once more, with a time limit of {case.limit} s"
    return None


def _start_again(case):
    """Starts an ended `case` once more when its failure was the machine's, not the case's,
    its new run's streams and records beside the first's; whether it did."""
    if case.ran_again:
        return False
    said = _machines_failure(case)
    if said is None:
        return False
    case.ran_again = True
    common.note(said)
    records.record("retry", said)
    case.child.forget()
    for path in case.reset:
        if path.is_dir():
            shutil.rmtree(path)
        else:
            path.unlink(missing_ok=True)
    again = case.log.with_name(f"{case.log.stem}.again{case.log.suffix}")
    errors = None if case.errors is None else case.errors.with_name(f"{case.errors.stem}.again{case.errors.suffix}")
    start_case(case, again, errors)
    return True


def settle(case):
    """Waits for a started `case` within its limit (if watch did not see it end), ends it at
    its limit, and charges it its time: what judge, or a check that judges a case's output its
    own way, reads next."""
    if case.ended is None:
        if not case.child.wait(case.limit - (time.monotonic() - case.started)):
            case.child.end()
            case.ran_out = True
        case.ended = time.monotonic()
    # A case is charged the time until its end was first seen, not until its turn to be judged.
    case.took = case.ended - case.started
    case.child.forget()


def judge(case):
    """Waits for `case` within its limit (if watch did not see it end) and judges it; the
    problems found (none: it passed). Prints `ok: ...` or `FAIL: ...` with its output."""
    if case.child is None:
        print(f"FAIL: {case.name}: it was never started", flush=True)
        return ["it was never started"]
    settle(case)
    said = []
    for check in case.checks:
        said += list(check(case) or ())
    said += case.said
    status = case.child.status
    if case.ran_out:
        said.append(f"it still ran after its time limit of {case.limit} s; it was ended")
    elif case.expect == "pass" and status != 0:
        said.append(f"exit code {status}, expected 0")
    elif case.expect == "fail" and status == 0:
        said.append("exit code 0, expected a failure")
    everything = case.everything()
    for line in case.lines:
        if line not in everything:
            said.append(f"no line with '{line}'")
    if case.in_output or case.not_in_output:
        output = case.output()
        for line in case.in_output:
            if line not in output:
                said.append(f"its standard output, the program's output, has no line with '{line}'")
        for line in case.not_in_output:
            if line in output:
                said.append(f"its standard output, the program's output, has '{line}'")
    said += _judge_records(case, everything)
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
    for line in everything.splitlines():
        print(f"  | {line}")
    return said


def _judge_records(case, everything):
    """The records of the case's runs against those it intended; the machine's one retry (see
    Case) goes on to the test's own records."""
    if case.records is None:
        return []
    found = records.read(case.records, case.log.name)
    kinds = [kind for kind, _ in found]
    left = dict(case.intended)
    machines = case.wine_retry
    said = []
    for kind, text in found:
        if left.get(kind, 0) > 0:
            left[kind] -= 1
        elif kind == "retry" and machines and _shows_wine_start_failure(case, text, everything):
            machines = False
            records.record(kind, f"{case.name}: {text}")
        else:
            said.append(f"a {kind} it did not intend was recorded: {text}")
    for kind, missing in left.items():
        if missing == case.intended[kind]:
            said.append(f"no {kind} recorded for the run (records: {kinds})")
        elif missing:
            said.append(f"{case.intended[kind] - missing} {kind} recorded for the run, {case.intended[kind]} "
                        f"intended (records: {kinds})")
    return said


def _shows_wine_start_failure(case, text, everything):
    shown = text + everything + "".join(_text(path) for path in case.wine_logs)
    return any(message in shown for message in WINE_START_FAILURES)
