"""Rules of the harness's library that its callers lean on, each shown with a small
stand-in: a fake Wine (OSVER_WINE) that fails, never ends, or is killed after writing its
code; `sleep` as a step that outlives its bound or a process left in a prefix; a user.reg
written here. What depends on the process's own deadline or display runs in a child script
of its own, given a working time of a few seconds."""

import os
import pathlib
import re
import sys
import threading
import time

import pytest

from harness import cases, common, processes, records, wine

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIB = ROOT / "scripts" / "lib"
PYTHON = sys.executable
TEST = "harness-rules-case"

# What a child script given so short a working time must be over within, start and
# clean-up included, on a busy machine.
CHILD_BOUND = 60

# The fake Wine's argv is `cmd /c Z:\...\N.name.bat`: the run's files are named after the
# batch file, as harness.wine names them.
RUN_FILES = r"""bat=$(printf '%s' "${3#Z:}" | tr '\\' /)
stem=${bat%.bat}
"""


@pytest.fixture(autouse=True)
def own_records(tmp_path, monkeypatch):
    """The records of the runs here go to a folder of the test's own, not to the summary's;
    no prefix is named, so no Wine session is touched."""
    folder = tmp_path / "records"
    monkeypatch.setenv("OSVER_TEST_RECORDS", str(folder))
    monkeypatch.setenv("OSVER_TEST_NAME", TEST)
    monkeypatch.delenv("WINEPREFIX", raising=False)
    return folder


def script(path, body):
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    return path


@pytest.fixture
def fake_wine(tmp_path, monkeypatch):
    """Makes a fake wine of `body` the one harness.wine runs (and a wineserver that does
    nothing); returns its path."""
    server = script(tmp_path / "wineserver", "exit 0\n")
    monkeypatch.setenv("OSVER_WINESERVER", str(server))

    def make(body):
        path = script(tmp_path / "wine", body)
        monkeypatch.setenv("OSVER_WINE", str(path))
        return path

    return make


@pytest.fixture
def program(tmp_path):
    path = tmp_path / "program.exe"
    path.write_bytes(b"MZ")
    return path


def starts(count_file):
    try:
        return len(count_file.read_text().splitlines())
    except OSError:
        return 0


def run_child(tmp_path, code, env, args=()):
    """Runs `code` as a script of its own (under processes.main) with `args`; its result and
    how long it took."""
    child = tmp_path / "child.py"
    child.write_text(f"import sys\nsys.path.insert(0, {str(LIB)!r})\n" + code)
    started = time.monotonic()
    result = processes.run([PYTHON, child, *args], CHILD_BOUND, capture=True,
                           env={"OSVER_DEADLINE": None, "OSVER_TIME_LIMIT": None, **env})
    took = time.monotonic() - started
    if result.timed_out:
        pytest.fail(f"the child script still ran after {CHILD_BOUND} s; its output:\n{result.output}")
    return result, took


def short_limit():
    """An OSVER_TIME_LIMIT that leaves a child script about 2 s of working time."""
    return str(processes.CLEANUP_SHARE + processes.DEADLINE_MARGIN + 2)


# --- wine.command: a second start only on Wine's own start failure ---

def test_a_command_that_fails_otherwise_is_not_started_again(tmp_path, fake_wine, own_records):
    count = tmp_path / "starts"
    fake_wine(f'echo started >>"{count}"\necho "reg: the key could not be opened"\nexit 1\n')
    status = wine.command(["reg", "add", "HKCU\\Software\\Wine"], 30, log=tmp_path / "log")
    assert starts(count) == 1, f"a failure that is not Wine's start failure was started {starts(count)} times"
    assert status == 1, f"the command's status was {status}, not its own 1"
    assert records.read(own_records, TEST) == [], "a retry was recorded for a failure that is not Wine's start failure"


