"""A start that Wine fails is started once more where the failure is seen, in wine.start,
whoever waits after it; a second failure is told at once, by `started` and `said`.

First the rules of wine.start, on a fake Wine (OSVER_WINE) that fails, writes the run's
files itself or never gets to cmd. Then each caller that starts a program and waits for
something else (the case driver, the registry comparison, scripts/run without a display,
the bench) with the real Wine behind a stand-in that fails the first start of a program,
or every one, as Wine does under load: the first passes with one retry recorded and nothing
of the failed start in what it reads; the second fails within seconds, naming the start
failure, not a missing window. The callers' cases run side by side, each in prefixes of its
own cloned from the checkout's base (hard links), with the built programs copied into a
build folder of its own and cmake a stand-in, so that no build tree is shared.
"""

import os
import pathlib
import shutil
import sys
import time

import pytest

from harness import cases, processes, records, wine

ROOT = pathlib.Path(__file__).resolve().parents[2]
STAND_IN = ROOT / "tests" / "scripts" / "fixtures" / "start-retry" / "wine"
TEST = "start-retry-case"

# What the stand-in prints for a start it fails, one line on each stream, as Wine does.
FAILED_START_LINES = ("Application could not be started, or no application associated with the specified file.",
                      "ShellExecuteEx failed: Internal error.")
# A whole caller's case: its prefixes, its program's runs and its clean-up, on a busy machine.
CALLER_LIMIT = 480
# A start that fails twice must be told at once: far less than its bound.
TOLD_WITHIN = 30
# How many callers run at a time.
CALLERS_AT_ONCE = 4

RUN_FILES = 'bat=$(printf \'%s\' "${@: -1}" | sed \'s/^Z://\' | tr \'\\\\\' /)\nstem=${bat%.bat}\n'


@pytest.fixture
def own_records(tmp_path, monkeypatch):
    folder = tmp_path / "records"
    monkeypatch.setenv("OSVER_TEST_RECORDS", str(folder))
    monkeypatch.setenv("OSVER_TEST_NAME", TEST)
    monkeypatch.delenv("WINEPREFIX", raising=False)
    return folder


def script(path, body):
    path.write_text("#!/bin/bash\n" + body)
    path.chmod(0o755)
    return path


@pytest.fixture
def fake_wine(tmp_path, monkeypatch, own_records):
    """A fake wine of `body` (in which @FAILED@ names a file of the test's own, for a failure
    that is to come once), each start counted in the file `starts` beside it."""
    monkeypatch.setenv("OSVER_WINESERVER", str(script(tmp_path / "wineserver", "exit 0\n")))
    count = tmp_path / "starts"

    def make(body):
        body = body.replace("@FAILED@", str(tmp_path / "failed"))
        path = script(tmp_path / "wine", f'echo start >>"{count}"\n' + RUN_FILES + body)
        monkeypatch.setenv("OSVER_WINE", str(path))
        return lambda: len(count.read_text().splitlines()) if count.exists() else 0

    return make


@pytest.fixture
def program(tmp_path):
    path = tmp_path / "program.exe"
    path.write_bytes(b"MZ")
    return path


# The first start fails as Wine's does; the next writes its marker, a line and code 0.
FIRST_FAILS = ('if [ ! -e "@FAILED@" ]; then\n  touch "@FAILED@"\n'
               '  echo "output of the failed start"\n  exit 1\nfi\n'
               'echo started >"$stem.started"\necho "output of the second start"\necho 0 >"$stem.code"\nexit 0\n')


def retries(folder):
    return [text for kind, text in records.read(folder, TEST) if kind == "retry"]


def test_a_failed_start_is_started_again_before_start_returns(fake_wine, program, own_records, capsys):
    starts = fake_wine(FIRST_FAILS)
    run = wine.start("first-fails", program)
    started_by_then = starts()
    wine.finish(run, 30)
    err = capsys.readouterr().err
    assert started_by_then == 2 and run.retried == 1, \
        f"start returned after {started_by_then} start(s), retried {run.retried}: the retry waits for finish"
    assert run.ok, f"the second start did not count: {run.outcome}, {run.said!r}"
    assert run.output == "output of the second start\n", f"the run's output is not the second start's: {run.output!r}"
    assert "it is started once more; what it printed:\n  | output of the failed start" in err, \
        f"no note with what the failed start printed: {err!r}"
    kept = retries(own_records)
    assert len(kept) == 1 and kept[0].startswith(
        "first-fails: Wine ended with status 1 before cmd ran the batch file"), f"the retry was recorded as {kept}"


