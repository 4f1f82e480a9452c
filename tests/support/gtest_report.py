"""What a GoogleTest run must show in its XML report before its exit code 0 counts."""

import os
import pathlib
import re
import xml.etree.ElementTree as ElementTree


def written(report):
    """Whether GoogleTest wrote its report at `report`: it does so at the end of the run."""
    try:
        return "<testsuites" in pathlib.Path(report).read_text(errors="replace")
    except OSError:
        return False


def tests_run(report):
    """The tests ("Suite.Name") that report `report` says ran to the end. A test skipped or not
    run (disabled, filtered out) checked nothing."""
    root = ElementTree.parse(report).getroot()
    return [f"{case.get('classname')}.{case.get('name')}" for case in root.iter("testcase")
            if case.get("status") == "run" and case.get("result") == "completed"]


def filter_patterns(args):
    """The positive patterns of the last --gtest_filter among `args` (GoogleTest takes the
    last), or None without one. After the first "-" come the patterns a test must not match."""
    given = None
    for argument in args:
        if argument.startswith("--gtest_filter="):
            given = argument[len("--gtest_filter="):]
    if given is None:
        return None
    return [pattern for pattern in given.split("-", 1)[0].split(":") if pattern]


def _glob(pattern):
    # GoogleTest's patterns know * and ? only; everything else stands for itself.
    return re.compile("".join(".*" if char == "*" else "." if char == "?" else re.escape(char) for char in pattern))


def covers(report, args, program, problems):
    """Checks report `report` of a run given `args`: each pattern of its --gtest_filter (or
    every test, without one) must have run a test to the end. GoogleTest passes a filter that
    matches nothing, and a program whose tests were all left out, so a renamed suite would
    otherwise pass on nothing checked. Reports (problems.add) what ran none; True when all
    ran."""
    name = os.path.basename(program)
    try:
        ran = tests_run(report)
    except (OSError, ElementTree.ParseError) as error:
        problems.add(f"{name}'s GoogleTest report cannot be read ({error}): nothing it checked can be told")
        return False
    patterns = filter_patterns(args)
    if not patterns:
        if ran:
            return True
        problems.add(f"{name} ran no test at all, so nothing was checked")
        return False
    covered = True
    for pattern in patterns:
        glob = _glob(pattern)
        if not any(glob.fullmatch(test) for test in ran):
            problems.add(f"{name} ran no test of {pattern}: the filter matches none, so nothing was checked")
            covered = False
    return covered