@pytest.mark.parametrize("fails, status", [("once", 0), ("always", 1)], ids=["once", "every time"])
def test_a_command_wine_fails_to_start_is_started_twice_only(tmp_path, fake_wine, own_records, fails, status):
    """Started once more on Wine's own start failure, and then it is over: the second start's
    status is the command's, and one retry is recorded."""
    count = tmp_path / "starts"
    failing = f'  echo "wine: {wine.START_FAILURE}"\n  exit 1\n'
    fake_wine(f'echo started >>"{count}"\n'
              + (f'if [ "$(wc -l <"{count}")" -eq 1 ]; then\n{failing}fi\nexit 0\n' if fails == "once" else failing))
    got = wine.command(["reg", "add", "HKCU\\Software\\Wine"], 30, log=tmp_path / "log")
    assert starts(count) == 2, f"a command Wine fails to start {fails} was started {starts(count)} times, not twice"
    assert got == status, f"a command Wine fails to start {fails} has the status {got}, not {status}"
    kinds = [kind for kind, _ in records.read(own_records, TEST)]
    assert kinds == ["retry"], f"the starts were recorded as {kinds}, not one retry"


def test_a_command_at_its_bound_is_recorded_as_a_time_out(tmp_path, fake_wine, own_records):
    count = tmp_path / "starts"
    fake_wine(f'echo started >>"{count}"\nexec sleep 60\n')
    status = wine.command(["reg", "add", "HKCU\\Software\\Wine"], 1, log=tmp_path / "log")
    assert status == 124, f"a command ended at its bound has the status {status}, not 124"
    assert starts(count) == 1, f"a command ended at its bound was started {starts(count)} times"
    kept = records.read(own_records, TEST)
    assert kept == [("timeout", "wine reg still ran after 1 s; it was ended")], f"the records kept: {kept}"


def test_a_commands_second_start_gets_only_what_the_first_left(tmp_path, fake_wine, own_records):
    # The first start takes a while to fail as Wine does; the second never ends.
    times = tmp_path / "times"
    fake_wine(f'date +%s.%N >>"{times}"\n'
              f'if [ "$(wc -l <"{times}")" -eq 1 ]; then\n'
              f'  sleep 3\n  echo "wine: {wine.START_FAILURE}"\n  exit 1\nfi\nexec sleep 60\n')
    bound = 8
    status = wine.command(["reg", "add", "HKCU\\Software\\Wine"], bound, log=tmp_path / "log")
    started = [float(line) for line in times.read_text().splitlines()]
    kept = records.read(own_records, TEST)
    given = [re.fullmatch(r"wine reg still ran after ([0-9]+) s; it was ended", text) for kind, text in kept
             if kind == "timeout"]
    assert status == 124 and len(started) == 2 and len(given) == 1 and given[0], \
        f"not two starts and a time-out: status {status}, {len(started)} starts, records {kept}"
    left = bound - (started[1] - started[0])
    assert int(given[0][1]) <= left + 1, \
        f"the second start was given {given[0][1]} s when {left:.1f} s of the command's {bound} s were left"


# --- common.logged and run_step: a step ended at its bound failed ---

def test_a_logged_step_ended_at_its_bound_failed(tmp_path, capsys):
    log = tmp_path / "step.log"
    status = common.logged(log, ["sleep", "30"], bound=1)
    err = capsys.readouterr().err
    assert status != 0, "a step ended at its bound was given status 0"
    assert f"(still running after its bound; it was ended; full log: {log})" in err, \
        f"no line on stderr said the step was ended at its bound: {err!r}"


@pytest.mark.parametrize("status, fails", [(True, False), (0, False), (None, False), (False, True), (1, True),
                                            (2, True), (124, True)],
                         ids=["true", "zero", "none", "false", "one", "two", "timeout-code"])
def test_a_step_fails_on_false_and_any_exit_code_but_0(status, fails):
    try:
        common.run_step("a step", lambda: status)
        failed = False
    except common.Failure as failure:
        failed = str(failure) == "step failed: a step"
    assert failed == fails, f"a step that gave {status!r} {'passed' if fails else 'failed'}"


def test_a_step_ended_at_its_bound_fails_its_run_step(tmp_path):
    log = tmp_path / "step.log"
    with pytest.raises(common.Failure, match=r"^step failed: a step that outlives its bound$"):
        common.run_step("a step that outlives its bound", lambda: common.logged(log, ["sleep", "30"], bound=1))


# --- wine.finish: each outcome judged as it is ---

