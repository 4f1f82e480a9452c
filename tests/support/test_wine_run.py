"""wine_run.py, and the one way to run a Windows program under it (harness.wine), as the
Windows tests rely on them, with a stand-in for a test program: session_fixture.exe, which
$OSVER_SESSION_FIXTURE names. Every case starts at once, side by side, each in a prefix of
its own under the build folder, and each test judges one. Each way a run can end has its case:
- ended with its own code, its exit lagging: strace holds back the exit of one process, and
  of no other, for a while. The launcher's: Wine's server then kills it after its end (137).
  The program's own: the server kills the program, and cmd, its parent, still has the code
  Windows gave. Either way that code decides;
- still running at its bound: a program that wrote its report, returned its code and then
  never left fails for still running, within the time limit its caller gave it;
- never started: no program there, an argument or a temporary folder cmd cannot be given, or
  a Wine that cannot start a process (once, as it can fail on a busy machine: the run is
  started again, and nothing the failed start printed is in the program's output; and
  always: it fails);
- a session the program leaves running is ended, the run fails, no process of it is left;
- a filter that matches no test, a run of no test at all, and a report not written or cut
  short each fail the run although the program passed;
- a prefix's preparation with reg's exit lagging succeeds on the value its server saved; with
  reg ended by a crash (SIGABRT, SIGSEGV) it fails, although the value was saved;
- two runs in one session that both never leave: the first at its bound does not end the
  session under the second, which is then still judged as still running.
"""

import os
import pathlib
import re
import shlex
import shutil
import sys
import time

import pytest

from harness import common, display, processes, records, wine

import gtest_report
import wine_run

HERE = pathlib.Path(__file__).resolve().parent

# Wine's server kills an ended process whose exit lags by about half a second; the lag is
# held well past that.
LAG_S = 2
# The hanging program's run is given this time limit: its own bound is cut to it, and the
# clean-up gets its share.
HANG_LIMIT = processes.CLEANUP_SHARE + 30
# A run that ends by itself: the clean-up's share, the prefix's preparation (a reg add and
# the session's end), the program's bound in wine_run.py, and the lag at each exit held back.
RUN_LIMIT = (processes.CLEANUP_SHARE + wine.WINE_COMMAND_BOUND + wine.WINE_EXIT_BOUND + wine_run.PROGRAM_BOUND
             + 2 * LAG_S)
# Two runs in one session: the prefix, the first's bound of 15 s and the second's of 1 s.
SHARED_LIMIT = processes.CLEANUP_SHARE + wine.WINE_COMMAND_BOUND + wine.WINE_EXIT_BOUND + 30
# What follows the program's end when it left a process running: the session's wait to end
# by itself and its kill, and the display's stop.
AFTER_BOUND = wine.WINE_EXIT_BOUND + 2 * wine.WINE_KILL_BOUND + display.DISPLAY_STOP_BOUND

# What the failing Wine prints on the start that fails, on the standard output a program's
# output would take.
FAILED_START_SAYS = "output of a start that failed (made up by the check)"
REPORT_WRITTEN = "session_fixture: the report is written; exit code 0"
VERSION_KEY = "Software\\\\Wine"


class Case:
    """One process of the check and what it must show; `checks` judge what is its own."""

    def __init__(self, slug, name, argv, *, limit, expect, prefix, env=None, lines=(), in_output=(),
                 not_in_output=(), checks=(), intended=None, hold=None, done=None):
        self.slug = slug
        self.name = name
        self.argv = [str(argument) for argument in argv]
        self.limit = limit
        self.expect = expect
        self.prefix = prefix
        self.env = dict(env or {})
        # In what it printed, on either stream.
        self.lines = tuple(lines)
        # In, or not in, its standard output: the program's output as a caller of wine_run.py reads it.
        self.in_output = tuple(in_output)
        self.not_in_output = tuple(not_in_output)
        self.checks = tuple(checks)
        # The records its runs make on purpose (kind: how many): a second start, a run at its bound.
        self.intended = dict(intended or {})
        # The file the program waits for before it does anything (--hold-until), and the one it
        # makes as its last step (OSVER_FIXTURE_DONE).
        self.hold = hold
        self.done = done
        if done is not None:
            self.env["OSVER_FIXTURE_DONE"] = wine.windows_path(done)
        self.strace = None
        # Seen while the cases run: the process held, and, for the program that leaves a
        # process running, when it got to its end and what it left then.
        self.holding = None
        self.program_ended = None
        self.lingering = []
        self.child = None
        self.started = None
        self.took = None
        self.ran_out = False
        self.out = None
        self.err = None
        self.said = []

    def output(self):
        return _text(self.out)

    def everything(self):
        return _text(self.out) + _text(self.err)


