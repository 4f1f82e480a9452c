#!/usr/bin/env python3
"""The tiers of scripts/test: their tests, as ctest lists them, and their outcome.

    test_tiers.py check TIERS LISTING
    test_tiers.py summary TIERS LISTING STAMPS

TIERS is scripts/lib/tiers.txt ("label<TAB>name" lines); LISTING is what
`ctest --show-only=json-v1` printed; STAMPS is ctest's output, each line after the time it
was read ("SECONDS.MICROSECONDS LINE"). `check` fails, saying why, when a tier has no test,
when a test carries no tier's label or two, when a test lacks its TIMEOUT or its
deadline (OSVER_TIME_LIMIT in its environment) or the two differ, and when that figure leaves
no working time past the clean-up's share and ctest's margin. `summary` prints one line
per tier: its outcome, its wall time (from the start of its first test to the end of its
last, each start being the end less the time ctest gives) and its counts, with how many of
its tests ran out of time; then the tests that passed only after a second start, where the
JUnit reports of the pytest files are and which test that ran to its end left none, and the
closing line. A test ctest did not report the end of counts as failed. Exits 1 when a tier
failed. scripts/test uses the same functions in its own process.

Only the outer ctest's lines count: a test that runs ctest itself (unit.host) has its own
"N/M Test #K: NAME" lines shown in the same stream when it fails. An outer line names a test
of the listing, with the number ctest gave it (its place in the listing) and out of the
listing's count, and only the first such line of a test counts: the outer line of a test
comes before any output of it.
"""
import json
import pathlib
import re
import sys

from harness import processes, records


class ListingError(Exception):
    """The tiers or the listing cannot be read."""


def read_tiers(path):
    tiers = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        label, _, name = line.partition("\t")
        if not name:
            raise ListingError(f"{path}: not 'label<TAB>name': {line!r}")
        tiers.append((label, name))
    return tiers


