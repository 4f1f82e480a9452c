"""wine_run.py, and the one way to run a Windows program under it (harness.wine), as the
Windows tests rely on them, with a stand-in for a test program: session_fixture.exe, which
$OSVER_SESSION_FIXTURE names. Every case of the one table starts at once, side by side, each
in a prefix of its own under the build folder, and each is a test of its own (harness.cases
runs and judges them): a record its runs made that it did not intend fails it. Each way a run
can end has its case:
- ended with its own code, its exit lagging: strace holds back the exit of one process, and
  of no other, for a while. The launcher's: Wine's server then kills it after its end (137).
  The program's own: the server kills the program, and cmd, its parent, still has the code
  Windows gave. Either way that code decides;
- still running at its bound: a program that wrote its report, returned its code and then
  never left fails for still running, within the time limit its caller gave it;
- never started: no program there, an argument or a temporary folder cmd cannot be given, or
  a Wine that cannot start a process (once, as it can fail on a busy machine: the run is
  started again, and nothing the failed start printed is in the program's output; should
  the real Wine fail that second start too, the case runs once more; and always: it fails
  after its second start, and no third); a launcher that ended after cmd had run the program
  is not started again;
- a session the program leaves running is ended, the run fails, no process of it is left;
- a filter that matches no test, a run of no test at all, and a report not written or cut
  short each fail the run although the program passed;
- a prefix's preparation with reg's exit lagging succeeds on the value its server saved; with
  reg ended by a crash (SIGABRT, SIGSEGV) it fails, although the value was saved;
- two runs in one session that both never leave: once both programs have got to their end,
  the first at its bound does not end the session under the second, which is then still
  judged as still running.
"""

import os
import pathlib
import re
import shlex
import shutil
import sys
import time

import pytest

from harness import cases, common, display, processes, wine

import gtest_report
import wine_run

HERE = pathlib.Path(__file__).resolve().parent

# Wine's server kills an ended process whose exit lags by about half a second; the lag is
# held well past that.
LAG_S = 2
# The hanging program's run is given this time limit: its own bound is cut to it, and the
# clean-up gets its share. The limit counts from the driver's start, and on two CPUs under the
# suite's own load 25 s of it did not see the program to its end, and once 45 s did not: a
# run whose program did not get to its end runs once more with the second limit.
HANG_LIMIT = processes.CLEANUP_SHARE + 45
HANG_LIMIT_AGAIN = processes.CLEANUP_SHARE + 135
# A run that ends by itself: the clean-up's share, the prefix's preparation (a reg add and
# the session's end), the program's bound in wine_run.py, and the lag at each exit held back.
RUN_LIMIT = (processes.CLEANUP_SHARE + wine.WINE_COMMAND_BOUND + wine.WINE_EXIT_BOUND + wine_run.PROGRAM_BOUND
             + 2 * LAG_S)
# Two runs in one session: the prefix, both programs' start and their way to their end (which
# the step waits for, as the rule is not about how soon Wine starts them), and each run's bound
# of 1 s after that.
SHARED_LIMIT = processes.CLEANUP_SHARE + wine.WINE_COMMAND_BOUND + wine.WINE_EXIT_BOUND + 30
# What follows the program's end when it left a process running: the session's wait to end
# by itself and its kill, and the display's stop.
AFTER_BOUND = wine.WINE_EXIT_BOUND + 2 * wine.WINE_KILL_BOUND + display.DISPLAY_STOP_BOUND

# What the failing Wine prints on the start that fails, on the standard output a program's
# output would take.
FAILED_START_SAYS = "output of a start that failed (made up by the check)"
REPORT_WRITTEN = "session_fixture: the report is written; exit code 0"
VERSION_KEY = "Software\\\\Wine"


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


# --- The checks a case has beyond its exit, its lines, its output, its records and its prefix ---