def test_a_run_still_going_at_its_bound_is_a_deadline(fake_wine, program):
    # cmd has begun: the program runs and never ends.
    fake_wine(RUN_FILES + 'echo started >"$stem.started"\nexec sleep 60\n')
    run = wine.start("endless", program)
    assert run.started, f"the fake Wine was not started: {run.said}"
    wine.finish(run, 1)
    assert run.outcome == "deadline", f"a run ended at its bound has the outcome {run.outcome!r}"
    assert run.ended_by_itself is False, "a run ended at its bound counts as ended by itself"
    assert run.ok is False, "a run ended at its bound is ok"
    assert run.said.startswith("endless still ran after "), f"what it says: {run.said!r}"


def test_a_run_that_wrote_code_0_and_ended_is_ended_and_ok(fake_wine, program):
    fake_wine(RUN_FILES + 'echo started >"$stem.started"\necho 0 >"$stem.code"\nexit 0\n')
    run = wine.run("clean", program, bound=30)
    assert run.outcome == "ended", f"a run that ended with code 0 has the outcome {run.outcome!r} ({run.said})"
    assert run.code == 0 and run.ok, f"a run that ended with code 0 is not ok: code {run.code}, {run.said!r}"


def test_a_run_killed_after_writing_its_code_is_killed_after_end(fake_wine, program, capsys):
    fake_wine(RUN_FILES + 'echo started >"$stem.started"\necho 0 >"$stem.code"\nkill -KILL $$\n')
    run = wine.run("lagging", program, bound=30)
    out, err = capsys.readouterr()
    assert run.outcome == "killed-after-end", f"a run killed after its end has the outcome {run.outcome!r}"
    assert run.ok, f"the code written down (0) did not decide: code {run.code}, {run.said!r}"
    note = "note: Wine's server killed lagging after its end"
    assert note in err, f"no note on stderr of the kill after the end: {err!r}"
    assert note not in out, "the note of the kill after the end went to stdout"


# --- wine.finish: its bound cut to the deadline ---

def test_a_runs_bound_is_cut_to_the_deadline(tmp_path, program):
    endless = script(tmp_path / "wine", "exec sleep 60\n")
    server = script(tmp_path / "wineserver", "exit 0\n")
    code = ("from harness import processes, wine\n"
            "def body(args):\n"
            "    run = wine.start('endless', args[0])\n"
            "    wine.finish(run, 600)\n"
            "    print('outcome:', run.outcome)\n"
            "    print('said:', run.said)\n"
            "processes.main(body)\n")
    result, took = run_child(tmp_path, code, {"OSVER_TIME_LIMIT": short_limit(), "OSVER_WINE": endless,
                                              "OSVER_WINESERVER": server}, [program])
    output = result.output or ""
    found = re.search(r"^said: endless still ran after ([0-9]+) s", output, re.MULTILINE)
    assert found, f"the run was not ended at its bound (exit {result.status}); its output:\n{output}"
    assert int(found[1]) <= 3, f"a run with 2 s of working time left was given {found[1]} s:\n{output}"
    assert took < 20, f"the script took {took:.0f} s with 2 s of working time left"


# --- display: a display that never tells its number did not start ---

def test_a_display_that_never_tells_its_number_fails(tmp_path):
    stand_ins = tmp_path / "bin"
    stand_ins.mkdir()
    script(stand_ins / "Xvfb", "exec sleep 60\n")
    code = ("import os\n"
            "from harness import common, display, processes\n"
            "def body(args):\n"
            "    try:\n"
            "        display.ensure_display()\n"
            "    except common.Failure as failure:\n"
            "        print('failure:', failure)\n"
            "    print('display:', repr(os.environ.get('DISPLAY')))\n"
            "processes.main(body)\n")
    result, took = run_child(tmp_path, code, {"OSVER_TIME_LIMIT": short_limit(), "DISPLAY": None,
                                              "PATH": f"{stand_ins}:{os.environ.get('PATH', '')}"})
    output = result.output or ""
    assert "failure: the virtual display did not start within " in output, \
        f"a display that never told its number did not fail (exit {result.status}):\n{output}"
    assert "display: None" in output, f"DISPLAY was left set after the display failed:\n{output}"
    assert took < 20, f"the script took {took:.0f} s with 2 s of working time left"


# --- records: every record of a test kept ---