def read_listing(path):
    """The tests of a ctest JSON listing, in ctest's order (its "Test #N" is the place here)."""
    try:
        listing = json.load(open(path, encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise ListingError(f"cannot read ctest's list of tests {path}: {error}") from error
    tests = listing.get("tests", []) if isinstance(listing, dict) else None
    if not isinstance(tests, list):
        raise ListingError(f"ctest's list of tests {path} has no list of tests")
    return tests


def properties(test):
    return {prop.get("name"): prop.get("value") for prop in test.get("properties", [])}


def environment(test):
    """The variables ctest sets for a test, as a dict."""
    variables = {}
    for item in properties(test).get("ENVIRONMENT") or []:
        key, _, value = item.partition("=")
        variables[key] = value
    return variables


def records_folder(test):
    """Where the harness writes this test's records (osver_time_limit names it), or None."""
    folder = environment(test).get("OSVER_TEST_RECORDS")
    return pathlib.Path(folder) if folder else None


def _number(value):
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def least_time_limit():
    """The lowest time limit that leaves a test any working time: its deadline comes
    DEADLINE_MARGIN s before ctest's TIMEOUT, and keeps CLEANUP_SHARE s of it for the
    clean-up. At this figure or below, every wait it makes is cut to 1 s from its start."""
    return processes.CLEANUP_SHARE + processes.DEADLINE_MARGIN


def time_limit_problems(tests):
    """A test killed at its TIMEOUT never cleans up: its own deadline must be the same figure,
    and one that leaves it working time."""
    problems = []
    for test in tests:
        timeout = properties(test).get("TIMEOUT")
        limit = environment(test).get("OSVER_TIME_LIMIT")
        if timeout is not None and limit is not None and _number(timeout) is not None \
                and _number(timeout) == _number(limit):
            if _number(limit) <= least_time_limit():
                problems.append(f"test {test['name']} has the time limit {limit} s, which leaves it no working "
                                f"time: its deadline keeps {processes.CLEANUP_SHARE} s for the clean-up and "
                                f"{processes.DEADLINE_MARGIN} s for ctest, so every wait would be 1 s; give it "
                                f"more than {least_time_limit()} s")
            continue
        problems.append(f"test {test['name']} has TIMEOUT {timeout if timeout is not None else 'none'} and "
                        f"OSVER_TIME_LIMIT {limit if limit is not None else 'none'}: both must be set, to the "
                        f"same figure (osver_time_limit in CMake)")
    return problems


def tests_by_tier(tiers, tests):
    labels = {label for label, _ in tiers}
    members = {label: [] for label, _ in tiers}
    problems = []
    for test in tests:
        own = properties(test).get("LABELS") or []
        ours = [label for label in own if label in labels]
        if len(ours) != 1:
            problems.append(f"test {test['name']} carries the labels {own or 'none'}: "
                            f"it must carry exactly one tier's label ({', '.join(sorted(labels))})")
            continue
        members[ours[0]].append(test["name"])
    for label, name in tiers:
        if not members[label]:
            problems.append(f"no tests of the tier '{name}' were found: none carries the label '{label}' "
                            f"(is the Windows build configured with OSVER_BUILD_TESTS=ON?)")
    return members, problems


def check(tiers, tests):
    """Every problem of the listing against the tiers, each a sentence; empty when none."""
    _, problems = tests_by_tier(tiers, tests)
    return problems + time_limit_problems(tests)


COMPLETED = re.compile(r"^\s*(\d+)/(\d+) Test\s+#(\d+): (\S+) (.*?)\s([0-9]+(?:\.[0-9]+)?) sec\s*$")


def outer_ends(tests, stamped_lines):
    """Each test's end as the outer ctest reported it: name -> (stamp, seconds, outcome)."""
    place = {test["name"]: number for number, test in enumerate(tests, start=1)}
    ended = {}
    for stamp, text in stamped_lines:
        found = COMPLETED.match(text)
        if not found:
            continue
        _, total, number, name, outcome, seconds = found.groups()
        if place.get(name) != int(number) or int(total) != len(tests) or name in ended:
            continue
        ended[name] = (stamp, float(seconds), outcome)
    return ended


def passed(outcome):
    return "***" not in outcome and "Passed" in outcome


def read_records(test):
    """The kinds of record (retry, timeout) the harness wrote during this test."""
    folder = records_folder(test)
    return set() if folder is None else {kind for kind, _ in records.read(folder, test["name"])}


def junit_report(test):
    """The JUnit report of the pytest file `test` runs (tests/conftest.py names it after the
    test, in the folder osver_time_limit gives), or None for a test that runs no pytest."""
    folder = environment(test).get("OSVER_JUNIT_FOLDER")
    if not folder or "pytest" not in (test.get("command") or []):
        return None
    return pathlib.Path(folder) / f"{test['name']}.xml"


def empty_junit_reports(tests):
    """Removes the tests' JUnit reports, so that the summary finds this run's reports only."""
    for test in tests:
        report = junit_report(test)
        if report is not None:
            report.unlink(missing_ok=True)


def missing_junit_reports(tests, stamped_lines):
    """The pytest tests that ran to their end (not ended at their TIMEOUT) and left no report."""
    ended = outer_ends(tests, stamped_lines)
    return [test["name"] for test in tests if junit_report(test) is not None and test["name"] in ended
            and "***Timeout" not in ended[test["name"]][2] and not junit_report(test).is_file()]


def empty_records(tests):
    """Empties the tests' records folders, so that the summary reads this run's records only."""
    for folder in {records_folder(test) for test in tests} - {None}:
        folder.mkdir(parents=True, exist_ok=True)
        for entry in folder.iterdir():
            if entry.is_file() or entry.is_symlink():
                entry.unlink()


def summary(tiers, tests, stamped_lines, out=sys.stdout):
    """Prints the tiers' lines, the second starts and the closing line; returns the failed count."""
    members, _ = tests_by_tier(tiers, tests)
    by_name = {test["name"]: test for test in tests}
    ended = outer_ends(tests, stamped_lines)
    records = {test["name"]: read_records(test) for test in tests}
    passed_count = failed_count = 0
    for label, name in tiers:
        names = members[label]
        done = [ended[test] for test in names if test in ended]
        bad = [test for test in names if test not in ended or not passed(ended[test][2])]
        out_of_time = [test for test in bad
                       if (test in ended and "***Timeout" in ended[test][2]) or "timeout" in records[test]]
        wall = max(end for end, _, _ in done) - min(end - seconds for end, seconds, _ in done) if done else 0.0
        counts = f"{len(names)} test{'s' if len(names) != 1 else ''}"
        if bad:
            failed_count += 1
            unreported = [test for test in bad if test not in ended]
            detail = f", failed: {' '.join(bad[:6])}{' ...' if len(bad) > 6 else ''}"
            if unreported:
                detail += f" (of which not run to the end: {len(unreported)})"
            detail += f", out of time: {len(out_of_time)}"
            print(f"  FAIL  {name:<62} {wall:6.0f} s  ({counts}{detail})", file=out)
        else:
            passed_count += 1
            print(f"  PASS  {name:<62} {wall:6.0f} s  ({counts})", file=out)
    second = [test for test in by_name if test in ended and passed(ended[test][2]) and "retry" in records[test]]
    print(f"passed after a second start: {len(second)}{' (' + ', '.join(second) + ')' if second else ''}", file=out)
    reports = [junit_report(test) for test in tests if junit_report(test) is not None]
    missing = missing_junit_reports(tests, stamped_lines)
    if reports:
        folders = sorted({str(report.parent) for report in reports})
        print(f"JUnit reports of the pytest files: {', '.join(folders)}"
              + (f"; none from {' '.join(missing)}" if missing else ""), file=out)
    print(f"tiers: {passed_count} passed, {failed_count} failed", file=out)
    return failed_count


def read_stamps(path):
    lines = []
    for line in open(path, encoding="utf-8", errors="replace"):
        stamp, _, text = line.rstrip("\n").partition(" ")
        lines.append((float(stamp), text))
    return lines


def main(argv):
    if len(argv) < 3 or argv[0] not in ("check", "summary") or (argv[0] == "summary") != (len(argv) == 4):
        print("usage: test_tiers.py check TIERS LISTING | summary TIERS LISTING STAMPS", file=sys.stderr)
        return 2
    try:
        tiers = read_tiers(argv[1])
        tests = read_listing(argv[2])
    except ListingError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    problems = check(tiers, tests)
    for problem in problems:
        print(f"error: {problem}", file=sys.stderr)
    if problems:
        return 1
    if argv[0] == "check":
        return 0
    stamped = read_stamps(argv[3])
    return 1 if summary(tiers, tests, stamped) or missing_junit_reports(tests, stamped) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