def _program_lag(case, code):
    """The program's own exit was held back and Wine's server killed it after its end: strace
    saw the exit with its code and then the kill."""
    strace = case.strace
    if strace is None:
        # Unless holding it failed already, which said why.
        return [] if case.said else ["the program's exit was never held"]
    said = []
    if not strace.child.wait(wine.WINE_KILL_BOUND):
        strace.child.end()
        said.append(f"strace still held the program {wine.WINE_KILL_BOUND} s after the run")
    log = _text(strace.log)
    pid = strace.pid
    if not re.search(rf"^{pid}\s+exit_group\({code}\)", log, re.MULTILINE):
        said.append(f"strace saw no exit_group({code}) of the program (process {pid}): its log:\n{log}")
    elif not re.search(rf"^{pid}\s+\+\+\+ killed by SIGKILL \+\+\+", log, re.MULTILINE):
        said.append(f"the program's exit did not lag: Wine's server did not kill it after its end "
                    f"(process {pid}); strace's log:\n{log}")
    return said


def _got_to_its_end(case):
    if not case.done.exists():
        return ["the program did not get to its end (no file at OSVER_FIXTURE_DONE): "
                "the case does not show a program that returned and then never left"]
    return []


def _not_at_its_end(case):
    """Why the run's deadline came before its program got to its end, or None: Wine's start
    of it, its set-up, took the run's time."""
    return None if case.done.exists() else "its program did not get to its end before the run's deadline"


def _started_times(count):
    """The failing Wine was started `count` times: the run's start and its one second start."""
    def check(case):
        starts = len(_text(case.starts).splitlines())
        if starts != count:
            return [f"Wine was started {starts} times for the run, not {count}"]
        return []
    return check


def _failed_start_in_note(case):
    if FAILED_START_SAYS not in _text(case.errors):
        return ["the note of the second start does not show what the failed start printed"]
    return []


def _preparation_lagged(case):
    log = _prefix_log(case.prefix.name)
    if "reg add was killed after its end" not in _text(log):
        return [f"reg was not killed after its end in the preparation: the lag did not work (log {log})"]
    return []


def _value_saved_anyway(version):
    def check(case):
        if not wine.value_saved(case.prefix, VERSION_KEY, f'"Version"="{version}"'):
            return [f"the crashing reg add left no Version value in {case.prefix}/user.reg: the case "
                    f"does not show that a crash is not settled by the saved registry"]
        return []
    return check


def _left_running_was_ended(case):
    """A process left running keeps the session on: the session's end must end it, the run
    fails, says so, and nothing of the prefix is left."""
    said = []
    if case.program_ended is None:
        said.append("the program that leaves a process running did not get to its end")
    elif not case.lingering:
        said.append(f"no lingering process (session_fixture.exe --linger) in {case.prefix} after the program's end: "
                    f"the case does not show the session's end")
    if not case.ran_out and case.child.status == 0:
        said.append("the run that left a process running passed although its session had to be ended")
    if not re.search(rf"^note: the Wine session of {re.escape(str(case.prefix))} still ran .* it is ended",
                     _text(case.errors), re.MULTILINE):
        said.append("the run that left a process running does not say that the session was ended")
    if case.program_ended is not None:
        after = case.ended - case.program_ended
        if after > AFTER_BOUND:
            said.append(f"the run went on {after:.0f} s after the program's end; the session's end and the display's "
                        f"stop allow {AFTER_BOUND} s")
    left = processes.wait_until_none_left([f"WINEPREFIX={case.prefix}"], wine.WINE_KILL_BOUND)
    if left:
        said.append(f"processes of {case.prefix} still ran {wine.WINE_KILL_BOUND} s after the run: "
                    f"{processes.describe(left)}")
    return said


def _prefix_log(name):
    return wine.prefixes() / f"{name}.log"


# --- The cases ---

class _Paths:
    """What the table's cases are made of: the check's folder, the fixture and the Wines."""

    def __init__(self, work, fixture, real_wine, strace):
        self.work = work
        self.fixture = fixture
        self.real_wine = real_wine
        self.strace = strace
        self.lagging = work / "lagging-wine"
        self.failing = work / "failing-wine"
        self.crashing = work / "crashing-wine"
        # A temporary folder whose path cmd would read its own way.
        self.unsafe = work / "100%"
        # A file cmd cannot start, as it cannot start a program when Wine fails to make its process.
        self.not_a_program = work / "not-a-program.exe"