def test_records_of_one_test_are_all_kept_in_order(own_records):
    records.record("retry", "first: started once more")
    records.record("timeout", "second: still ran after 1 s")
    kept = records.read(own_records, TEST)
    assert kept == [("retry", "first: started once more"), ("timeout", "second: still ran after 1 s")], \
        f"the records kept: {kept}"


# --- cases.judge: what is left running in a case's prefix ---

def test_a_process_left_in_a_cases_prefix_fails_the_case(tmp_path):
    prefix = str(tmp_path / "prefix")
    case = cases.start_case(cases.Case("clean exit", ["true"], limit=30, prefix=prefix), tmp_path / "case.log")
    left = processes.start(["sleep", "60"], env={"WINEPREFIX": prefix})
    try:
        problems = cases.judge(case)
    finally:
        left.end()
        left.forget()
    wanted = f"left running: {left.pid} sleep"
    assert any(problem.startswith("left running: ") and wanted in problem for problem in problems), \
        f"a sleep left in the case's prefix was not named; the problems: {problems}"


def test_a_case_with_nothing_left_in_its_prefix_passes(tmp_path):
    prefix = str(tmp_path / "prefix")
    other = processes.start(["sleep", "60"], env={"WINEPREFIX": prefix + "-other"})
    try:
        case = cases.start_case(cases.Case("clean exit", ["true"], limit=30, prefix=prefix), tmp_path / "case.log")
        problems = cases.judge(case)
    finally:
        other.end()
        other.forget()
    assert problems == [], f"a case with nothing left in its prefix has problems: {problems}"


# --- wine.value_saved: the line under its own key ---

VALUE_CASES = {
    "under its key": ("[Software\\\\Wine] 1700000000", '"Version"="win7"', True),
    "under a key below it": ("[Software\\\\Wine\\\\WineDbg] 1700000000", '"Version"="win7"', False),
    "under a key its name begins": ("[Software\\\\Winex] 1700000000", '"Version"="win7"', False),
    "one character differs": ("[Software\\\\Wine] 1700000000", '"Version"="win8"', False),
    "in another case": ("[Software\\\\Wine] 1700000000", '"version"="win7"', False),
}


@pytest.mark.parametrize("case_id", list(VALUE_CASES))
def test_a_saved_value_is_found_under_its_key_only(tmp_path, case_id):
    key, line, expected = VALUE_CASES[case_id]
    (tmp_path / "user.reg").write_text(
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
        "[Software\\\\Wine] 1700000000\n#time=1d0\n\"Other\"=\"1\"\n\n"
        f"{key}\n#time=1d0\n{line}\n\n[Software\\\\Other] 1700000000\n\"Last\"=\"1\"\n")
    found = wine.value_saved(tmp_path, "Software\\\\Wine", '"Version"="win7"')
    assert found is expected, f"{case_id}: value_saved gave {found}, not {expected}"


# --- The environment a child gets, copied while another thread changes it ---

def test_the_environment_is_copied_whole_while_another_thread_changes_it():
    """pytest names its running test in the environment at each of its steps while a check's
    threads start processes: a copy taken key by key then looks up a key that has gone."""
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            os.environ["OSVER_TEST_CHURN"] = "1"
            del os.environ["OSVER_TEST_CHURN"]

    interval = sys.getswitchinterval()
    # The threads take turns as often as they can, so that a copy is cut in two if it can be.
    sys.setswitchinterval(1e-6)
    churning = threading.Thread(target=churn)
    churning.start()
    try:
        for _ in range(3000):
            copy = processes.environment()
            assert copy.get("PATH") == os.environ["PATH"], "the copy of the environment lacks PATH"
    finally:
        stop.set()
        churning.join()
        sys.setswitchinterval(interval)
        os.environ.pop("OSVER_TEST_CHURN", None)


# --- The deadline: a time limit counts from the process's start ---

