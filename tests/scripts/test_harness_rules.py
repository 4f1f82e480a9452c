"""Rules of the harness's library that its callers lean on, each shown with a small
stand-in: a fake Wine (OSVER_WINE) that fails, never ends, or is killed after writing its
code; `sleep` as a step that outlives its bound or a process left in a prefix; a user.reg
written here. What depends on the process's own deadline or display runs in a child script
of its own, given a working time of a few seconds."""

import os
import pathlib
import re
import sys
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


def test_a_command_wine_failed_to_start_is_started_once_more(tmp_path, fake_wine, own_records):
    count = tmp_path / "starts"
    fake_wine(f'echo started >>"{count}"\n'
              f'if [ "$(wc -l <"{count}")" -eq 1 ]; then\n'
              f'  echo "wine: {wine.START_FAILURE}"\n  exit 1\nfi\nexit 0\n')
    status = wine.command(["reg", "add", "HKCU\\Software\\Wine"], 30, log=tmp_path / "log")
    assert starts(count) == 2, f"a command Wine failed to start was started {starts(count)} times, not twice"
    assert status == 0, f"the second start's status was not the one returned: {status}"
    kinds = [kind for kind, _ in records.read(own_records, TEST)]
    assert kinds == ["retry"], f"the second start was recorded as {kinds}, not one retry"


def test_a_command_wine_fails_to_start_every_time_is_started_twice_only(tmp_path, fake_wine, own_records):
    count = tmp_path / "starts"
    fake_wine(f'echo started >>"{count}"\necho "wine: {wine.START_FAILURE}"\nexit 1\n')
    status = wine.command(["reg", "add", "HKCU\\Software\\Wine"], 30, log=tmp_path / "log")
    assert starts(count) == 2, f"a command Wine never starts was started {starts(count)} times, not twice"
    assert status == 1, f"the command's status was {status}, not Wine's 1"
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
