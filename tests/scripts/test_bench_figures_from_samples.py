"""The figures scripts/bench prints: median, minimum and maximum of each program's times and
the median of the per-pair ratios, in milliseconds, and whether the ratio meets its goal.
`scripts/bench --row` makes the row a run makes from its samples, with no Wine and no
build, so the committed samples can show what once came out wrong: times of differing
numbers of digits, an even count whose median has a fraction and seven digits, an even count
whose two middle samples give other figures than their mean, and a locale with a decimal
comma; and the samples the poller started twice, marked, counted per program. Samples that
are no times must stop it. And the time a run reads from the poller's answer: after a second
start of the poller, only that start's answer; after the poller's own second start of the
program, its mark; and when both of its starts failed, an error that says so."""

import pathlib

import pytest

import bench
from harness import common, processes, records

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "scripts" / "fixtures" / "bench"
ROW_BOUND = 60
LOCALE_BOUND = 600

# case, personality, samples, the row. The expected figures are worked out by hand from
# the samples: digits.samples sorted is 105000 200000 1000000 (by text it would be 1000000
# 105000 200000) against 90000 100000 100000, ratios 1.05 2 11.1; about-a-second.samples
# has the middle pair 1000054 1000055 (median 1000054.5 µs, 1000.1 ms), references 979000 to
# 981000 (middle 980000 980100) and ratios 1.019423 to 1.021543 (middle 1.020360 1.020429);
# two-middles.samples has the middle pairs 101000 103000 (median 102.0 ms, where the lower
# would be 101.0 and the upper 103.0), references 95000 97000 (96.0, not 95.0 or 97.0) and
# ratios 1.061856 1.122222 (1.092, not 1.062 or 1.122, nor 1.062 for the ratio of the medians).
ROWS = [
    ("times of five to seven digits", "win2003", "digits.samples",
     "| win2003 (5.2) | 200.0 (105.0–1000.0) | 100.0 (90.0–100.0) | 2.000 | ≤ 1.5: missed | 0 / 0 |"),
    ("an even count of times of about a second", "win7", "about-a-second.samples",
     "| win7 (6.1) | 1000.1 (1000.0–1000.1) | 980.0 (979.0–981.0) | 1.020 | ≤ 1.05: met | 0 / 0 |"),
    ("an even count whose median is the mean of its two middle samples", "win2003", "two-middles.samples",
     "| win2003 (5.2) | 102.0 (100.0–200.0) | 96.0 (90.0–99.0) | 1.092 | ≤ 1.5: met | 0 / 0 |"),
    # Every pair of goal-exactly.samples has the ratio 1.050000: the goal itself is met.
    ("a ratio equal to its goal", "win7", "goal-exactly.samples",
     "| win7 (6.1) | 105.0 (52.5–210.0) | 100.0 (50.0–200.0) | 1.050 | ≤ 1.05: met | 0 / 0 |"),
    # started-twice.samples is goal-exactly.samples with a fourth pair and marks: two of osver's
    # times (its minimum among them) and one of the reference's are of a second start. They
    # count as times like any other and are counted apart, per program.
    ("samples started twice, counted per program", "win7", "started-twice.samples",
     "| win7 (6.1) | 105.0 (52.5–210.0) | 100.0 (50.0–200.0) | 1.050 | ≤ 1.05: met | 2 / 1 |"),
]
C_LOCALE = {"LC_ALL": "C"}

# case, samples, what the error names (@FIXTURES@ the fixtures' folder)
REFUSALS = [
    ("no samples", "empty.samples", "no samples in @FIXTURES@/empty.samples"),
    ("lines that are not two times", "not-two-times.samples",
     "@FIXTURES@/not-two-times.samples: lines that are not two times in microseconds: 2:105000\t100000;3:105000 0;"),
    ("a single line that is not two times", "one-bad-line.samples",
     "@FIXTURES@/one-bad-line.samples: lines that are not two times in microseconds: 2:105000 100000 2;"),
    # A time is marked once, right after its digits.
    ("second-start marks out of place", "malformed-marks.samples",
     "@FIXTURES@/malformed-marks.samples: lines that are not two times in microseconds: "
     "2:105000** 100000;3:105000 * 100000;4:*105000 100000;"),
]


def bench_row(personality, samples, env):
    """The row for `personality` and `samples`, with the environment `env`: status and output
    (stdout and stderr), the trailing newline taken off as a shell's $(...) does."""
    result = processes.run(["bash", str(ROOT / "scripts" / "bench"), "--row", personality, str(samples)],
                           ROW_BOUND, capture=True, env=env)
    assert not result.timed_out, f"scripts/bench --row {personality} {samples} still ran after {ROW_BOUND} s"
    return result.status, result.output.rstrip("\n")


