"""What every pytest run of the harness's tests shares: the library on the path, its deadline
from the moment pytest is configured, the library's session around the whole run, so that
whatever a test starts is ended by the one clean-up, after a failure or a TERM as after a
pass, and a JUnit report of its own tests when ctest runs it."""

import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts" / "lib"))

from harness import processes  # noqa: E402  (after the path it needs)


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    # ctest's time limit runs from the start of the process: the deadline starts before the
    # test files are collected (their imports, a fixture table built at import), not after
    # that, in the session fixture, which keeps it.
    processes.deadline.start_from_environment()
    # ctest names the test (osver_time_limit): two ctest tests of one file (-k) get a report
    # each. Taken off the environment, so that a pytest run a test starts writes none there.
    folder = os.environ.pop("OSVER_JUNIT_FOLDER", "")
    test = os.environ.get("OSVER_TEST_NAME", "")
    if folder and test and not config.option.xmlpath:
        config.option.xmlpath = str(pathlib.Path(folder) / f"{test}.xml")


@pytest.fixture(scope="session", autouse=True)
def harness_session():
    with processes.session():
        yield