def _text(path):
    try:
        return pathlib.Path(path).read_text(errors="replace")
    except OSError:
        return ""


def _traced(pid):
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False
    found = re.search(r"^TracerPid:\s*(\d+)", status, re.MULTILINE)
    return found is not None and found.group(1) != "0"


def _write_script(path, text):
    path.write_text(text)
    path.chmod(0o755)
    return path


# --- The checks a case has beyond its exit, its lines and its prefix ---

def _program_lag(case, code):
    """The program's own exit was held back and Wine's server killed it after its end: strace
    saw the exit with its code and then the kill."""
    strace = case.strace
    if strace is None:
        if not case.said:
            case.said.append("the program's exit was never held")
        return
    if not strace.child.wait(wine.WINE_KILL_BOUND):
        strace.child.end()
        case.said.append(f"strace still held the program {wine.WINE_KILL_BOUND} s after the run")
    log = _text(strace.log)
    pid = strace.pid
    if not re.search(rf"^{pid}\s+exit_group\({code}\)", log, re.MULTILINE):
        case.said.append(f"strace saw no exit_group({code}) of the program (process {pid}): its log:\n{log}")
    elif not re.search(rf"^{pid}\s+\+\+\+ killed by SIGKILL \+\+\+", log, re.MULTILINE):
        case.said.append(f"the program's exit did not lag: Wine's server did not kill it after its end "
                         f"(process {pid}); strace's log:\n{log}")


def _got_to_its_end(case):
    if not case.done.exists():
        case.said.append("the program did not get to its end (no file at OSVER_FIXTURE_DONE): "
                         "the case does not show a program that returned and then never left")


def _recorded(kind):
    def check(case):
        kinds = [found for found, _ in records.read(case.records, case.slug)]
        if kind not in kinds:
            case.said.append(f"no {kind} recorded for the run (records: {kinds})")
    return check


def _failed_start_in_note(case):
    if FAILED_START_SAYS not in _text(case.err):
        case.said.append("the note of the second start does not show what the failed start printed")


def _preparation_lagged(case):
    log = wine.prefixes() / f"{case.prefix.name}.log"
    if "reg add was killed after its end" not in _text(log):
        case.said.append(f"reg was not killed after its end in the preparation: the lag did not work (log {log})")


def _value_saved_anyway(version):
    def check(case):
        if not wine.value_saved(case.prefix, VERSION_KEY, f'"Version"="{version}"'):
            case.said.append(f"the crashing reg add left no Version value in {case.prefix}/user.reg: the case "
                             f"does not show that a crash is not settled by the saved registry")
    return check


# --- The cases ---

