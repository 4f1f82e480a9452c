"""The registry comparison's reading of a registry file after a run, on small fixtures: a
key whose data stayed but whose time moved reads as written, wherever it is (the key under
which Wine's network driver works included); a key that stayed reads as it was; the display
driver's registration date is evened out and nothing else."""

import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts" / "lib"))
from harness import processes  # noqa: E402

FIXTURES = ROOT / "tests" / "scripts" / "fixtures" / "registry"
# The comparison's reading mode: a registry file after a run as the comparison reads it.
READING = [sys.executable, str(ROOT / "tests" / "e2e" / "run_registry_compare.py"), "--normalised"]
READING_BOUND = 60


def reading(after):
    """The comparison's reading of fixture after against before.reg; fails the test when
    there is none."""
    before, after = FIXTURES / "before.reg", FIXTURES / after
    for path in (before, after):
        assert path.is_file() and path.stat().st_size > 0, f"fixture {path} is missing or empty"
    result = processes.run([*READING, before, after], READING_BOUND, capture=True)
    assert not result.timed_out, f"no reading within {READING_BOUND} s"
    assert result.status == 0 and result.output, f"no reading (exit code {result.status}): {result.output}"
    return result.output


@pytest.mark.parametrize("after, wanted, unwanted", [
    pytest.param("after-same-data.reg",
                 ["[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] written",
                  '"ProductName"="Microsoft Windows 7"'], (),
                 id="a value rewritten with the same data"),
    pytest.param("before.reg",
                 ["[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion]", "[System\\\\Adapter]"], ("written",),
                 id="nothing written"),
    pytest.param("after-driver-date.reg",
                 ["[System\\\\Adapter] written", '"DriverDate"=(when the display driver was registered)',
                  '"DriverDateData"=(when the display driver was registered)'], ("1-1-2026", "12-19-2026"),
                 id="the display driver registered again"),
])
def test_the_reading_of_a_file_after_a_run(after, wanted, unwanted):
    read = reading(after)
    lines = read.splitlines()
    said = [f"no line '{line}'" for line in wanted if line not in lines]
    said += [f"a line with '{text}'" for text in unwanted if text in read]
    assert not said, "; ".join(said) + " in what it read:\n" + read
