"""scripts/fuzz judges each target's run by its exit status and its libFuzzer log: a crash,
a run that tried only its seeds and a run that saw no coverage must each fail with their
own words, and a clean run must pass with the figures of its log. The committed logs are
cut from real runs; `scripts/fuzz --judge` is the judgement a run uses, with nothing built."""

import pathlib

import pytest

from harness import processes

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "scripts" / "fixtures" / "fuzz"
JUDGE_BOUND = 60

# case, exit status of the target, log, exit of the judgement, executions exec/s coverage
# features (as the table prints them), result (@LOG@ the log's path)
CASES = [
    ("a clean run", 0, "clean.log", 0, "73039 18259 262 533", "clean"),
    ("a run of only its seeds", 0, "only-seeds.log", 2, "7 2 206 292",
     "NOT FUZZED: 7 executions, 7 of them the seeds', see @LOG@"),
    ("a log with no coverage", 0, "no-coverage.log", 2, "73039 18259 - -",
     "NO COVERAGE: its log names none (not instrumented?), see @LOG@"),
    ("a crash exit, with a log that looks fuzzed", 77, "crash.log", 1, "5120 5120 211 318",
     "FOUND (exit 77), see @LOG@"),
    ("an empty log", 0, "empty.log", 2, "- - - -", "NOT FUZZED: no executions, no of them the seeds', see @LOG@"),
]


def judge(*args):
    result = processes.run(["bash", str(ROOT / "scripts" / "fuzz"), "--judge", *args], JUDGE_BOUND, capture=True)
    assert not result.timed_out, f"scripts/fuzz --judge {' '.join(args)} still ran after {JUDGE_BOUND} s"
    return result


@pytest.mark.parametrize(("status", "log", "want_exit", "want_figures", "want_result"),
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_judges_the_log(status, log, want_exit, want_figures, want_result):
    log = FIXTURES / log
    # Only the empty log may be empty: a fixture lost in a checkout would read as that case.
    assert log.is_file() and (log.stat().st_size > 0 or log.name == "empty.log"), \
        f"fixture {log} is missing or empty"
    want_result = want_result.replace("@LOG@", str(log))
    result = judge(str(status), str(log))
    lines = result.output.splitlines()
    row = lines[-1] if lines else ""
    fields = row.split(None, 5)
    fields += [""] * (6 - len(fields))
    target, executions, rate, coverage, features, got_result = fields
    problems = []
    if result.status != want_exit:
        problems.append(f"exit {result.status}, not {want_exit}")
    if target != log.name:
        problems.append(f"target '{target}'")
    figures = f"{executions} {rate} {coverage} {features}"
    if figures != want_figures:
        problems.append(f"figures '{figures}', not '{want_figures}'")
    if got_result != want_result:
        problems.append(f"result '{got_result}', not '{want_result}'")
    assert not problems, f"{' '.join(problems)} (output: {';'.join(lines)})"


def test_an_exit_status_that_is_no_number_is_refused_with_the_usage():
    # An argument the judgement cannot read is refused, not judged.
    result = judge("crashed", str(FIXTURES / "crash.log"))
    assert result.status != 0 and "usage: scripts/fuzz --judge EXIT_STATUS LOG" in result.output, \
        f"--judge crashed: exit {result.status}: {';'.join(result.output.splitlines())}"


# --- Whole runs, with stand-ins for the built targets ---

# A run's own bound: the stand-ins end at once or never, and the one that never ends is ended
# at the short deadline below.
RUN_BOUND = 120
# Seconds of the run's deadline, and the share of them it keeps for its clean-up: the run
# waits for a target that never ends until about ten seconds have gone.
RUN_TIME_LIMIT = "20"
RUN_CLEANUP_SHARE = "5"
# The run past the build: fuzz.run_targets on a source folder and a build folder of the case's.
RUN_TARGETS = ("import pathlib, sys; sys.path.insert(0, sys.argv.pop(1)); import fuzz; from harness import processes; "
               "processes.main(lambda argv: fuzz.run_targets(argv[0], pathlib.Path(argv[1]), pathlib.Path(argv[2])))")

# case, what the stand-in does (@LOG@ a committed log), the run's exit, the words its table row
# and its error must hold
WHOLE_RUNS = [
    ("a target that never ends", "exec sleep 3600", 1,
     "TIMED OUT: still running at the deadline, it was ended; see ",
     "error: a target still ran at the deadline: its run was ended"),
    ("a target that runs only its seeds", 'exec cat "@LOG@"', 1,
     "NOT FUZZED: 7 executions, 7 of them the seeds', see ",
     "error: a target did not fuzz: its run checked nothing"),
]


def stand_in_tree(tmp_path, script):
    """A fuzz source folder with one target and its seed, and a build folder whose built
    target is a shell stand-in running `script`."""
    source, build = tmp_path / "fuzz", tmp_path / "build"
    (source / "corpus" / "stand_in").mkdir(parents=True)
    (source / "stand_in_fuzzer.cpp").write_text("// the stand-in's source: not built\n")
    (source / "corpus" / "stand_in" / "seed").write_text("1\n")
    build.mkdir()
    target = build / "stand_in_fuzzer"
    target.write_text(f"#!/bin/sh\n{script}\n")
    target.chmod(0o755)
    return source, build


@pytest.mark.parametrize(("script", "want_exit", "want_result", "want_error"), [run[1:] for run in WHOLE_RUNS],
                         ids=[run[0] for run in WHOLE_RUNS])
def test_a_whole_run_fails_a_target_that_did_not_end_or_fuzz(tmp_path, script, want_exit, want_result, want_error):
    log = FIXTURES / "only-seeds.log"
    assert log.is_file() and log.stat().st_size > 0, f"fixture {log} is missing or empty"
    source, build = stand_in_tree(tmp_path, script.replace("@LOG@", str(log)))
    result = processes.run(["/usr/bin/python3", "-c", RUN_TARGETS, str(ROOT / "scripts" / "lib"), "1", str(source),
                            str(build)], RUN_BOUND, capture=True,
                           env={"OSVER_TIME_LIMIT": RUN_TIME_LIMIT, "OSVER_CLEANUP_SHARE": RUN_CLEANUP_SHARE})
    assert not result.timed_out, f"the run of the stand-in still ran after {RUN_BOUND} s"
    lines = result.output.splitlines()
    rows = [line for line in lines if line.startswith("stand_in ")]
    problems = []
    if result.status != want_exit:
        problems.append(f"exit {result.status}, not {want_exit}")
    want_row = want_result + str(build / "run" / "stand_in" / "log")
    if len(rows) != 1 or not rows[0].endswith(want_row):
        problems.append(f"table rows {rows}, not one ending '{want_row}'")
    if want_error not in lines:
        problems.append(f"no line '{want_error}'")
    assert not problems, f"{' '.join(problems)} (output: {';'.join(lines)})"