def _table(work, fixture, real_wine, strace):
    relative = f"./{fixture.name}"
    prefixes = wine.prefixes()
    lagging = _write_script(work / "lagging-wine", (
        "#!/bin/bash\n"
        "# Wine with the exit of the process it starts (the launcher, cmd or reg) held back; the\n"
        "# processes that process starts in turn, Wine's server and its services, keep their pace.\n"
        f"exec {shlex.quote(strace)} -qq -o /dev/null -e trace=exit_group "
        f"-e inject=exit_group:delay_enter={LAG_S * 1000000} {shlex.quote(real_wine)} \"$@\"\n"))
    failing = _write_script(work / "failing-wine", (
        "#!/bin/bash\n"
        "# Wine failing to start a process at all, as it can on a busy machine: once (the first\n"
        "# call of a run leaves its mark), and always. The failed start prints a line where the\n"
        "# program's output goes, as Wine's own message of such a failure does.\n"
        'if [ "$OSVER_TEST_FAIL_START" = always ] || [ ! -e "$OSVER_TEST_FAILED_ONCE" ]; then\n'
        '  touch "$OSVER_TEST_FAILED_ONCE"\n'
        f"  echo '{FAILED_START_SAYS}'\n"
        '  echo "wine: failed to map the shared user data: c0000018 (made up by the check)" >&2\n'
        "  exit 1\n"
        "fi\n"
        f"exec {shlex.quote(real_wine)} \"$@\"\n"))
    # A temporary folder whose path cmd would read its own way.
    unsafe = work / "100%"
    unsafe.mkdir()

    cases = []

    def run_case(slug, name, arguments, *, limit=RUN_LIMIT, expect, env=None, **more):
        prefix_name = f"wine-run-check-{slug}"
        environment = {"OSVER_WINE_RUN_PREFIX": prefix_name, **(env or {})}
        argv = [_python(), HERE / "wine_run.py", "default",
                *(relative if argument == "@" else argument for argument in arguments)]
        case = Case(slug, name, argv, limit=limit, expect=expect, prefix=prefixes / prefix_name, env=environment,
                    **more)
        cases.append(case)
        return case

    killed = "Wine's server killed session_fixture.exe after its end"
    run_case("lag-0", "exit 0, the launcher's exit lagging", ["@", "--exit=0"], expect="pass",
             env={"OSVER_WINE": lagging}, lines=[killed, "Windows gave it exit code 0"])
    run_case("lag-3", "exit 3, the launcher's exit lagging", ["@", "--exit=3"], expect="fail",
             env={"OSVER_WINE": lagging}, lines=[killed, "FAIL: session_fixture.exe ended with exit code 3"])
    for code, expect, lines in ((0, "pass", [REPORT_WRITTEN]),
                                (3, "fail", ["FAIL: session_fixture.exe ended with exit code 3"])):
        hold = work / f"hold-{code}"
        run_case(f"program-lag-{code}", f"exit {code}, the program's own exit lagging",
                 ["@", f"--exit={code}", f"--hold-until={wine.windows_path(hold)}"], expect=expect, lines=lines,
                 checks=[lambda case, code=code: _program_lag(case, code)], hold=hold)
    run_case("hang", "a return of 0 and then no end", ["@", "--exit=0", "--hang-at-exit"], limit=HANG_LIMIT,
             expect="fail", lines=[REPORT_WRITTEN, "FAIL: session_fixture.exe still ran after"],
             checks=[_got_to_its_end, _recorded("timeout")], intended={"timeout": 1}, done=work / "hang.done")
    run_case("no-program", "no program there", [work / "no-such-program.exe"], expect="fail",
             lines=["FAIL: no-such-program.exe never started: no program at"])
    run_case("argument", "an argument cmd cannot be given", ["@", "--exit=0", "--gtest_filter=100%"], expect="fail",
             lines=["FAIL: session_fixture.exe never started: cmd cannot be given"])
    run_case("temporary", "a temporary folder cmd cannot be given", ["@", "--exit=0"], expect="fail",
             env={"TMPDIR": unsafe}, lines=["FAIL: session_fixture.exe never started: cmd cannot be given"])
    # wine_run.py's report is in the temporary folder too; the run's own folder alone here.
    steps = [_python(), HERE / "wine_steps.py"]
    cases.append(Case("run-folder", "a temporary folder cmd cannot be given, the run's own alone",
                      [*steps, "run", "wine-run-check-run-folder", fixture, "--exit=0"], limit=RUN_LIMIT,
                      expect="fail", prefix=prefixes / "wine-run-check-run-folder", env={"TMPDIR": unsafe},
                      lines=["error: session_fixture.exe never started: cmd cannot be given "
                             f"\" % ^ & | < or >, as in: {unsafe}/osver."]))
    run_case("fail-once", "Wine failing to start it once", ["@", "--exit=0"], expect="pass",
             env={"OSVER_WINE": failing, "OSVER_TEST_FAILED_ONCE": work / "failed-once"},
             lines=["it is started once more"], in_output=[REPORT_WRITTEN], not_in_output=[FAILED_START_SAYS],
             checks=[_failed_start_in_note, _recorded("retry")], intended={"retry": 1})
    run_case("fail-always", "Wine failing to start it always", ["@", "--exit=0"], expect="fail",
             env={"OSVER_WINE": failing, "OSVER_TEST_FAILED_ONCE": work / "failed-always",
                  "OSVER_TEST_FAIL_START": "always"}, intended={"retry": 1},
             lines=["FAIL: session_fixture.exe never started: Wine ended with status 1 before cmd ran it"])
    run_case("filter-none", "a filter that matches none", ["@", "--gtest_filter=NoSuchSuite.*"], expect="fail",
             lines=["FAIL: session_fixture.exe ran no test of NoSuchSuite.*: the filter matches none"])
    run_case("filter", "a filter that matches", ["@", "--gtest_filter=Fixture.*"], expect="pass")
    run_case("no-test", "no filter and no test run", ["@", "--report=no-test"], expect="fail",
             lines=["FAIL: session_fixture.exe ran no test at all"])
    run_case("no-report", "exit 0 and no report", ["@", "--report=none"], expect="fail",
             lines=["ended with code 0 before GoogleTest wrote its report"])
    run_case("torn-report", "exit 0 and a report cut short", ["@", "--report=torn"], expect="fail",
             lines=["FAIL: session_fixture.exe's GoogleTest report cannot be read"])
    run_case("tests", "no filter and a test run", ["@"], expect="pass", in_output=[REPORT_WRITTEN])

    run_case("linger", "a process left running", ["@", "--leave-running"], expect="fail", done=work / "linger.done")

    returned = "session_fixture: no report is written; exit code 0"
    cases.append(Case("shared", "two runs in one session, both never leaving", [*steps, "shared", fixture],
                      limit=SHARED_LIMIT, expect="fail", prefix=prefixes / "wine-run-check-shared",
                      lines=[f"first printed: {returned}", f"second printed: {returned}",
                             "first: first still ran after 15 s", "second: second still ran after 1 s"],
                      intended={"timeout": 2}))
    cases.append(Case("prepared", "a prefix prepared with reg's exit lagging",
                      [*steps, "prepare", "win10", "wine-run-check-prepared"], limit=RUN_LIMIT, expect="pass",
                      prefix=prefixes / "wine-run-check-prepared", env={"OSVER_WINE": lagging},
                      checks=[_preparation_lagged]))
    crashing = _write_script(work / "crashing-wine", (
        "#!/bin/bash\n"
        f"exec {shlex.quote(_python())} {shlex.quote(str(HERE / 'crashing_wine.py'))} \"$@\"\n"))
    for signame, status in (("SIGABRT", 134), ("SIGSEGV", 139)):
        name = f"wine-run-check-prepared-{status}"
        cases.append(Case(f"prepared-{status}", f"a prefix prepared with reg ended by {signame} ({status})",
                          [*steps, "prepare", "win10", name], limit=RUN_LIMIT, expect="fail", prefix=prefixes / name,
                          env={"OSVER_WINE": crashing, "OSVER_TEST_REAL_WINE": real_wine,
                               "OSVER_TEST_END_SIGNAL": signame},
                          lines=[f"could not prepare the Wine prefix {name} for win10: reg add ended with exit "
                                 f"code {status}"],
                          checks=[_value_saved_anyway("win10")]))
    return cases


