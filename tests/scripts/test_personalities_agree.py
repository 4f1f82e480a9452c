"""The Wine personalities are listed once, in scripts/lib/personalities.txt, which
scripts/run and the tests' CMake read. The README and the expected lines of the end-to-end
cases are written by hand: they must name exactly that list.

judge() is the check; the committed files must pass it, and each of its rules is judged on
its own: every fixture below breaks exactly one rule, and the check must fail with that
rule's message and pass the others."""

import pathlib
import re
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts" / "lib"))
from harness import common  # noqa: E402

FIXTURES = ROOT / "tests" / "scripts" / "fixtures" / "personalities"
LIST = ROOT / "scripts" / "lib" / "personalities.txt"
README = ROOT / "README.md"
EXPECTED_LINES = ROOT / "tests" / "e2e" / "expected-lines.tsv"

# The names every reader takes (scripts, CMake): the whole line a name.
NAME = re.compile(r"[a-z0-9]+")
# What a line of the list may be besides: a comment or blank.
READ_OR_SKIPPED = re.compile(r"[a-z0-9]+|#.*|")
ROW = re.compile(r"[a-z0-9]+\t\[[^\]\t]*\]\t\[[^\]\t]*\]")
INTRODUCTION = "answering as another Windows:"
DEFAULT_NOTE = "(the default"

LIST_RULE = "lines of @LIST@ that no reader takes: "
README_RULE = "the README names: "
SENTENCE_RULE = f'@README@ has no "{INTRODUCTION}" to introduce its list'
FORM_RULE = "rows of @LINES@ not NAME<TAB>[line]<TAB>[line]: "
ROWS_RULE = "the expected lines' rows: "
EMPTY_RULE = "no personality in @LIST@"
UNREADABLE_RULE = "cannot read "


def joined(lines, separator):
    """Lines each followed by the separator, as the messages show them."""
    return "".join(f"{line}{separator}" for line in lines)


def judge(list_file=LIST, readme_file=README, expected_lines=EXPECTED_LINES):
    """The check: (what passed, what failed), each a list of messages. A file it cannot read
    or a list with no name ends it with that failure alone."""
    passed, failed = [], []
    texts = {}
    for file in (list_file, readme_file, expected_lines):
        try:
            texts[file] = pathlib.Path(file).read_text()
        except (OSError, UnicodeDecodeError) as error:
            return passed, [f"{UNREADABLE_RULE}{file}: {error}"]
    list_lines = texts[list_file].splitlines()
    listed = [line for line in list_lines if NAME.fullmatch(line)]
    if not listed:
        return passed, [f"no personality in {list_file}"]

    # The readers keep only the lines that are names: any other line that is no comment
    # would drop a personality from every tier without a word.
    unread = [line for line in list_lines if not READ_OR_SKIPPED.fullmatch(line)]
    if unread:
        failed.append(f"lines of {list_file} that no reader takes: {joined(unread, ';')}")
    else:
        passed.append("every line of the list is a name, a comment or blank")

    # The README's list: the quoted names between the sentence that introduces it and the
    # note on the default that follows it.
    text = texts[readme_file].replace("\n", " ")
    # Without the sentence the whole README would be read as the list.
    if INTRODUCTION not in text:
        failed.append(f'{readme_file} has no "{INTRODUCTION}" to introduce its list')
    else:
        section = text.split(INTRODUCTION, 1)[1].split(DEFAULT_NOTE, 1)[0]
        named = re.findall(r"`([^`]*)`", section)
        if named == listed:
            passed.append(f"the README names the {len(listed)} personalities, in the list's order")
        else:
            failed.append(f"the README names: {joined(named, ' ')}; the list: {joined(listed, ' ')}")

    # Every end-to-end case looks its lines up here: one row for each, and for the default,
    # each row a name and two bracketed lines.
    rows = [line for line in texts[expected_lines].splitlines() if not line.startswith("#")]
    malformed = [row for row in rows if not ROW.fullmatch(row)]
    if malformed:
        shown = [row.replace("\t", "|") for row in malformed]
        failed.append(f"rows of {expected_lines} not NAME<TAB>[line]<TAB>[line]: {joined(shown, ';')}")
    else:
        passed.append("each row of the expected lines is a name and two bracketed lines")
    names = sorted(row.split("\t", 1)[0] for row in rows)
    if names == sorted(["default", *listed]):
        passed.append("the end-to-end expected lines have one row for the default and for each personality")
    else:
        failed.append(f"the expected lines' rows: {joined(names, ' ')}")
    return passed, failed