@pytest.fixture(scope="module")
def comma_locale():
    """A locale whose decimal point is a comma, made here from the system's locale sources; a
    locale that does not take, or keeps the point, could not show a fault."""
    locales = processes.temporary_folder() / "locales"
    locales.mkdir()
    # localedef compiles the whole locale: seconds alone, minutes beside four copies of the suite.
    made = processes.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(locales / "de_DE.UTF-8")], LOCALE_BOUND,
                         capture=True)
    assert made.status == 0, \
        (f"cannot make the locale de_DE.UTF-8 with localedef (package locales): "
         f"{'it still ran after its bound' if made.timed_out else made.output}")
    env = {"LOCPATH": str(locales), "LC_ALL": "de_DE.UTF-8"}
    point = processes.run(["locale", "decimal_point"], ROW_BOUND, capture=True, env=env)
    assert (point.output or "").strip() == ",", \
        f"the locale made in {locales} does not take or has no decimal comma: {point.output}"
    return env


def check_row(personality, samples, want, env):
    samples = FIXTURES / samples
    assert samples.is_file() and samples.stat().st_size > 0, f"fixture {samples} is missing or empty"
    status, got = bench_row(personality, samples, env)
    assert status == 0 and got == want, f"exit {status}, '{got}', not '{want}'"


@pytest.mark.parametrize(("personality", "samples", "want"), [row[1:] for row in ROWS], ids=[row[0] for row in ROWS])
def test_row(personality, samples, want):
    check_row(personality, samples, want, C_LOCALE)


@pytest.mark.parametrize(("personality", "samples", "want"), [row[1:] for row in ROWS],
                         ids=[f"{row[0]}, in a locale with a decimal comma" for row in ROWS])
def test_row_in_a_locale_with_a_decimal_comma(comma_locale, personality, samples, want):
    check_row(personality, samples, want, comma_locale)


@pytest.mark.parametrize(("samples", "want"), [refusal[1:] for refusal in REFUSALS],
                         ids=[refusal[0] for refusal in REFUSALS])
def test_samples_that_are_no_times_are_refused_naming_them(samples, want):
    assert (FIXTURES / samples).is_file(), f"fixture {FIXTURES / samples} is missing"
    want = "error: " + want.replace("@FIXTURES@", str(FIXTURES))
    status, got = bench_row("win7", FIXTURES / samples, C_LOCALE)
    assert status != 0 and got == want, f"exit {status}, '{got}', not '{want}'"


def test_a_personality_the_bench_does_not_measure_is_refused_with_the_usage():
    status, got = bench_row("win95", FIXTURES / "digits.samples", C_LOCALE)
    assert status != 0 and "usage: scripts/bench --row PERSONALITY SAMPLES" in got, f"--row win95: exit {status}, '{got}'"


# --- The poller's answer ---

WIN7_ANSWER = "135612\tMicrosoft Windows 7 6.1.7601\r\n"
SECOND_START = "second start\t1359\r\n"
WINE_FIRST_START = ("Application could not be started, or no application associated with the specified file.\n"
                    "ShellExecuteEx failed: Internal error.\n")


def malformed_mark(answer):
    return f"error: osver.exe: a malformed second-start mark in the poller's answer '{answer.rstrip()}'"


# case, the answer, the version osver must show (None: the reference's answer), the time read
# and whether the poller started the program twice, or the error's words
ANSWERS = [
    ("osver's answer, as Wine's console writes it", WIN7_ANSWER, "6.1", ("135612", False)),
    ("the reference's answer, whose label is no version", "98001\tThe reference window\n", None, ("98001", False)),
    ("osver showing another version", WIN7_ANSWER, "5.2",
     "error: osver.exe shows 'Microsoft Windows 7 6.1.7601', not version 5.2: the personality did not take"),
    ("osver showing a version that only begins with the one asked", "135612\tMicrosoft Windows 6.10.100\r\n", "6.1",
     "error: osver.exe shows 'Microsoft Windows 6.10.100', not version 6.1: the personality did not take"),
    ("an answer with a failed start's message at its head", WINE_FIRST_START + WIN7_ANSWER, None,
     "error: osver.exe: no start-to-ready time in the poller's answer '" + WINE_FIRST_START + WIN7_ANSWER.rstrip()
     + "'"),
    ("no answer", "", None, "error: osver.exe: no start-to-ready time in the poller's answer ''"),
    ("osver's answer after the poller's second start", SECOND_START + WIN7_ANSWER, "6.1", ("135612", True)),
    ("the reference's answer after the poller's second start", "second start\t1359\n98001\tThe reference window\n",
     None, ("98001", True)),
    ("a second-start mark and no answer", SECOND_START, None,
     "error: osver.exe: no start-to-ready time in the poller's answer ''"),
    ("a second start after another error", "second start\t2\r\n" + WIN7_ANSWER, "6.1",
     malformed_mark("second start\t2\r\n" + WIN7_ANSWER)),
    ("a second-start mark naming no error", "second start\r\n" + WIN7_ANSWER, "6.1",
     malformed_mark("second start\r\n" + WIN7_ANSWER)),
    ("two second-start marks", SECOND_START + SECOND_START + WIN7_ANSWER, "6.1",
     malformed_mark(SECOND_START + SECOND_START + WIN7_ANSWER)),
    ("a second-start mark after the answer", WIN7_ANSWER + SECOND_START, "6.1",
     malformed_mark(WIN7_ANSWER + SECOND_START)),
]