def _make_wines(paths):
    _write_script(paths.lagging, (
        "#!/bin/bash\n"
        "# Wine with the exit of the process it starts (the launcher, cmd or reg) held back; the\n"
        "# processes that process starts in turn, Wine's server and its services, keep their pace.\n"
        f"exec {shlex.quote(paths.strace)} -qq -o /dev/null -e trace=exit_group "
        f"-e inject=exit_group:delay_enter={LAG_S * 1000000} {shlex.quote(paths.real_wine)} \"$@\"\n"))
    _write_script(paths.failing, (
        "#!/bin/bash\n"
        "# Wine failing to start a process at all, as it can on a busy machine: once (the first\n"
        "# call of a run leaves its mark), and always. The failed start prints a line where the\n"
        "# program's output goes, as Wine's own message of such a failure does. Each call is\n"
        "# counted, as a start.\n"
        'echo start >>"$OSVER_TEST_STARTS"\n'
        'if [ "$OSVER_TEST_FAIL_START" = always ] || [ ! -e "$OSVER_TEST_FAILED_ONCE" ]; then\n'
        '  touch "$OSVER_TEST_FAILED_ONCE"\n'
        f"  echo '{FAILED_START_SAYS}'\n"
        '  echo "wine: failed to map the shared user data: c0000018 (made up by the check)" >&2\n'
        "  exit 1\n"
        "fi\n"
        f"exec {shlex.quote(paths.real_wine)} \"$@\"\n"))
    _write_script(paths.crashing, (
        "#!/bin/bash\n"
        f"exec {shlex.quote(_python())} {shlex.quote(str(HERE / 'crashing_wine.py'))} \"$@\"\n"))
    paths.unsafe.mkdir()
    paths.not_a_program.write_bytes(b"not a program\r\n")


def _case(slug, name, argv, *, hold=None, done=None, starts=None, env=None, wine_retry=True, intended=None,
          **more):
    """A case of the table, with what the check needs of it beside what it is judged on: the
    file the program waits for before it does anything (--hold-until) and the one it makes as
    its last step (OSVER_FIXTURE_DONE), and the file its stand-in Wine counts its starts in.

    Every case but those of the failing Wine runs the real one, whose own start failure under
    load may give it one second start of the machine's (see cases.Case). No record is made
    here but on purpose: each case names those it intends, none if it names none."""
    env = dict(env or {})
    if done is not None:
        env["OSVER_FIXTURE_DONE"] = wine.windows_path(done)
    if starts is not None:
        env["OSVER_TEST_STARTS"] = starts
    case = cases.Case(name, argv, env=env, slug=slug, wine_retry=wine_retry, intended=intended or {}, **more)
    case.hold = hold
    case.done = done
    case.starts = starts
    # Seen while the cases run: the program's exit held, and, for the program that leaves a
    # process running, when it got to its end and what it left then.
    case.strace = None
    case.holding = None
    case.program_ended = None
    case.lingering = []
    return case