def _python():
    # The interpreter that runs this check runs its drivers too: Debian's, which ctest names.
    return sys.executable


class _Strace:
    def __init__(self, child, log, pid):
        self.child = child
        self.log = log
        self.pid = pid


def _hold_the_programs_exit(cases, strace, work):
    """For the cases of the program's own lag: once the program runs (it waits for its file),
    strace is attached to that process alone to hold back its exit, and then the program may
    go on."""
    waiting = {case.slug: case for case in cases if case.hold is not None}

    def found():
        for case in list(waiting.values()):
            holding = processes.processes_with(f"WINEPREFIX={case.prefix}",
                                               argument=f"--hold-until={wine.windows_path(case.hold)}")
            if holding:
                case.holding = holding[0][0]
                del waiting[case.slug]
            elif not case.child.running:
                case.said.append("the run ended before its program was seen waiting to be held")
                del waiting[case.slug]
        return not waiting

    processes.wait_until(found, RUN_LIMIT)
    for case in waiting.values():
        case.said.append(f"no program of {case.prefix} waited to be held within {RUN_LIMIT} s")
    for case in cases:
        pid = case.holding
        if pid is None:
            continue
        log = work / f"{case.slug}.strace"
        child = processes.start([strace, "-f", "-q", "-o", log, "-e", "trace=exit_group",
                                 "-e", f"inject=exit_group:delay_enter={LAG_S * 1000000}", "-p", str(pid)],
                                stdout=work / f"{case.slug}.strace-out", stderr=processes.subprocess.STDOUT,
                                name="strace")
        if processes.wait_until(lambda: _traced(pid) or not child.running, wine.WINE_KILL_BOUND) and _traced(pid):
            case.strace = _Strace(child, log, pid)
        else:
            case.said.append(f"strace could not hold process {pid}: {_text(work / f'{case.slug}.strace-out')}")
        # Let it go on either way: a program held for good would only run into its bound.
        case.hold.touch()


