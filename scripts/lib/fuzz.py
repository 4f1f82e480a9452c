"""Builds the libFuzzer targets with clang into build/fuzz and runs each one for the given
number of seconds (default 60) from a fresh copy of its seed corpus; the committed corpus
is only read. Prints executions and coverage per target and exits non-zero when any
target found a crash, a sanitizer report, a broken invariant, a hang or a memory blow-up.

  scripts/fuzz [seconds]
  scripts/fuzz --judge EXIT_STATUS LOG   judges one target's log as a run does, builds and
                                         runs nothing; exit 0 clean, 1 found, 2 did not fuzz
"""

import dataclasses
import os
import pathlib
import re
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[0]))
from harness import common, processes  # noqa: E402

JUDGE_USAGE = "usage: scripts/fuzz --judge EXIT_STATUS LOG"
RUN_USAGE = "usage: scripts/fuzz [seconds]   (whole seconds, default 60)"
# What a finding's log shows first, for a reader who is not to open the whole log.
FINDING_LINES = re.compile(r"invariant broken|ERROR:|runtime error|SUMMARY")


@dataclasses.dataclass
class Judgement:
    """What a target's log says: the figures (empty when the log names none), the table's
    words (with the log named for a reader to look at) and the verdict: clean, found, idle
    or timeout."""

    executions: str
    seeded: str
    rate: str
    coverage: str
    features: str
    result: str
    verdict: str


def _last(pattern, text):
    found = re.findall(pattern, text, flags=re.MULTILINE)
    return found[-1] if found else ""


def judge_log(status, log):
    """Judges the libFuzzer log `log` of a target that exited with `status` (None: it still
    ran at the deadline and was ended)."""
    try:
        text = pathlib.Path(log).read_bytes().decode("utf-8", errors="replace")
    except OSError:
        text = ""
    executions = _last(r"^stat::number_of_executed_units: *(.*)$", text)
    # The runs that only read the seed corpus in, before any input of the fuzzer's own.
    seeded = _last(r"^#([0-9]*)[ \t\r\f\v]*INITED .*$", text)
    rate = _last(r"^stat::average_exec_per_sec: *(.*)$", text)
    coverage = _last(r"cov: ([0-9]*)", text)
    features = _last(r"ft: ([0-9]*)", text)
    result = verdict = "clean"
    if status is None:
        result = f"TIMED OUT: still running at the deadline, it was ended; see {log}"
        verdict = "timeout"
    elif status != 0:
        result = f"FOUND (exit {status}), see {log}"
        verdict = "found"
    # A run that tried nothing past its seeds, or saw no coverage, checked nothing.
    elif not (re.fullmatch(r"[0-9]+", executions) and re.fullmatch(r"[0-9]+", seeded)) or int(executions) <= int(
        seeded
    ):
        result = (
            f"NOT FUZZED: {executions or 'no'} executions, {seeded or 'no'} of them the seeds', see {log}"
        )
        verdict = "idle"
    elif not re.fullmatch(r"[1-9][0-9]*", coverage):
        result = f"NO COVERAGE: its log names none (not instrumented?), see {log}"
        verdict = "idle"
    return Judgement(executions, seeded, rate, coverage, features, result, verdict)


def _table_line(*fields):
    return "%-16s %12s %9s %9s %9s  %s" % fields


def print_header():
    print(_table_line("target", "executions", "exec/s", "coverage", "features", "result"), flush=True)


def print_row(target, judged):
    print(
        _table_line(
            target,
            judged.executions or "-",
            judged.rate or "-",
            judged.coverage or "-",
            judged.features or "-",
            judged.result,
        ),
        flush=True,
    )


def judge_only(args):
    if len(args) != 2 or not re.fullmatch(r"[0-9]+", args[0]):
        common.fail(JUDGE_USAGE)
    judged = judge_log(int(args[0]), args[1])
    print_header()
    print_row(os.path.basename(args[1]), judged)
    return {"clean": 0, "found": 1}.get(judged.verdict, 2)


def exit_status(child):
    """The status as a shell gives it, which the table prints: 128 + N for signal N."""
    return 128 - child.status if child.status < 0 else child.status