def test_a_start_that_fails_twice_is_told_by_start(fake_wine, program, own_records):
    starts = fake_wine("exit 1\n")
    began = time.monotonic()
    run = wine.start("fails-always", program, bound=TOLD_WITHIN * 2)
    took = time.monotonic() - began
    assert not run.started, "a run Wine failed to start twice counts as started"
    assert run.said == "fails-always never started: Wine ended with status 1 before cmd ran it", \
        f"what it says: {run.said!r}"
    assert starts() == 2, f"Wine was started {starts()} times, not twice"
    assert len(retries(own_records)) == 1, f"the retries recorded: {retries(own_records)}"
    assert took < TOLD_WITHIN, f"start took {took:.0f} s to tell two failed starts: it waited out its bound"


def test_a_start_cmd_began_is_never_started_again(fake_wine, program, own_records):
    # cmd wrote its marker, then ended with no code: the program may have run, so it is no
    # start Wine failed.
    starts = fake_wine('echo started >"$stem.started"\nexit 1\n')
    run = wine.run("cmd-began", program, bound=30)
    assert starts() == 1 and retries(own_records) == [], \
        f"started {starts()} times, retries recorded: {retries(own_records)}"
    assert run.started and run.said == "cmd-began ended with no exit code written down: cmd, which ran it, ended " \
        "with status 1", f"what it says: {run.said!r}"


def test_a_failed_starts_files_are_not_read_as_the_seconds(fake_wine, program, own_records):
    # The failed start leaves a code of 0 behind; the second, begun by cmd, writes none.
    fake_wine('if [ ! -e "@FAILED@" ]; then\n  touch "@FAILED@"\n  echo 0 >"$stem.code"\n  exit 1\nfi\n'
              'echo started >"$stem.started"\nexit 0\n')
    run = wine.run("stale-code", program, bound=30)
    assert run.retried == 1, f"the failed start was not started again ({run.said})"
    assert not run.ok and run.said.startswith("stale-code ended with no exit code written down"), \
        f"the second start was judged by the first's files: {run.outcome}, code {run.code}, {run.said!r}"


def test_a_start_wine_never_brings_to_cmd_goes_on_and_is_judged(fake_wine, program, own_records, capsys):
    fake_wine("exec sleep 60\n")
    run = wine.start("hung", program, bound=1)
    err = capsys.readouterr().err
    assert run.started, f"a start still pending at its bound counts as not started: {run.said}"
    assert "hung: cmd had not begun the batch file 1 s after Wine was started" in err, \
        f"no note that the start was not confirmed: {err!r}"
    wine.finish(run, 1)
    assert run.outcome == "deadline" and not run.ok, f"a hung start was judged {run.outcome!r}: {run.said!r}"
    assert retries(own_records) == [], f"a hung start was started again: {retries(own_records)}"


# --- The callers, with the real Wine behind the stand-in ---

PROGRAMS = {"osver": "OSVER_EXE", "reference": "OSVER_REFERENCE_EXE", "inspector": "OSVER_INSPECTOR_EXE",
            "poller": "OSVER_POLLER_EXE"}


# The batch file's line that starts osver.exe itself, not one that names it (the poller's).
OSVER_LINE = '\\osver.exe"'