def test_a_time_limit_counts_from_the_start_of_the_process_it_was_given_to(tmp_path):
    """The process given the limit waits before its interpreter loads the library, as one on a
    busy machine does: that wait is part of its limit."""
    limit, waited = 600, 3
    child = ("import sys\n"
             f"sys.path.insert(0, {str(LIB)!r})\n"
             "from harness import processes\n"
             "processes.main(lambda _: print(processes.deadline.end))\n")
    launched = time.time()
    result = processes.run(["sh", "-c", f'sleep {waited}; exec "$0" -c "$1"', PYTHON, child], CHILD_BOUND,
                           capture=True, env={"OSVER_TIME_LIMIT": str(limit), "OSVER_DEADLINE": None})
    assert result.status == 0, f"the child ended with {result.status}: {result.output}"
    end = float(result.output.split()[-1])
    wanted = launched + limit - processes.DEADLINE_MARGIN
    assert wanted - 2 <= end <= wanted + 1, \
        f"a time limit of {limit} s given at the start gives a deadline {end - launched:.1f} s after it, not " \
        f"{wanted - launched:.0f} s: the {waited} s before the library was loaded were not counted"


# --- cases.judge: the records a case's runs made, against those it intended ---

START_FAILED = "ShellExecuteEx failed: Internal error."
AFTER_CMD_RAN = "program.exe: Wine ended with status 137 before cmd ran the batch file"

RECORD_CASES = {
    # id: (records its run makes, what it prints, files of Wine's own output, intended, wine_retry,
    #      the problems, the records passed on to the test's own)
    "an intended retry": ([("retry", AFTER_CMD_RAN)], "", "", {"retry": 1}, False, [], []),
    "a retry not intended": ([("retry", AFTER_CMD_RAN)], "", "", {}, True,
                             [f"a retry it did not intend was recorded: {AFTER_CMD_RAN}"], []),
    "a time-out not intended": ([("timeout", "program.exe still ran after 1 s")], "", "", {}, True,
                                ["a timeout it did not intend was recorded: program.exe still ran after 1 s"], []),
    "Wine's start failure in its output": ([("retry", AFTER_CMD_RAN)], START_FAILED, "", {}, True, [],
                                           [("retry", f"records case: {AFTER_CMD_RAN}")]),
    "Wine's start failure in a log of Wine's": ([("retry", AFTER_CMD_RAN)], "", START_FAILED, {}, True, [],
                                                [("retry", f"records case: {AFTER_CMD_RAN}")]),
    "Wine's start failure in the record": ([("retry", f"reg: {wine.START_FAILURE}")], "", "", {}, True, [],
                                           [("retry", f"records case: reg: {wine.START_FAILURE}")]),
    "a second retry of Wine's start failure": ([("retry", AFTER_CMD_RAN)] * 2, START_FAILED, "", {}, True,
                                               [f"a retry it did not intend was recorded: {AFTER_CMD_RAN}"],
                                               [("retry", f"records case: {AFTER_CMD_RAN}")]),
    "a stand-in's start failure beyond the intended": ([("retry", AFTER_CMD_RAN)] * 2, START_FAILED, "",
                                                       {"retry": 1}, False,
                                                       [f"a retry it did not intend was recorded: {AFTER_CMD_RAN}"],
                                                       []),
    "an intended retry not made": ([], "", "", {"retry": 1}, False, ["no retry recorded for the run (records: [])"],
                                   []),
    "one of two intended time-outs": ([("timeout", "first still ran after 1 s")], "", "", {"timeout": 2}, False,
                                      ["1 timeout recorded for the run, 2 intended (records: ['timeout'])"], []),
}


@pytest.mark.parametrize("case_id", list(RECORD_CASES))
def test_a_case_is_judged_on_the_records_it_intended(tmp_path, own_records, case_id):
    made, printed, logged, intended, wine_retry, wanted, passed_on = RECORD_CASES[case_id]
    # The case's run writes its records as records.record does, in the folder it is given.
    lines = "".join(f'printf "%s\\t%s\\n" "{kind}" "{text}" >>"$OSVER_TEST_RECORDS/$OSVER_TEST_NAME"\n'
                    for kind, text in made)
    run = script(tmp_path / "run", f'mkdir -p "$OSVER_TEST_RECORDS"\n{lines}printf "%s\\n" "{printed}"\n')
    log = tmp_path / "wine.log"
    log.write_text(logged)
    folder = tmp_path / "case"
    folder.mkdir()
    case = cases.start_case(cases.Case("records case", [run], limit=30, intended=intended, wine_retry=wine_retry,
                                       wine_logs=[log]), folder / "case.log")
    said = cases.judge(case)
    assert said == wanted, f"{case_id}: the problems found: {said}"
    kept = records.read(own_records, TEST)
    assert kept == passed_on, f"{case_id}: the records passed on to the test's own: {kept}"