def main(argv):
    if argv[:1] == ["--judge"]:
        return judge_only(argv[1:])

    seconds = argv[0] if argv else "60"
    if not re.fullmatch(r"[1-9][0-9]{0,5}", seconds):
        common.fail(RUN_USAGE)

    fuzz_source = common.ROOT / "fuzz"
    fuzz_build = common.BUILD / "fuzz"
    fuzz_build.mkdir(parents=True, exist_ok=True)

    common.ensure_packages()
    # On every run, not only without a cache: a configure that stopped half-way leaves a cache
    # and no build, and the compiler to use is the one found now.
    common.configure_fuzz_build()
    common.run_step(
        "fuzz: build",
        lambda: common.logged(
            fuzz_build / "build.log", ["cmake", "--build", str(fuzz_build), "-j", str(len(os.sched_getaffinity(0)) or 1)]
        ),
    )

    return run_targets(seconds, fuzz_source, fuzz_build)


def run_targets(seconds, fuzz_source, fuzz_build):
    """Runs the built targets of `fuzz_source` (TARGET_fuzzer.cpp, seeds in corpus/TARGET)
    found in `fuzz_build` for `seconds` each, side by side, and judges each one's log."""
    targets = sorted(source.name[: -len("_fuzzer.cpp")] for source in fuzz_source.glob("*_fuzzer.cpp"))
    if not targets:
        common.fail(f"no fuzz targets (*_fuzzer.cpp) in {fuzz_source}")

    # The targets run side by side, one process each, so the wall time is one period. A TERM or
    # INT ends them: the session's clean-up ends every child still running.
    common.step(f"fuzz: {len(targets)} targets, {seconds} s each")
    children = {}
    started = {}
    for target in targets:
        work = fuzz_build / "run" / target
        shutil.rmtree(work, ignore_errors=True)
        (work / "corpus").mkdir(parents=True)
        findings = fuzz_build / "findings" / target
        findings.mkdir(parents=True, exist_ok=True)
        (work / "started").touch()
        started[target] = (work / "started").stat().st_mtime_ns
        seeds = [seed for seed in (fuzz_source / "corpus" / target).glob("*") if seed.is_file()]
        if not seeds:
            common.fail(f"no seed corpus for {target} in {fuzz_source / 'corpus' / target}")
        for seed in seeds:
            shutil.copy(seed, work / "corpus" / seed.name)
        # Findings live outside the run folder, so the next run does not wipe a reproducer.
        children[target] = processes.start(
            [
                str(fuzz_build / f"{target}_fuzzer"),
                f"-max_total_time={seconds}",
                "-timeout=10",
                "-print_final_stats=1",
                f"-artifact_prefix={findings}/",
                str(work / "corpus"),
            ],
            stdout=work / "log",
            stderr=subprocess.STDOUT,
            name=target,
        )

    statuses = {}
    for target, child in children.items():
        if child.wait():
            statuses[target] = exit_status(child)
        else:
            child.end()
            statuses[target] = None

    verdicts = set()
    print_header()
    for target in targets:
        judged = judge_log(statuses[target], fuzz_build / "run" / target / "log")
        verdicts.add(judged.verdict)
        print_row(target, judged)

    if "found" in verdicts:
        for target in targets:
            if not statuses[target]:
                continue
            log = fuzz_build / "run" / target / "log"
            print(f"\n{target}:", file=sys.stderr)
            try:
                lines = log.read_bytes().decode("utf-8", errors="replace").splitlines()
            except OSError:
                lines = []
            for line in [line for line in lines if FINDING_LINES.search(line)][:3]:
                print(line, file=sys.stderr)
            for artifact in sorted((fuzz_build / "findings" / target).rglob("*")):
                if artifact.is_file() and artifact.stat().st_mtime_ns > started[target]:
                    print(f"  reproduce: {fuzz_build / f'{target}_fuzzer'} {artifact}", file=sys.stderr)
        sys.stderr.flush()
        common.fail("fuzzing found a fault")
    if "timeout" in verdicts:
        common.fail("a target still ran at the deadline: its run was ended")
    if "idle" in verdicts:
        common.fail("a target did not fuzz: its run checked nothing")
    common.step("fuzz: nothing found")
    return 0


if __name__ == "__main__":
    processes.main(main)