def _table(paths):
    """Every case of the check, in the one table its tests are made of. Pure: collection
    builds it from placeholder paths for the tests' names."""
    work, fixture = paths.work, paths.fixture
    relative = f"./{fixture.name}"
    prefixes = wine.prefixes()
    table = []

    def run_case(slug, name, arguments, *, limit=RUN_LIMIT, **more):
        prefix_name = f"wine-run-check-{slug}"
        env = {"OSVER_WINE_RUN_PREFIX": prefix_name, **more.pop("env", {})}
        argv = [_python(), HERE / "wine_run.py", "default",
                *(relative if argument == "@" else argument for argument in arguments)]
        table.append(_case(slug, name, argv, limit=limit, prefix=prefixes / prefix_name, env=env, **more))

    killed = "Wine's server killed session_fixture.exe after its end"
    run_case("lag-0", "exit 0, the launcher's exit lagging", ["@", "--exit=0"], expect="pass",
             env={"OSVER_WINE": paths.lagging}, lines=[killed, "Windows gave it exit code 0"])
    # Its launcher ended after cmd had run it: no second start.
    run_case("lag-3", "exit 3, the launcher's exit lagging", ["@", "--exit=3"], expect="fail",
             env={"OSVER_WINE": paths.lagging}, lines=[killed, "FAIL: session_fixture.exe ended with exit code 3"])
    for code, expect, lines in ((0, "pass", [REPORT_WRITTEN]),
                                (3, "fail", ["FAIL: session_fixture.exe ended with exit code 3"])):
        hold = work / f"hold-{code}"
        run_case(f"program-lag-{code}", f"exit {code}, the program's own exit lagging",
                 ["@", f"--exit={code}", f"--hold-until={wine.windows_path(hold)}"], expect=expect, lines=lines,
                 checks=[lambda case, code=code: _program_lag(case, code)], hold=hold)
    run_case("hang", "a return of 0 and then no end", ["@", "--exit=0", "--hang-at-exit"], limit=HANG_LIMIT,
             expect="fail", lines=[REPORT_WRITTEN, "FAIL: session_fixture.exe still ran after"],
             checks=[_got_to_its_end], intended={"timeout": 1}, done=work / "hang.done",
             slow_set_up=_not_at_its_end, limit_again=HANG_LIMIT_AGAIN, reset=[work / "hang.done"])
    run_case("no-program", "no program there", [work / "no-such-program.exe"], expect="fail",
             lines=["FAIL: no-such-program.exe never started: no program at"])
    run_case("argument", "an argument cmd cannot be given", ["@", "--exit=0", "--gtest_filter=100%"], expect="fail",
             lines=["FAIL: session_fixture.exe never started: cmd cannot be given"])
    run_case("temporary", "a temporary folder cmd cannot be given", ["@", "--exit=0"], expect="fail",
             env={"TMPDIR": paths.unsafe}, lines=["FAIL: session_fixture.exe never started: cmd cannot be given"])
    # wine_run.py's report is in the temporary folder too; the run's own folder alone here.
    steps = [_python(), HERE / "wine_steps.py"]
    table.append(_case("run-folder", "a temporary folder cmd cannot be given, the run's own alone",
                       [*steps, "run", "wine-run-check-run-folder", fixture, "--exit=0"], limit=RUN_LIMIT,
                       expect="fail", prefix=prefixes / "wine-run-check-run-folder", env={"TMPDIR": paths.unsafe},
                       lines=["error: session_fixture.exe never started: cmd cannot be given "
                              f"\" % ^ & | < or >, as in: {paths.unsafe}/osver."]))
    run_case("fail-once", "Wine failing to start it once", ["@", "--exit=0"], expect="pass",
             env={"OSVER_WINE": paths.failing, "OSVER_TEST_FAILED_ONCE": work / "failed-once"},
             starts=work / "fail-once.starts", wine_retry=False,
             lines=["it is started once more"], in_output=[REPORT_WRITTEN], not_in_output=[FAILED_START_SAYS],
             checks=[_failed_start_in_note, _started_times(2)], intended={"retry": 1},
             planned_failures=1, reset=[work / "failed-once", work / "fail-once.starts"])
    # Started twice, and then it is over: one second start, never a third.
    run_case("fail-always", "Wine failing to start it always", ["@", "--exit=0"], expect="fail",
             env={"OSVER_WINE": paths.failing, "OSVER_TEST_FAILED_ONCE": work / "failed-always",
                  "OSVER_TEST_FAIL_START": "always"}, starts=work / "fail-always.starts", wine_retry=False,
             checks=[_started_times(2)], intended={"retry": 1},
             lines=["FAIL: session_fixture.exe never started: Wine ended with status 1 before cmd ran it"])
    # cmd starts a program it could not start (9009) once more, and only on that code.
    run_case("cmd-fails-always", "cmd unable to start it at either start", [paths.not_a_program], expect="fail",
             intended={"retry": 1}, lines=["cmd could not start it (exit code 9009", "cmd started it once more",
                                           "FAIL: not-a-program.exe never started: cmd could not start it at "
                                           "either start (exit code 9009)"])
    for code in (9008, 9010):
        run_case(f"exit-{code}", f"exit {code}, beside cmd's own code for a start it could not make",
                 ["@", f"--exit={code}"], expect="fail",
                 lines=[f"FAIL: session_fixture.exe ended with exit code {code}"])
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
    run_case("linger", "a process left running", ["@", "--leave-running"], expect="fail", done=work / "linger.done",
             checks=[_left_running_was_ended])

    returned = "session_fixture: no report is written; exit code 0"
    table.append(_case("shared", "two runs in one session, both never leaving", [*steps, "shared", fixture],
                       limit=SHARED_LIMIT, expect="fail", prefix=prefixes / "wine-run-check-shared",
                       lines=[f"first printed: {returned}", f"second printed: {returned}",
                              "first: first still ran after 1 s", "second: second still ran after 1 s"],
                       intended={"timeout": 2}))
    # A preparation writes its own log afresh: a second start of reg is told there.
    table.append(_case("prepared", "a prefix prepared with reg's exit lagging",
                       [*steps, "prepare", "win10", "wine-run-check-prepared"], limit=RUN_LIMIT, expect="pass",
                       prefix=prefixes / "wine-run-check-prepared", env={"OSVER_WINE": paths.lagging},
                       checks=[_preparation_lagged], wine_logs=[_prefix_log("wine-run-check-prepared")]))
    for signame, status in (("SIGABRT", 134), ("SIGSEGV", 139)):
        name = f"wine-run-check-prepared-{status}"
        table.append(_case(f"prepared-{status}", f"a prefix prepared with reg ended by {signame} ({status})",
                           [*steps, "prepare", "win10", name], limit=RUN_LIMIT, expect="fail", prefix=prefixes / name,
                           env={"OSVER_WINE": paths.crashing, "OSVER_TEST_REAL_WINE": paths.real_wine,
                                "OSVER_TEST_END_SIGNAL": signame},
                           lines=[f"could not prepare the Wine prefix {name} for win10: reg add ended with exit "
                                  f"code {status}"],
                           checks=[_value_saved_anyway("win10")], wine_logs=[_prefix_log(name)]))
    return table


