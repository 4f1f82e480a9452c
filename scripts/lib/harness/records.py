"""What a test's runs leave for the summary of scripts/test: a second start, a run ended at
its bound. ctest names the test and the folder (OSVER_TEST_NAME, OSVER_TEST_RECORDS); outside
a test nothing is kept."""

import os
import pathlib


def record(kind, text):
    """Appends `kind<TAB>text` to the test's records, when there is a test to keep them for."""
    folder = os.environ.get("OSVER_TEST_RECORDS")
    test = os.environ.get("OSVER_TEST_NAME")
    if not folder or not test:
        return
    path = pathlib.Path(folder)
    path.mkdir(parents=True, exist_ok=True)
    line = " ".join(text.split())
    with open(path / test, "a", encoding="utf-8") as records:
        records.write(f"{kind}\t{line}\n")


def read(folder, test):
    """The (kind, text) records of test `test` in `folder`, oldest first."""
    try:
        lines = (pathlib.Path(folder) / test).read_text(encoding="utf-8").splitlines()
    except OSError:
        return []
    return [tuple(line.split("\t", 1)) for line in lines if "\t" in line]