def callers(exe):
    """caller: (argv, what its stand-in fails (text of the batch file's line), the runs whose
    start fails once and always, the build folder's files it needs). The bench's first failure
    is the held poller it then waits on; every start of the poller fails its desktop keeper's."""
    python = sys.executable
    run_files = {"windows/osver.exe": exe["osver"], "windows/inspector/window_inspector.exe": exe["inspector"]}
    bench_files = {"windows/osver.exe": exe["osver"], "windows/bench/reference_window.exe": exe["reference"],
                   "windows/bench/ready_poller.exe": exe["poller"]}
    return {
        "run_case": ([python, ROOT / "tests" / "e2e" / "run_case.py", "default", "sc-close", exe["osver"],
                      exe["inspector"]], OSVER_LINE, ("osver.exe", "osver.exe"), {}),
        "run_registry_compare": ([python, ROOT / "tests" / "e2e" / "run_registry_compare.py", "default",
                                  exe["osver"], exe["reference"], exe["inspector"]], OSVER_LINE, ("osver", "osver"), {}),
        "scripts-run": (["bash", ROOT / "scripts" / "run"], OSVER_LINE, ("osver.exe", "osver.exe"), run_files),
        "scripts-bench": (["bash", ROOT / "scripts" / "bench", "1"], '"--hold"', ("idle", "keeper"), bench_files),
    }


CALLERS = ["run_case", "run_registry_compare", "scripts-run", "scripts-bench"]
NEVER_STARTED = "never started: Wine ended with status 1 before cmd ran it"


def case_folder(work, base, slug):
    """A caller case's folder and its prefixes' folder, with a clone of the base in it."""
    folder = work / slug
    prefixes = folder / "wine"
    prefixes.mkdir(parents=True)
    if processes.run(["cp", "-al", base, prefixes / "base"], wine.WINE_COMMAND_BOUND).status != 0:
        pytest.fail(f"cannot clone {base} for {slug}")
    return folder, prefixes


def stand_in_env(folder, prefixes, real_wine):
    """What every caller case runs with: the stand-in Wine before the real one, and its own
    prefixes, records and time limit."""
    return {"OSVER_WINE": STAND_IN, "OSVER_TEST_REAL_WINE": real_wine, "OSVER_TEST_STARTS": folder / "starts",
            "OSVER_WINE_PREFIXES": prefixes, "OSVER_TEST_RECORDS": folder / "records",
            "OSVER_TEST_NAME": TEST, "DISPLAY": None, "WINEPREFIX": None, "OSVER_TIME_LIMIT": CALLER_LIMIT}


def again(folder):
    """What a caller case's run leaves that its run once more must not find: the stand-in's
    marks of what it did, and the run's records. The real Wine behind the stand-in may fail a
    start of its own too, which the case's first start, failed on purpose, leaves no retry for."""
    return [folder / "failed-once", folder / "crashed-once", folder / "starts", folder / "records"]


class CallerCase:
    def __init__(self, case, folder, failing):
        self.case = case
        self.failing = failing
        self.records = folder / "records"
        self.starts = folder / "starts"