def _python():
    # The interpreter that runs this check runs its drivers too: Debian's, which ctest names.
    return sys.executable


class _Strace:
    def __init__(self, child, log, pid):
        self.child = child
        self.log = log
        self.pid = pid


def _hold_the_programs_exit(table, strace, work):
    """For the cases of the program's own lag: once the program runs (it waits for its file),
    strace is attached to that process alone to hold back its exit, and then the program may
    go on."""
    waiting = {case.slug: case for case in table if case.hold is not None}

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
    for case in table:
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


# The tests' names, one for each case of the table; the placeholders are never used.
SLUGS = [case.slug for case in _table(_Paths(pathlib.Path("/placeholder"), pathlib.Path("/placeholder.exe"),
                                             "wine", "strace"))]


def _chosen(request):
    """The slugs of the cases whose tests this run has (all, unless some were deselected): only
    those are started."""
    chosen = {item.callspec.params["slug"] for item in request.session.items
              if item.originalname == "test_case" and item.module.__name__ == __name__}
    return [slug for slug in SLUGS if slug in chosen]


@pytest.fixture(scope="module")
def table(request):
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
    paths = _Paths(work, fixture, real_wine, strace)
    _make_wines(paths)
    made = _table(paths)
    slugs = [case.slug for case in made]
    # Each case is judged by the test of its slug: a slug used twice leaves a case unjudged.
    if slugs != SLUGS or len(set(slugs)) != len(slugs):
        pytest.fail(f"the cases run are not one to a test: {slugs}, the tests: {SLUGS}")
    chosen = _chosen(request)
    made = [case for case in made if case.slug in chosen]
    for case in made:
        case.cwd = fixture.parent
        case.env["OSVER_TIME_LIMIT"] = case.limit
    linger = next((case for case in made if case.slug == "linger"), None)
    cases.run_cases(made, work / "cases", after_start=lambda started: _hold_the_programs_exit(started, strace, work),
                    on_poll=None if linger is None else lambda: _watch_linger(linger))
    return {case.slug: case for case in made}


@pytest.mark.parametrize("slug", SLUGS)
def test_case(table, slug):
    case = table[slug]
    said = cases.judge(case)
    assert not said, f"{case.name}: {'; '.join(said)}"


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
