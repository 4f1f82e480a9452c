"""What tests/conftest.py gives every pytest file the suite runs: a deadline that starts
before its tests are collected, so that a slow collection does not widen it past ctest's
time limit, and a JUnit report of its own tests named after its ctest test, which a pytest
run started by a test does not overwrite. Each is shown on a pytest run of a fixture file
(tests/scripts/fixtures/pytest) started as ctest would start it."""

import json
import pathlib
import sys
import time
import xml.etree.ElementTree as ElementTree

from harness import processes

ROOT = pathlib.Path(__file__).resolve().parents[2]
SLOW = ROOT / "tests" / "scripts" / "fixtures" / "pytest" / "slow_collection.py"
# The child's time limit: its deadline is this less the margin, whatever its collection takes.
LIMIT = 600
# Its collection takes this long: a deadline started after it would be as much later.
COLLECTION = 5
# A pytest run of one quick test, on a busy machine.
RUN_BOUND = 120


def run_pytest(tmp_path, name, env):
    """A pytest run of the slow fixture as ctest's test `name`; (result, report, when it was started)."""
    report = tmp_path / f"{name}.json"
    launched = time.time()
    result = processes.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-c",
                            ROOT / "tests" / "pytest.ini", "--rootdir", ROOT / "tests", SLOW], RUN_BOUND,
                           capture=True, cwd=ROOT / "tests",
                           env={"OSVER_TEST_NAME": name, "OSVER_TEST_SLOW_COLLECTION": str(COLLECTION),
                                "OSVER_TEST_REPORT": str(report), "OSVER_DEADLINE": None,
                                "OSVER_TEST_RECORDS": None, **env})
    assert result.status == 0, \
        f"the pytest run of {SLOW.name} {'still ran after its bound' if result.timed_out else f'ended with {result.status}'}:" \
        f" {result.output[-800:]}"
    assert report.is_file(), f"the fixture's test wrote down nothing: {result.output[-800:]}"
    return result, json.loads(report.read_text(encoding="utf-8")), launched


def test_a_slow_collection_does_not_widen_the_deadline(tmp_path):
    _, report, launched = run_pytest(tmp_path, "slow-collection", {"OSVER_TIME_LIMIT": str(LIMIT)})
    end, collected = report["end"], report["collected"]
    assert end is not None, f"a pytest run with OSVER_TIME_LIMIT {LIMIT} has no deadline"
    # Its deadline started before the collection began, and not before the run was started.
    latest = collected + LIMIT - processes.DEADLINE_MARGIN
    earliest = launched + LIMIT - processes.DEADLINE_MARGIN - 1
    assert earliest <= end <= latest, \
        f"time limit {LIMIT} s, a collection of {COLLECTION} s: the deadline is {end - launched:.1f} s after the run " \
        f"was started, expected {earliest - launched:.1f}..{latest - launched:.1f} s (it starts before the " \
        f"collection began, {collected - launched:.1f} s after the start)"


def test_a_pytest_file_leaves_its_junit_report_named_after_its_test(tmp_path):
    folder = tmp_path / "junit"
    name = "scripts.some-test"
    result, given, _ = run_pytest(tmp_path, name, {"OSVER_JUNIT_FOLDER": str(folder)})
    report = folder / f"{name}.xml"
    assert report.is_file(), \
        f"no JUnit report {report} of a pytest run as ctest test {name}; the folder has " \
        f"{sorted(path.name for path in folder.iterdir()) if folder.is_dir() else 'nothing'}: {result.output[-400:]}"
    cases = [case.get("name") for case in ElementTree.parse(report).iter("testcase")]
    assert cases == ["test_write_down_the_deadline"], f"{report} names the tests {cases}"
    # Off the environment of what its tests start: a pytest run one of them started would
    # write its report over the run's own.
    assert given["junit-folder"] is None, \
        f"the pytest run's tests still see OSVER_JUNIT_FOLDER={given['junit-folder']}"

