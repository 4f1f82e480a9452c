"""The figures scripts/bench prints: median, minimum and maximum of each program's times and
the median of the per-pair ratios, in milliseconds, and whether the ratio meets its goal.
`scripts/bench --row` makes the row a run makes from its samples, with no Wine and no
build, so the committed samples can show what once came out wrong: times of differing
numbers of digits, an even count whose median has a fraction and seven digits, an even count
whose two middle samples give other figures than their mean, and a locale with a decimal
comma. Samples that are no times must stop it. And the time a run reads from the poller's
answer: after a second start of the poller, only that start's answer."""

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
     "| win2003 (5.2) | 200.0 (105.0–1000.0) | 100.0 (90.0–100.0) | 2.000 | ≤ 1.5: missed |"),
    ("an even count of times of about a second", "win7", "about-a-second.samples",
     "| win7 (6.1) | 1000.1 (1000.0–1000.1) | 980.0 (979.0–981.0) | 1.020 | ≤ 1.05: met |"),
    ("an even count whose median is the mean of its two middle samples", "win2003", "two-middles.samples",
     "| win2003 (5.2) | 102.0 (100.0–200.0) | 96.0 (90.0–99.0) | 1.092 | ≤ 1.5: met |"),
    # Every pair of goal-exactly.samples has the ratio 1.050000: the goal itself is met.
    ("a ratio equal to its goal", "win7", "goal-exactly.samples",
     "| win7 (6.1) | 105.0 (52.5–210.0) | 100.0 (50.0–200.0) | 1.050 | ≤ 1.05: met |"),
]
C_LOCALE = {"LC_ALL": "C"}

# case, samples, what the error names (@FIXTURES@ the fixtures' folder)
REFUSALS = [
    ("no samples", "empty.samples", "no samples in @FIXTURES@/empty.samples"),
    ("lines that are not two times", "not-two-times.samples",
     "@FIXTURES@/not-two-times.samples: lines that are not two times in microseconds: 2:105000\t100000;3:105000 0;"),
    ("a single line that is not two times", "one-bad-line.samples",
     "@FIXTURES@/one-bad-line.samples: lines that are not two times in microseconds: 2:105000 100000 2;"),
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
WINE_FIRST_START = ("Application could not be started, or no application associated with the specified file.\n"
                    "ShellExecuteEx failed: Internal error.\n")

# case, the answer, the version osver must show (None: the reference's answer), the time read
# or the error's words
ANSWERS = [
    ("osver's answer, as Wine's console writes it", WIN7_ANSWER, "6.1", "135612"),
    ("the reference's answer, whose label is no version", "98001\tThe reference window\n", None, "98001"),
    ("osver showing another version", WIN7_ANSWER, "5.2",
     "error: osver.exe shows 'Microsoft Windows 7 6.1.7601', not version 5.2: the personality did not take"),
    ("osver showing a version that only begins with the one asked", "135612\tMicrosoft Windows 6.10.100\r\n", "6.1",
     "error: osver.exe shows 'Microsoft Windows 6.10.100', not version 6.1: the personality did not take"),
    ("an answer with a failed start's message at its head", WINE_FIRST_START + WIN7_ANSWER, None,
     "error: osver.exe: no start-to-ready time in the poller's answer '" + WINE_FIRST_START + WIN7_ANSWER.rstrip()
     + "'"),
    ("no answer", "", None, "error: osver.exe: no start-to-ready time in the poller's answer ''"),
]


@pytest.mark.parametrize(("answer", "version", "want"), [case[1:] for case in ANSWERS],
                         ids=[case[0] for case in ANSWERS])
def test_the_time_read_from_the_answer(answer, version, want):
    try:
        got = bench.ready_answer(answer, "osver.exe", version)
    except common.Failure as failure:
        got = f"error: {failure}"
    assert got == want


def test_a_second_start_of_the_poller_gives_only_its_own_answer(tmp_path, monkeypatch, capfd):
    """Wine's first start of the poller fails before cmd ran it, printing its message where
    the program's output goes; the second start answers. The time is read from that answer
    alone, and the first start's message is shown on standard error."""
    fake_wine = FIXTURES / "wine-failing-first-start"
    assert fake_wine.is_file(), f"fixture {fake_wine} is missing"
    state = tmp_path / "state"
    state.mkdir()
    prefix = tmp_path / "prefix"
    prefix.mkdir()
    # The second start is this case's own doing: recorded in a folder of the case's, where it
    # is looked for, not among the test's records, which the summary counts as the machine's.
    records_folder = tmp_path / "records"
    for name, value in {"OSVER_WINE": str(fake_wine), "OSVER_WINESERVER": "/bin/true",
                        "OSVER_FAKE_STATE": str(state), "OSVER_FAKE_ANSWER": WIN7_ANSWER,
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
    starts = len(list(state.glob("start.*")))
    errors = capfd.readouterr().err
    assert (got, starts) == ("135612", 2), f"read '{got}' after {starts} start(s); stderr: {errors}"
    assert "ShellExecuteEx failed: Internal error." in errors, f"the first start's message is not on stderr: {errors}"
    recorded = [kind for kind, _ in records.read(records_folder, "poller")]
    assert recorded == ["retry"], f"the second start was recorded as {recorded}, not as one retry"
