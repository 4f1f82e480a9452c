"""What every pytest run of the harness's tests shares: the library on the path, and the
library's session around the whole run, so that whatever a test starts is ended by the one
clean-up, after a failure or a TERM as after a pass."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts" / "lib"))

from harness import processes  # noqa: E402  (after the path it needs)


@pytest.fixture(scope="session", autouse=True)
def harness_session():
    with processes.session():
        yield