# --- cases.watch: a case runs once more when the real Wine failed a start its stand-in did not ---

NOTE_FAILED = "note: Wine ended with status 1 before cmd ran the batch file; it is started once more"
NEVER = "error: program.exe never started: Wine ended with status 1 before cmd ran it"

AGAIN_CASES = {
    # id: (planned failures, what expected, the first run's lines and status, the second run's,
    #      the failed starts it is run again for (None: it is not), whether it passes)
    "a failed start beyond those planned": (1, "pass", ([NOTE_FAILED, NEVER], 1), ([NOTE_FAILED], 0), 2, True),
    "no failed start beyond those planned": (1, "pass", ([NOTE_FAILED], 1), ([], 0), None, False),
    "a case that passed": (0, "pass", ([NOTE_FAILED, NEVER], 0), ([], 0), None, True),
    "a case that is to fail": (1, "fail", ([NOTE_FAILED, NEVER], 1), ([], 0), None, True),
    "no planned failures named": (None, "pass", ([NOTE_FAILED, NEVER], 1), ([], 0), None, False),
    "only once": (0, "pass", ([NOTE_FAILED], 1), ([NOTE_FAILED], 1), 1, False),
}


@pytest.mark.parametrize("case_id", list(AGAIN_CASES))
def test_a_case_runs_once_more_only_on_a_failed_start_beyond_those_planned(tmp_path, own_records, case_id):
    planned, expect, first, second, failed, passes = AGAIN_CASES[case_id]
    count, left = tmp_path / "runs", tmp_path / "left"

    def run_lines(lines, status):
        return "".join(f'echo "{line}"\n' for line in lines) + f"exit {status}\n"

    run = script(tmp_path / "run", f'echo run >>"{count}"\n[ -e "{left}" ] && echo "what the first run left"\n'
                                   f'touch "{left}"\nif [ "$(wc -l <"{count}")" = 1 ]; then\n'
                                   f"{run_lines(*first)}fi\n{run_lines(*second)}")
    case = cases.Case("again case", [run], limit=30, expect=expect, planned_failures=planned, reset=[left],
                      not_in_output=["what the first run left"])
    cases.run_cases([case], tmp_path / "logs")
    said = cases.judge(case)
    runs = len(count.read_text().splitlines())
    assert runs == (1 if failed is None else 2), f"{case_id}: it ran {runs} times"
    assert (said == []) is passes, f"{case_id}: the problems found: {said}"
    kept = records.read(own_records, TEST)
    wanted = [] if failed is None else [
        ("retry", f"again case: Wine failed {failed} starts of its runs, {planned} of them on purpose; "
                  "the case runs once more")]
    assert kept == wanted, f"{case_id}: the records: {kept}"


SET_UP_CASES = {
    # id: (whether the first run's set-up fit in its limit, the second's; the limits its runs
    #      were given, whether it passes)
    "a set-up that took the limit": (False, True, [20, 60], True),
    "a set-up within the limit": (True, True, [20], True),
    "only once": (False, False, [20, 60], False),
}


@pytest.mark.parametrize("case_id", list(SET_UP_CASES))
def test_a_case_whose_set_up_took_its_limit_runs_once_more_with_more_time(tmp_path, own_records, case_id):
    first, second, limits, passes = SET_UP_CASES[case_id]
    count, done = tmp_path / "runs", tmp_path / "done"

    def set_up(fits):
        return f'touch "{done}"' if fits else ":"

    # Each run fails, as a run ended at its deadline does; its set-up leaves `done` when it fit.
    run = script(tmp_path / "run", f'[ -e "{done}" ] && echo "what the first run left"\n'
                                   f'echo "$OSVER_TIME_LIMIT" >>"{count}"\n'
                                   f'if [ "$(wc -l <"{count}")" = 1 ]; then {set_up(first)}; else {set_up(second)}; fi\n'
                                   "exit 1\n")

    def slow(case):
        return None if done.exists() else "its program did not get to its end"
    case = cases.Case("set-up case", [run], limit=20, expect="fail", env={"OSVER_TIME_LIMIT": 20},
                      slow_set_up=slow, limit_again=60, reset=[done], not_in_output=["what the first run left"],
                      checks=[lambda case: [] if done.exists() else ["no set-up"]])
    cases.run_cases([case], tmp_path / "logs")
    said = cases.judge(case)
    given = [int(line) for line in count.read_text().split()]
    assert given == limits, f"{case_id}: its runs were given the time limits {given}"
    assert (said == []) is passes, f"{case_id}: the problems found: {said}"
    kept = records.read(own_records, TEST)
    wanted = [] if len(limits) == 1 else [
        ("retry", "set-up case: its program did not get to its end; the case runs once more, with a time limit "
                  "of 60 s")]
    assert kept == wanted, f"{case_id}: the records: {kept}"


