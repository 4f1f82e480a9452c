#!/usr/bin/env python3
"""The tiers of scripts/test: their tests, as ctest lists them, and their outcome.

    test_tiers.py check TIERS LISTING
    test_tiers.py summary TIERS LISTING STAMPS

TIERS is scripts/lib/tiers.txt ("label<TAB>name" lines); LISTING is what
`ctest --show-only=json-v1` printed; STAMPS is ctest's output, each line after the time it
was read ("SECONDS.MICROSECONDS LINE"). `check` fails, saying why, when a tier has no test,
when a test carries no tier's label or when it carries two. `summary` prints one line per
tier: its outcome, its wall time (from the start of its first test to the end of its last,
each start being the end less the time ctest gives) and its counts; then the closing line.
A test ctest did not report the end of counts as failed. Exits 1 when a tier failed.
"""
import json
import re
import sys


def read_tiers(path):
    tiers = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        label, _, name = line.partition("\t")
        if not name:
            sys.exit(f"error: {path}: not 'label<TAB>name': {line!r}")
        tiers.append((label, name))
    return tiers


def tests_by_tier(tiers, listing_path):
    try:
        listing = json.load(open(listing_path, encoding="utf-8"))
    except (OSError, ValueError) as error:
        sys.exit(f"error: cannot read ctest's list of tests {listing_path}: {error}")
    labels = {label for label, _ in tiers}
    members = {label: [] for label, _ in tiers}
    problems = []
    for test in listing.get("tests", []):
        own = []
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                own = prop.get("value", [])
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


COMPLETED = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) (.*?)\s([0-9]+(?:\.[0-9]+)?) sec\s*$")


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("check", "summary") or (sys.argv[1] == "summary") != (len(sys.argv) == 5):
        sys.exit("usage: test_tiers.py check TIERS LISTING | summary TIERS LISTING STAMPS")
    tiers = read_tiers(sys.argv[2])
    members, problems = tests_by_tier(tiers, sys.argv[3])
    if problems:
        for problem in problems:
            print(f"error: {problem}", file=sys.stderr)
        sys.exit(1)
    if sys.argv[1] == "check":
        return

    ended = {}
    for line in open(sys.argv[4], encoding="utf-8", errors="replace"):
        stamp, _, text = line.rstrip("\n").partition(" ")
        found = COMPLETED.match(text)
        if found:
            name, outcome, seconds = found.groups()
            ended[name] = (float(stamp), float(seconds), "***" not in outcome and "Passed" in outcome)

    passed = failed = 0
    for label, name in tiers:
        tests = members[label]
        done = [ended[test] for test in tests if test in ended]
        bad = [test for test in tests if test not in ended or not ended[test][2]]
        wall = max(end for end, _, _ in done) - min(end - seconds for end, seconds, _ in done) if done else 0.0
        counts = f"{len(tests)} test{'s' if len(tests) != 1 else ''}"
        if bad:
            failed += 1
            unreported = [test for test in bad if test not in ended]
            detail = f", failed: {' '.join(bad[:6])}{' ...' if len(bad) > 6 else ''}"
            if unreported:
                detail += f" (of which not run to the end: {len(unreported)})"
            print(f"  FAIL  {name:<62} {wall:6.0f} s  ({counts}{detail})")
        else:
            passed += 1
            print(f"  PASS  {name:<62} {wall:6.0f} s  ({counts})")
    print(f"tiers: {passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


main()