@pytest.fixture(scope="module")
def caller_cases(tmp_path_factory):
    missing = [name for name in PROGRAMS.values() if not os.path.isfile(os.environ.get(name, ""))]
    if missing:
        pytest.fail(f"no program named by {', '.join(missing)}: the callers cannot be run")
    exe = {key: os.environ[name] for key, name in PROGRAMS.items()}
    base = wine.base_prefix()
    real_wine = wine.require_wine()[0]
    work = tmp_path_factory.mktemp("callers")
    stand_ins = work / "bin"
    stand_ins.mkdir()
    script(stand_ins / "cmake", "exit 0\n")
    running = {}
    for caller, (argv, pattern, failing, build_files) in callers(exe).items():
        for mode in ("once", "always"):
            slug = f"{caller}-{mode}"
            folder, prefixes = case_folder(work, base, slug)
            build = folder / "build"
            for name, source in build_files.items():
                (build / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(source, build / name)
            fails = '\\ready_poller.exe"' if caller == "scripts-bench" and mode == "always" else pattern
            env = {**stand_in_env(folder, prefixes, real_wine), "OSVER_TEST_FAIL_START": fails,
                   "OSVER_TEST_FAIL_ONCE": folder / "failed-once" if mode == "once" else None,
                   "OSVER_BUILD": build, "OSVER_BENCH_BUILD": build / "windows",
                   "PATH": f"{stand_ins}:{os.environ['PATH']}" if build_files else os.environ["PATH"]}
            case = cases.Case(f"{caller}, Wine failing {'its first start' if mode == 'once' else 'every start'} "
                              f"of {fails}", ["sh", "-c", 'exec "$@" 2>&1', "caller", *argv], env=env, cwd=ROOT,
                              limit=CALLER_LIMIT,
                              expect="pass" if mode == "once" else "fail", prefix=prefixes,
                              planned_failures=1, reset=again(folder))
            case.slug = slug
            running[slug] = CallerCase(case, folder, failing[0] if mode == "once" else failing[1])
    # The registry comparison with Wine crashing in the osver session after osver has ended.
    for mode in ("once", "always"):
        slug = f"registry-crash-{mode}"
        folder, prefixes = case_folder(work, base, slug)
        argv = callers(exe)["run_registry_compare"][0]
        env = {**stand_in_env(folder, prefixes, real_wine), "OSVER_TEST_CRASH_AFTER": OSVER_LINE,
               "OSVER_TEST_CRASH_ONCE": folder / "crashed-once" if mode == "once" else None,
               "OSVER_TEST_FAIL_START": None, "OSVER_TEST_FAIL_ONCE": None}
        case = cases.Case(f"run_registry_compare, Wine crashing in {'the first' if mode == 'once' else 'every'} "
                          "osver session", ["sh", "-c", 'exec "$@" 2>&1', "caller", *argv], env=env, cwd=ROOT,
                          limit=CALLER_LIMIT, expect="pass" if mode == "once" else "fail", prefix=prefixes,
                          planned_failures=0, reset=again(folder))
        case.slug = slug
        running[slug] = CallerCase(case, folder, "osver")
    # Each caller that passes starts a whole Wine session and a desktop: eight of them at once,
    # beside the rest of the suite, can take a busy machine past the callers' own bounds.
    cases.run_cases([each.case for each in running.values()], work / "logs", at_once=CALLERS_AT_ONCE)
    return running


def judged(caller_cases, slug):
    """The case's problems and what it printed, both streams in the order it printed them,
    once all have ended (each charged its own time)."""
    one = caller_cases[slug]
    said = cases.judge(one.case)
    return one, said, one.case.everything()


# What shows a crash of Wine in a session, as the registry comparison tells one.
WINE_CRASHED = "starting debugger"


def the_machines(one, output, counted):
    """The caller's retries beyond the COUNTED ones, its case's own. Under load real Wine too
    may fail a start, or crash in a session, of this run or another: such a retry is the
    machine's when the output shows Wine's own message of its cause, and it goes on to the
    test's records, and so to the summary; any other fails the case."""
    left = list(counted)
    said = []
    for text in retries(one.records):
        if text in left:
            left.remove(text)
            continue
        causes = (WINE_CRASHED,) if "Wine crashed" in text else cases.WINE_START_FAILURES
        if any(cause in text + output for cause in causes):
            records.record("retry", f"{one.case.name}: {text}")
        else:
            said.append(f"a retry that Wine's output does not account for: {text}")
    return said


def one_retry(one, output):
    """One start retry, and no more, of the run the stand-in fails; the others the machine's."""
    kept = [text for text in retries(one.records) if text.startswith(f"{one.failing}: Wine ended with status")]
    if len(kept) != 1:
        return [f"{len(kept)} start retries of {one.failing} recorded, not one: {retries(one.records)}"]
    return the_machines(one, output, kept)


def retry_problems(one, output):
    """What is wrong with the retries of the run the stand-in fails, and with where its failed
    start's lines went: into a note, each retry's own, and nowhere else."""
    said = one_retry(one, output)
    for line in FAILED_START_LINES:
        outside = [each for each in output.splitlines() if line in each and each != f"  | {line}"]
        if f"  | {line}" not in output or outside:
            said.append(f"the failed start's line '{line}' is not in a note alone: {outside or 'in none'}")
    return said


STARTED_AGAIN = "run: Wine ended with status 1 before cmd ran the batch file"
CRASHED_AGAIN = "osver: Wine crashed in its session after it had ended with exit code 0"
POLLER_AGAIN = "idle: Wine failed the poller's first start of it (error 1359); the poller started it once more"

MACHINES = {
    # id: (the caller's retries beyond the one counted, its output, passed on)
    "none beyond": ([], "", True),
    "a start, Wine's failure shown": ([STARTED_AGAIN], "ShellExecuteEx failed: Internal error.", True),
    "a start, nothing shown": ([STARTED_AGAIN], "", False),
    "a crash, a start's failure shown": ([CRASHED_AGAIN], "ShellExecuteEx failed: Internal error.", False),
    "a crash, Wine's crash shown": ([CRASHED_AGAIN], "wine: Unhandled page fault at 0x8, starting debugger...", True),
    "the poller's start, its error in the record": ([POLLER_AGAIN], "", True),
}


@pytest.mark.parametrize("case_id", list(MACHINES))
def test_a_callers_retries_beyond_its_own_are_the_machines_only_with_wines_message(tmp_path, own_records, case_id):
    beyond, output, passed_on = MACHINES[case_id]
    counted = "osver: Wine ended with status 1 before cmd ran the batch file"
    caller = tmp_path / "caller-records"
    caller.mkdir()
    (caller / TEST).write_text("".join(f"retry\t{text}\n" for text in [counted, *beyond]))
    one = CallerCase(cases.Case("a caller", ["true"], limit=1), tmp_path, "osver")
    one.records = caller
    said = the_machines(one, output, [counted])
    assert (said == []) is passed_on, f"{case_id}: the problems found: {said}"
    wanted = [f"a caller: {text}" for text in beyond] if passed_on else []
    assert retries(own_records) == wanted, f"{case_id}: passed on to the test's records: {retries(own_records)}"


@pytest.mark.parametrize("caller", CALLERS, ids=CALLERS)
def test_a_caller_whose_first_start_fails_passes_after_one_retry(caller_cases, caller):
    one, said, output = judged(caller_cases, f"{caller}-once")
    said += retry_problems(one, output)
    assert not said, f"{one.case.name}: {'; '.join(said)}"


@pytest.mark.parametrize("caller", CALLERS, ids=CALLERS)
def test_a_caller_whose_every_start_fails_tells_it_at_once(caller_cases, caller):
    one, said, output = judged(caller_cases, f"{caller}-always")
    wanted = f"error: {one.failing} {NEVER_STARTED}"
    if wanted not in output:
        said.append(f"no line with '{wanted}'")
    said += one_retry(one, output)
    starts = one.starts.read_text().splitlines() if one.starts.exists() else []
    failed = [index for index, line in enumerate(starts) if line.startswith("failed ")]
    if len(failed) != 2:
        said.append(f"{len(failed)} starts failed, not two: {starts}")
    elif starts[failed[-1] + 1:]:
        said.append(f"it went on to start {starts[failed[-1] + 1:]} after the second failed start")
    # Told at once: after the second start failed, the caller took no step of its own (a wait
    # for a window is one), only its clean-up and its error. What a machine's pace makes of
    # the clean-up's time proves nothing either way.
    lines = one.case.log.read_text(errors="replace").splitlines()
    notes = [index for index, line in enumerate(lines) if line.startswith("note: Wine ended with status")]
    after = [line for line in lines[notes[-1] + 1:] if line.startswith("==> ")] if notes else []
    if after:
        said.append(f"it went on after its second failed start: {after}")
    assert not said, f"{one.case.name}: {'; '.join(said)}"


CRASHED = "osver: Wine crashed in its session after it had ended with exit code 0"


@pytest.mark.parametrize("mode", ["once", "always"])
def test_a_registry_comparison_whose_session_wine_crashed_in_runs_again_once(caller_cases, mode):
    one, said, output = judged(caller_cases, f"registry-crash-{mode}")
    kept = [text for text in retries(one.records) if text.startswith("osver: Wine crashed")]
    if kept != [CRASHED]:
        said.append(f"the crash retries of osver recorded are {kept}, not one: {CRASHED}")
    else:
        said += the_machines(one, output, kept)
    starts = one.starts.read_text().splitlines() if one.starts.exists() else []
    crashed = [line for line in starts if line.startswith("crashed ")]
    if len(crashed) != (1 if mode == "once" else 2):
        said.append(f"Wine crashed in {len(crashed)} osver sessions: {starts}")
    if mode == "always" and "Wine crashed in the osver session at both runs" not in output:
        said.append("no problem naming Wine's crash at both runs")
    assert not said, f"{one.case.name}: {'; '.join(said)}"