# --- cases.watch and judge: a case's time is its own ---

def test_a_case_is_charged_until_its_end_was_first_seen(tmp_path):
    """A quick case judged after a slow one is charged its own time: the slow one ends well
    after the quick one has, whatever the machine's pace, as it waits for the quick one's end."""
    mark = tmp_path / "quick-ended"
    quick = cases.Case("quick", ["touch", mark], limit=60)
    slow = cases.Case("slow", ["sh", "-c", f'until [ -e "{mark}" ]; do sleep 0.1; done; sleep 5'], limit=60)
    cases.run_cases([quick, slow], tmp_path)
    assert cases.judge(slow) == [], "the slow case failed"
    assert cases.judge(quick) == [], "the quick case failed"
    assert quick.took < slow.took, \
        f"the quick case, judged after the slow one, was charged {quick.took:.1f} s, the slow one {slow.took:.1f} s"


def test_a_case_at_its_limit_is_ended_as_out_of_time(tmp_path):
    endless = cases.Case("endless", ["sleep", "60"], limit=1)
    cases.run_cases([endless], tmp_path)
    assert endless.ran_out, "a case at its limit was not ended as one out of time"
    assert endless.child.status is not None and endless.child.status < 0, \
        f"the case at its limit ended by itself (status {endless.child.status}), not by the watch"
    said = cases.judge(endless)
    assert "it still ran after its time limit of 1 s; it was ended" in said, f"the problems found: {said}"


def test_cases_run_no_more_than_at_once_allows_and_all_run(tmp_path):
    """Each case counts itself in while it runs, a second long: with two at a time, none of
    three finds a third beside it, and every one runs."""
    count, lock = tmp_path / "running", tmp_path / "lock"
    body = (f'flock "{lock}" sh -c \'echo x >>"{count}"\'; [ "$(wc -l <"{count}")" -le 2 ] || echo crowded; '
            f'sleep 1; flock "{lock}" sed -i 1d "{count}"; echo ran')
    table = [cases.Case(f"case {index}", ["sh", "-c", body], limit=60) for index in range(3)]
    cases.run_cases(table, tmp_path / "logs", at_once=2)
    for case in table:
        said = cases.judge(case)
        assert said == [] and case.output() == "ran\n", \
            f"{case.name} printed {case.output()!r} ({said}): more than two ran at once, or it did not run"


# --- wine.end_session: at once, or after the session's wait ---

@pytest.fixture
def stand_in_server(tmp_path, monkeypatch):
    """A wineserver whose -w returns only once -k was given, as a session that would never
    end by itself; it logs each call. Returns the prefix (a folder) and the log of calls."""
    killed = tmp_path / "killed"
    calls = tmp_path / "calls"
    server = script(tmp_path / "wineserver", f'echo "$1" >>"{calls}"\n'
                                             f'case "$1" in\n  -k) touch "{killed}" ;;\n'
                                             f'  -w) while [ ! -e "{killed}" ]; do sleep 0.1; done ;;\nesac\n')
    monkeypatch.setenv("OSVER_WINESERVER", str(server))
    prefix = tmp_path / "prefix"
    prefix.mkdir()
    return prefix, calls


def test_a_session_ended_at_once_is_not_waited_for(stand_in_server, capsys):
    prefix, calls = stand_in_server
    started = time.monotonic()
    ended = wine.end_session(prefix, at_once=True)
    took = time.monotonic() - started
    assert calls.read_text().split() == ["-k", "-w"], f"the server's calls: {calls.read_text().split()}"
    assert ended, "a session that ended on -k was said to be still there"
    assert "still ran" not in capsys.readouterr().err, "a session ended at once was noted as one that lingered"
    # The plain end waits up to WINE_EXIT_BOUND for a session to end by itself.
    assert took < wine.WINE_EXIT_BOUND, f"ending the session at once took {took:.0f} s"