def _watch_linger(linger):
    """When the program that leaves a process running has got to its end: the time, and the
    process it left, told from the program by its own argument."""
    if linger.program_ended is None and linger.done.exists():
        linger.program_ended = time.monotonic()
        linger.lingering = processes.processes_with(f"WINEPREFIX={linger.prefix}", argument="--linger")


@pytest.fixture(scope="module")
def cases():
    given = os.environ.get("OSVER_SESSION_FIXTURE", "")
    if not given:
        pytest.fail("OSVER_SESSION_FIXTURE names no session_fixture.exe: the check has nothing to run")
    fixture = pathlib.Path(given).resolve()
    if not fixture.is_file():
        pytest.fail(f"no program at {fixture}")
    real_wine, _ = wine.require_wine()
    strace = shutil.which("strace")
    if strace is None:
        pytest.fail("strace is not installed (scripts/test installs it): the lag cannot be made")
    work = processes.temporary_folder()
    table = _table(work, fixture, real_wine, strace)
    linger = next(case for case in table if case.slug == "linger")
    for case in table:
        case.out = work / f"{case.slug}.out"
        case.err = work / f"{case.slug}.err"
        # The retries and time-outs made here on purpose are the cases', not this test's.
        case.records = work / "records"
        case.env.update(OSVER_TIME_LIMIT=case.limit, OSVER_TEST_RECORDS=case.records, OSVER_TEST_NAME=case.slug)
        case.started = time.monotonic()
        case.child = processes.start(case.argv, stdout=case.out, stderr=case.err, env=case.env, cwd=fixture.parent,
                                     name=case.slug)
    _hold_the_programs_exit(table, strace, work)

    def all_judged():
        now = time.monotonic()
        _watch_linger(linger)
        for case in table:
            if case.took is not None:
                continue
            if not case.child.running:
                case.took = now - case.started
            elif now - case.started > case.limit:
                case.child.end()
                case.ran_out = True
                case.took = time.monotonic() - case.started
        return all(case.took is not None for case in table)

    processes.wait_until(all_judged, max(case.limit for case in table))
    for case in table:
        if case.took is None:
            case.child.end()
            case.ran_out = True
            case.took = time.monotonic() - case.started
        case.child.forget()
    _pass_records_on(table)
    return {case.slug: case for case in table}


