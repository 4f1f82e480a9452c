#!/usr/bin/env bash
# personalities-agree.sh judges each of its rules on its own: every fixture below breaks
# exactly one rule, and the check must fail with that rule's message and pass the others;
# the committed list, README and expected lines must pass it.
#   personalities-agree-judges-each-rule.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"
check=$here/personalities-agree.sh
fixtures=$here/fixtures/personalities

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

list_rule='lines of @LIST@ that no reader takes: '
readme_rule='the README names: '
sentence_rule='@README@ has no "answering as another Windows:" to introduce its list'
form_rule='rows of @LINES@ not NAME<TAB>[line]<TAB>[line]: '
rows_rule="the expected lines' rows: "
empty_rule='no personality in @LIST@'

# case | list | README | expected lines | the start of the one FAIL line expected (@LIST@,
# @README@ and @LINES@ stand for the fixtures' paths)
cases=(
  "a line of the list that is not a name|list-lines-not-names.txt|README.md|expected-lines.tsv|$list_rule"
  "a list with no name|list-no-names.txt|README.md|expected-lines.tsv|$empty_rule"
  "the README in another order|list.txt|README-other-order.md|expected-lines.tsv|$readme_rule"
  "the README without the sentence that introduces its list|list.txt|README-without-the-sentence.md|expected-lines.tsv|$sentence_rule"
  "rows that are not a name and two bracketed lines|list.txt|README.md|expected-lines-malformed-rows.tsv|$form_rule"
  "a personality without a row|list.txt|README.md|expected-lines-row-missing.tsv|$rows_rule"
  "a personality with two rows|list.txt|README.md|expected-lines-row-twice.tsv|$rows_rule"
)

for file in list.txt README.md expected-lines.tsv; do
  [ -s "$fixtures/$file" ] || { echo "FAIL fixture $fixtures/$file is missing or empty"; exit 1; }
done
output=$(bash "$check" "$fixtures/list.txt" "$fixtures/README.md" "$fixtures/expected-lines.tsv")
status=$?
if [ "$status" -eq 0 ] && ! grep -q '^FAIL' <<<"$output"; then
  pass "the fixtures' list, README and rows that agree pass"
else
  fault "the fixtures that agree do not pass: exit $status: $(tr '\n' ';' <<<"$output")"
fi

# Prints the FAIL lines of output $1 other than the line that begins with $2.
other_failures() { grep '^FAIL' <<<"$1" | grep -vF "FAIL $2"; }

for entry in "${cases[@]}"; do
  IFS='|' read -r name list readme lines rule <<<"$entry"
  for file in "$list" "$readme" "$lines"; do
    [ -s "$fixtures/$file" ] || { fault "$name: fixture $fixtures/$file is missing or empty"; continue 2; }
  done
  rule=${rule//@LIST@/$fixtures/$list}
  rule=${rule//@README@/$fixtures/$readme}
  rule=${rule//@LINES@/$fixtures/$lines}
  output=$(bash "$check" "$fixtures/$list" "$fixtures/$readme" "$fixtures/$lines")
  status=$?
  if [ "$status" -eq 0 ]; then
    fault "$name: the check passed"
  elif ! grep -qF "FAIL $rule" <<<"$output"; then
    fault "$name: no FAIL '$rule' in: $(tr '\n' ';' <<<"$output")"
  elif [ -n "$(other_failures "$output" "$rule")" ]; then
    fault "$name: other rules failed too: $(other_failures "$output" "$rule" | tr '\n' ';')"
  else
    pass "$name: exit $status with its own message"
  fi
done

# What each message names: every broken line or row, and no well-formed one.
output=$(bash "$check" "$fixtures/list-lines-not-names.txt" "$fixtures/README.md" "$fixtures/expected-lines.tsv")
named=$(grep -F "FAIL ${list_rule//@LIST@/$fixtures/list-lines-not-names.txt}" <<<"$output")
# The message joins the lines with ';', after the rule's own words.
named=${named:+;${named#*takes: }}
missed=()
for line in 'Win2000' 'win 2003sp1' '  # an indented note' 'win-8'; do
  [[ $named == *";$line;"* ]] || missed+=("'$line'")
done
for line in win98 winxp win2003 win7 win10 '# The five'; do
  [[ $named == *"$line"* ]] && missed+=("names '$line' too")
done
if [ -n "$named" ] && [ "${#missed[@]}" -eq 0 ]; then
  pass "the list's message names each line that is not a name, and no name or comment"
else
  fault "the list's message (${named:-none}) misses: ${missed[*]}"
fi

output=$(bash "$check" "$fixtures/list.txt" "$fixtures/README.md" "$fixtures/expected-lines-malformed-rows.tsv")
named=$(grep -F "FAIL ${form_rule//@LINES@/$fixtures/expected-lines-malformed-rows.tsv}" <<<"$output")
# Rows joined by ';', their tabs shown as '|'.
named=${named:+;${named#*\[line\]: }}
missed=()
for row in default win98 win2003 win7 win10; do
  [[ $named == *";$row|"* ]] || missed+=("the $row row")
done
[[ $named == *winxp* ]] && missed+=("names the well-formed winxp row too")
[[ $named == *"One row well formed"* ]] && missed+=("names the comment too")
if [ -n "$named" ] && [ "${#missed[@]}" -eq 0 ]; then
  pass "the rows' message names each malformed row, and not the well-formed one"
else
  fault "the rows' message (${named:-none}) misses: ${missed[*]}"
fi

# The committed files, read by default.
output=$(bash "$check")
status=$?
if [ "$status" -eq 0 ] && ! grep -q '^FAIL' <<<"$output" && grep -qx 'all checks passed' <<<"$output"; then
  pass "the real list, README and expected lines pass"
else
  fault "the real files: exit $status: $(tr '\n' ';' <<<"$output")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