def test_a_plain_end_waits_for_the_session_and_notes_it(tmp_path, stand_in_server):
    prefix, calls = stand_in_server
    code = ("import sys\n"
            "from harness import processes, wine\n"
            "def body(args):\n"
            "    print('ended:', wine.end_session(args[0]))\n"
            "processes.main(body)\n")
    result, took = run_child(tmp_path, code, {"OSVER_TIME_LIMIT": short_limit()}, [prefix])
    output = result.output or ""
    assert calls.read_text().split() == ["-w", "-k", "-w"], f"the server's calls: {calls.read_text().split()}"
    assert re.search(rf"^note: the Wine session of {re.escape(str(prefix))} still ran [0-9]+ s after its programs "
                     r"had gone; it is ended", output, re.MULTILINE), f"no note of the session's end:\n{output}"
    assert "ended: False" in output, f"a session that had to be ended was not said to be:\n{output}"
    assert took < 20, f"the script took {took:.0f} s with 2 s of working time left"


# --- wine.prefix_for: a failed preparation leaves no prefix taken as ready ---

def test_a_prefix_whose_clone_failed_is_not_taken_as_ready(tmp_path, fake_wine, monkeypatch):
    """The clone hard-links the base, its ready mark among the rest; a `cp` that links all and
    then fails, as one cut short would, must leave the clone unready, for this caller and the
    next."""
    fake_wine("exit 0\n")
    prefixes = tmp_path / "prefixes"
    (prefixes / "base").mkdir(parents=True)
    (prefixes / "base" / ".osver-ready").touch()
    monkeypatch.setenv("OSVER_WINE_PREFIXES", str(prefixes))
    tools = tmp_path / "tools"
    tools.mkdir()
    script(tools / "cp", 'PATH=/usr/bin:/bin cp "$@"\nexit 1\n')
    monkeypatch.setenv("PATH", f"{tools}{os.pathsep}{os.environ['PATH']}")
    for attempt in ("first", "second"):
        with pytest.raises(common.Failure, match="could not prepare the Wine prefix cut"):
            wine.prefix_for("win10", "cut")
        assert not (prefixes / "cut" / ".osver-ready").exists(), \
            f"{attempt} call: a clone that failed is left marked ready"
    assert (prefixes / "base" / ".osver-ready").exists(), "the base lost its own ready mark"


# --- wine.finish: cmd's own second start of a program it could not start ---

@pytest.mark.parametrize("code, ok, said", [
    ("0", True, ""),
    ("9009", False, "cmd-again never started: cmd could not start it at either start (exit code 9009)"),
], ids=["the second start ran", "neither start ran"])
def test_cmds_second_start_is_recorded_once(fake_wine, program, own_records, capsys, code, ok, said):
    """The batch file starts the program once more when cmd gave 9009; the run reads the mark
    cmd left, records one retry and judges the start that counts."""
    fake_wine(RUN_FILES + 'echo started >"$stem.started"\necho "Can\'t recognize it" >&2\n'
              f'echo again >"$stem.again"\necho {code} >"$stem.code"\nexit 0\n')
    run = wine.run("cmd-again", program, bound=30)
    retries = [text for kind, text in records.read(own_records, TEST) if kind == "retry"]
    assert (run.ok, run.said) == (ok, said), f"judged {run.outcome} {run.code} {run.said!r}"
    assert retries == ["cmd-again: cmd could not start it (exit code 9009)"], \
        f"the retry records: {retries}"
    assert "cmd started it once more" in capsys.readouterr().err, "no note of cmd's second start"


def test_a_start_cmd_made_at_once_is_not_counted_again(fake_wine, program, own_records):
    fake_wine(RUN_FILES + 'echo started >"$stem.started"\necho 9009 >"$stem.code"\nexit 0\n')
    run = wine.run("no-again", program, bound=30)
    assert run.said == "no-again ended with exit code 9009" and not records.read(own_records, TEST), \
        f"a 9009 with no mark of cmd's second start: {run.said!r}, {records.read(own_records, TEST)}"