def _pass_records_on(table):
    """The cases keep their records apart, so that the second starts and the runs at their
    bound made here on purpose do not count as this test's; any beyond those are the
    machine's, and are this test's."""
    for case in table:
        intended = dict(case.intended)
        for kind, text in records.read(case.records, case.slug):
            if intended.get(kind, 0) > 0:
                intended[kind] -= 1
            else:
                records.record(kind, f"{case.name}: {text}")


def _judge(case):
    """What is wrong with `case`, its own checks included."""
    for check in case.checks:
        check(case)
    said = list(case.said)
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
    output = case.output()
    for line in case.in_output:
        if line not in output:
            said.append(f"its standard output, the program's output, has no line with '{line}'")
    for line in case.not_in_output:
        if line in output:
            said.append(f"its standard output, the program's output, has '{line}'")
    if case.took > case.limit:
        said.append(f"it took {case.took:.0f} s; its time limit was {case.limit} s")
    left = processes.processes_with(f"WINEPREFIX={case.prefix}")
    if left:
        said.append(f"left running: {processes.describe(left)}")
    return said


def _verdict(case, said):
    if said:
        shown = "\n".join(f"  | {line}" for line in case.everything().splitlines())
        pytest.fail(f"{case.name}: {'; '.join(said)}; its output:\n{shown}", pytrace=False)
    common.step(f"ok: {case.name}: exit code {case.child.status} in {case.took:.0f} s, nothing of its prefix left")


# The cases of the table, each judged by test_case; the one that leaves a process running has
# a test of its own.
TABLE = ["lag-0", "lag-3", "program-lag-0", "program-lag-3", "hang", "no-program", "argument", "temporary",
         "run-folder", "fail-once", "fail-always", "filter-none", "filter", "no-test", "no-report", "torn-report",
         "tests", "shared", "prepared", "prepared-134", "prepared-139"]


def test_every_case_is_judged(cases):
    assert sorted(cases) == sorted([*TABLE, "linger"]), "a case of the table has no test to give its verdict"


@pytest.mark.parametrize("slug", TABLE)
def test_case(cases, slug):
    case = cases[slug]
    _verdict(case, _judge(case))


def test_a_process_left_running(cases):
    """A process left running keeps the session on: the session's end must end it, the run
    fails, and nothing of the prefix is left."""
    case = cases["linger"]
    said = list(case.said)
    if case.program_ended is None:
        said.append("the program that leaves a process running did not get to its end")
    elif not case.lingering:
        said.append(f"no lingering process (session_fixture.exe --linger) in {case.prefix} after the program's end: "
                    f"the case does not show the session's end")
    if case.ran_out:
        said.append(f"wine_run.py still ran after its time limit of {case.limit} s")
    elif case.child.status == 0:
        said.append("the run that left a process running passed although its session had to be ended")
    if not re.search(rf"^note: the Wine session of {re.escape(str(case.prefix))} still ran .* it is ended",
                     _text(case.err), re.MULTILINE):
        said.append("the run that left a process running does not say that the session was ended")
    if case.program_ended is not None:
        after = case.started + case.took - case.program_ended
        if after > AFTER_BOUND:
            said.append(f"the run went on {after:.0f} s after the program's end; the session's end and the display's "
                        f"stop allow {AFTER_BOUND} s")
    left = processes.wait_until_none_left([f"WINEPREFIX={case.prefix}"], wine.WINE_KILL_BOUND)
    if left:
        said.append(f"processes of {case.prefix} still ran {wine.WINE_KILL_BOUND} s after the run: "
                    f"{processes.describe(left)}")
    _verdict(case, said)


# --- The report's rules, on reports written here ---