@pytest.mark.parametrize(("answer", "version", "want"), [case[1:] for case in ANSWERS],
                         ids=[case[0] for case in ANSWERS])
def test_the_time_read_from_the_answer(answer, version, want):
    try:
        got = bench.ready_answer(answer, "osver.exe", version)
    except common.Failure as failure:
        got = f"error: {failure}"
    assert got == want


POLLER_FAILED_TWICE = ("cannot start Z:\\tmp\\osver.exe (error 1359, Wine's start failure); it is started once more\r\n"
                      "cannot start Z:\\tmp\\osver.exe (error 1359) on its second start\r\n")

# case, Wine's failed starts of the poller, the poller's answer, its exit code and its errors;
# the time read or the error's words, the starts Wine was asked for, the records kept, and
# what is shown on standard error
POLLER_RUNS = [
    # Wine's first start of the poller fails before cmd ran it, printing its message where the
    # program's output goes; the second start answers. The time is read from that answer alone.
    ("Wine's second start of the poller", 1, WIN7_ANSWER, 0, "", "135612", 2,
     ["retry"], "ShellExecuteEx failed: Internal error."),
    # The poller itself started the program twice: its time is marked for the samples.
    ("the poller's second start of the program", 0, SECOND_START + WIN7_ANSWER, 0,
     POLLER_FAILED_TWICE.splitlines()[0] + "\r\n", "135612*", 1,
     ["retry"], "osver.exe: Wine failed the poller's first start of it (error 1359); the poller started it once more"),
    ("both of the poller's starts of the program failing", 0, "", 2, POLLER_FAILED_TWICE,
     "error: osver.exe did not get ready and close: poller ended with exit code 2 (it could not start the program)",
     1, [], "(error 1359) on its second start"),
]


@pytest.mark.parametrize(("failed_starts", "answer", "code", "errors", "want", "starts", "recorded", "shown"),
                         [case[1:] for case in POLLER_RUNS], ids=[case[0] for case in POLLER_RUNS])
def test_the_time_of_a_run_of_the_poller(tmp_path, monkeypatch, capfd, failed_starts, answer, code, errors, want,
                                         starts, recorded, shown):
    """A run of the poller under a stand-in Wine: the time the bench reads, the starts made,
    the second starts recorded, once each, and what the user is shown."""
    fake_wine = FIXTURES / "wine-answering-as-the-poller"
    assert fake_wine.is_file(), f"fixture {fake_wine} is missing"
    state = tmp_path / "state"
    state.mkdir()
    prefix = tmp_path / "prefix"
    prefix.mkdir()
    # The second starts are this case's own doing: recorded in a folder of the case's, where
    # they are looked for, not among the test's records, which the summary counts as the machine's.
    records_folder = tmp_path / "records"
    for name, value in {"OSVER_WINE": str(fake_wine), "OSVER_WINESERVER": "/bin/true",
                        "OSVER_FAKE_STATE": str(state), "OSVER_FAKE_FAILED_STARTS": str(failed_starts),
                        "OSVER_FAKE_ANSWER": answer, "OSVER_FAKE_CODE": str(code), "OSVER_FAKE_ERRORS": errors,
                        "WINEPREFIX": str(prefix), "OSVER_TEST_RECORDS": str(records_folder),
                        "OSVER_TEST_NAME": "poller"}.items():
        monkeypatch.setenv(name, value)
    run = bench.Bench(1)
    run.osver = tmp_path / "osver.exe"
    run.poller = tmp_path / "ready_poller.exe"
    for program in (run.osver, run.poller):
        program.write_bytes(b"MZ")
    try:
        got = run.ready_time(run.osver, "6.1")
    except common.Failure as failure:
        got = f"error: {failure}"
    made = len(list(state.glob("start.*")))
    errors = capfd.readouterr().err
    assert (got, made) == (want, starts), f"read '{got}' after {made} start(s); stderr: {errors}"
    assert shown in errors, f"'{shown}' is not on stderr: {errors}"
    kept = [kind for kind, _ in records.read(records_folder, "poller")]
    assert kept == recorded, f"the run was recorded as {kept}, not as {recorded}"
