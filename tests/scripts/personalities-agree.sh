#!/usr/bin/env bash
# The Wine personalities are listed once, in scripts/lib/personalities.txt, which
# scripts/run and the tests' CMake read. The README and the expected lines of the
# end-to-end cases are written by hand: they must name exactly that list.
#   personalities-agree.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/common.sh"

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

listed=$(osver_personalities)
[ "$(grep -c . <<<"$listed")" -gt 0 ] || { echo "FAIL no personality in $OSVER_PERSONALITY_FILE"; exit 1; }
# The readers keep only the lines that are names: any other line that is no comment would
# drop a personality from every tier without a word.
unread=$(grep -vE '^([a-z0-9]+|#.*|)$' "$OSVER_PERSONALITY_FILE")
if [ -z "$unread" ]; then
  pass "every line of the list is a name, a comment or blank"
else
  fault "lines of $OSVER_PERSONALITY_FILE that no reader takes: $(tr '\n' ';' <<<"$unread")"
fi

# The README's list: the quoted names between "answering as another Windows:" and the
# note on the default that follows it.
text=$(tr '\n' ' ' <"$root/README.md")
section=${text#*answering as another Windows:}
section=${section%%"(the default"*}
readme=$(grep -o '`[^`]*`' <<<"$section" | tr -d '`')
if [ "$section" != "$text" ] && [ "$readme" = "$listed" ]; then
  pass "the README names the $(grep -c . <<<"$listed") personalities, in the list's order"
else
  fault "the README names: $(tr '\n' ' ' <<<"$readme"); the list: $(tr '\n' ' ' <<<"$listed")"
fi

# Every end-to-end case looks its lines up here: one row for each, and for the default,
# each row a name and two bracketed lines.
expected_lines=$root/tests/e2e/expected-lines.tsv
malformed=$(grep -v '^#' "$expected_lines" | grep -vxE $'[a-z0-9]+\t\\[[^]\t]*\\]\t\\[[^]\t]*\\]')
if [ -z "$malformed" ]; then
  pass "each row of the expected lines is a name and two bracketed lines"
else
  fault "rows of $expected_lines not NAME<TAB>[line]<TAB>[line]: $(tr '\n\t' ';|' <<<"$malformed")"
fi
rows=$(grep -v '^#' "$expected_lines" | cut -f 1 | sort)
if [ "$rows" = "$(printf 'default\n%s\n' "$listed" | sort)" ]; then
  pass "the end-to-end expected lines have one row for the default and for each personality"
else
  fault "the expected lines' rows: $(tr '\n' ' ' <<<"$rows")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