@pytest.mark.parametrize("args, patterns", [
    ([], None),
    (["--gtest_repeat=2"], None),
    (["--gtest_filter=A.*"], ["A.*"]),
    (["--gtest_filter=A.*:B.x"], ["A.*", "B.x"]),
    (["--gtest_filter=A.*-A.slow:A.flaky"], ["A.*"]),
    (["--gtest_filter=-A.slow"], []),
    (["--gtest_filter=A.*", "--gtest_filter=B.*"], ["B.*"]),
    (["--gtest_filter=A.*::"], ["A.*"]),
])
def test_filter_patterns(args, patterns):
    assert gtest_report.filter_patterns(args) == patterns


REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="3" name="AllTests">
  <testsuite name="Fixture" tests="2">
    <testcase name="Passes" file="f.cpp" line="1" status="run" result="completed" time="0" classname="Fixture" />
    <testcase name="Skipped" status="run" result="skipped" classname="Fixture" />
  </testsuite>
  <testsuite name="Other" tests="1">
    <testcase name="Off" status="notrun" result="suppressed" classname="Other" />
  </testsuite>
</testsuites>
"""
NO_TEST_RAN = '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="0" name="AllTests">\n</testsuites>\n'


@pytest.mark.parametrize("report, args, missed", [
    pytest.param(REPORT, [], [], id="no filter"),
    pytest.param(REPORT, ["--gtest_filter=Fixture.*"], [], id="a suite"),
    pytest.param(REPORT, ["--gtest_filter=Fix?ure.Pass*"], [], id="? and *"),
    pytest.param(REPORT, ["--gtest_filter=-Fixture.Skipped"], [], id="only a negative pattern"),
    # A test skipped or not run checked nothing.
    pytest.param(REPORT, ["--gtest_filter=Fixture.Skipped"], ["Fixture.Skipped"], id="a skipped test"),
    pytest.param(REPORT, ["--gtest_filter=Other.*"], ["Other.*"], id="a test not run"),
    pytest.param(REPORT, ["--gtest_filter=Fixture.*:NoSuch.*"], ["NoSuch.*"], id="one pattern of two"),
    # A pattern is matched whole, and only * and ? stand for other characters.
    pytest.param(REPORT, ["--gtest_filter=Fixture.Pass"], ["Fixture.Pass"], id="a prefix of a name"),
    pytest.param(REPORT, ["--gtest_filter=Fixture.P.sses"], ["Fixture.P.sses"], id="a dot"),
    pytest.param(REPORT, ["--gtest_filter=Fixture[.]Passes"], ["Fixture[.]Passes"], id="brackets"),
    pytest.param(NO_TEST_RAN, [], [None], id="no test, no filter"),
    pytest.param(NO_TEST_RAN, ["--gtest_filter=-Fixture.Skipped"], [None], id="no test, a negative pattern"),
    pytest.param(NO_TEST_RAN, ["--gtest_filter=Fixture.*"], ["Fixture.*"], id="no test, a suite"),
])
def test_report_covers(tmp_path, capsys, report, args, missed):
    path = tmp_path / "report.xml"
    path.write_text(report)
    problems = common.Problems()
    assert gtest_report.written(path)
    assert gtest_report.covers(path, args, "/somewhere/program.exe", problems) is (not missed)
    wanted = [f"program.exe ran no test of {pattern}: the filter matches none, so nothing was checked"
              if pattern else "program.exe ran no test at all, so nothing was checked" for pattern in missed]
    assert problems.found == wanted
    assert capsys.readouterr().out == "".join(f"FAIL: {text}\n" for text in wanted)


def test_a_report_cut_short(tmp_path):
    path = tmp_path / "report.xml"
    path.write_text(REPORT[:120])
    problems = common.Problems()
    assert gtest_report.written(path)
    assert not gtest_report.covers(path, [], "program.exe", problems)
    assert len(problems.found) == 1 and problems.found[0].startswith("program.exe's GoogleTest report cannot be read")


@pytest.mark.parametrize("text", [None, "", '<?xml version="1.0" encoding="UTF-8"?>\n'])
def test_a_report_not_written(tmp_path, text):
    path = tmp_path / "report.xml"
    if text is not None:
        path.write_text(text)
    assert not gtest_report.written(path)