def fixture(name):
    path = FIXTURES / name
    assert path.is_file() and path.stat().st_size > 0, f"fixture {path} is missing or empty"
    return path


def test_the_committed_files_agree():
    passed, failed = judge()
    assert not failed, f"the real list, README and expected lines: {failed}"
    assert len(passed) == 4, f"the real files passed only: {passed}"
    # The harness reads the same names from the list as the check does.
    listed = [line for line in LIST.read_text().splitlines() if NAME.fullmatch(line)]
    assert common.personalities() == listed


def test_the_fixtures_that_agree_pass():
    passed, failed = judge(fixture("list.txt"), fixture("README.md"), fixture("expected-lines.tsv"))
    assert not failed, f"the fixtures that agree do not pass: {failed}"
    assert len(passed) == 4, f"the fixtures that agree passed only: {passed}"


@pytest.mark.parametrize("list_name, readme_name, lines_name, rule", [
    pytest.param("list-lines-not-names.txt", "README.md", "expected-lines.tsv", LIST_RULE,
                 id="a line of the list that is not a name"),
    pytest.param("list-no-names.txt", "README.md", "expected-lines.tsv", EMPTY_RULE,
                 id="a list with no name"),
    pytest.param("list.txt", "README-other-order.md", "expected-lines.tsv", README_RULE,
                 id="the README in another order"),
    pytest.param("list.txt", "README-without-the-sentence.md", "expected-lines.tsv", SENTENCE_RULE,
                 id="the README without the sentence that introduces its list"),
    pytest.param("list.txt", "README.md", "expected-lines-malformed-rows.tsv", FORM_RULE,
                 id="rows that are not a name and two bracketed lines"),
    pytest.param("list.txt", "README.md", "expected-lines-row-missing.tsv", ROWS_RULE,
                 id="a personality without a row"),
    pytest.param("list.txt", "README.md", "expected-lines-row-twice.tsv", ROWS_RULE,
                 id="a personality with two rows"),
    pytest.param("list.txt", "no-such-README.md", "expected-lines.tsv", UNREADABLE_RULE + "@README@",
                 id="a README it cannot read"),
])
def test_each_rule_fails_alone_with_its_message(list_name, readme_name, lines_name, rule):
    files = {"@LIST@": FIXTURES / list_name, "@README@": FIXTURES / readme_name, "@LINES@": FIXTURES / lines_name}
    for path in files.values():
        if path.name != "no-such-README.md":
            fixture(path.name)
    for mark, path in files.items():
        rule = rule.replace(mark, str(path))
    _, failed = judge(files["@LIST@"], files["@README@"], files["@LINES@"])
    assert failed, "the check passed"
    assert [message for message in failed if message.startswith(rule)], f"no failure '{rule}' in: {failed}"
    others = [message for message in failed if not message.startswith(rule)]
    assert not others, f"other rules failed too: {others}"


def test_the_lists_message_names_each_line_that_is_not_a_name():
    path = fixture("list-lines-not-names.txt")
    _, failed = judge(path, fixture("README.md"), fixture("expected-lines.tsv"))
    rule = LIST_RULE.replace("@LIST@", str(path))
    messages = [message for message in failed if message.startswith(rule)]
    assert messages, f"no failure '{rule}' in: {failed}"
    # The message joins the lines with ';', after the rule's own words.
    named = ";" + messages[0][len(rule):]
    missed = [f"'{line}'" for line in ("Win2000", "win 2003sp1", "  # an indented note", "win-8")
              if f";{line};" not in named]
    missed += [f"names '{line}' too" for line in ("win98", "winxp", "win2003", "win7", "win10", "# The five")
               if line in named]
    assert not missed, f"the list's message ({named}) misses: {missed}"


def test_the_rows_message_names_each_malformed_row():
    path = fixture("expected-lines-malformed-rows.tsv")
    _, failed = judge(fixture("list.txt"), fixture("README.md"), path)
    rule = FORM_RULE.replace("@LINES@", str(path))
    messages = [message for message in failed if message.startswith(rule)]
    assert messages, f"no failure '{rule}' in: {failed}"
    # Rows joined by ';', their tabs shown as '|'.
    named = ";" + messages[0][len(rule):]
    missed = [f"the {row} row" for row in ("default", "win98", "win2003", "win7", "win10") if f";{row}|" not in named]
    if "winxp" in named:
        missed.append("names the well-formed winxp row too")
    if "One row well formed" in named:
        missed.append("names the comment too")
    assert not missed, f"the rows' message ({named}) misses: {missed}"
