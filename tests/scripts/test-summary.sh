#!/usr/bin/env bash
# scripts/test's summary: one line per tier of scripts/lib/tiers.txt with its outcome and its
# wall time, from the start of its first test to the end of its last, then "tiers: N passed,
# N failed" and a non-zero exit code on any failure; a tier whose test did not end counts as
# failed; a tier without tests, or a test of no tier, stops it with exit code 1 and a message
# naming it before any test runs. Every tool it would start is a stub: ctest lists the tests
# of each case and reports their ends as the case says.
#   test-summary.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"

clean_up_on_exit
temporary_folder
work=$osver_made
bin=$work/bin
mkdir -p "$bin"
failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

printf '#!/bin/bash\necho "install ok installed"\n' >"$bin/dpkg-query"
printf '#!/bin/bash\nexit 0\n' >"$bin/cmake"
# The listing is the case's; a run prints the case's lines, where "sleep N" waits instead.
cat >"$bin/ctest" <<'STUB'
#!/bin/bash
if [[ " $* " == *" --show-only=json-v1 "* ]]; then
  cat "$OSVER_TEST_CASE.json"
  exit 0
fi
echo run >>"$OSVER_TEST_CASE.runs"
while IFS= read -r line; do
  case $line in
    "sleep "*) sleep "${line#sleep }" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$OSVER_TEST_CASE.ends"
exit "$(cat "$OSVER_TEST_CASE.status")"
STUB
chmod +x "$bin"/*

mapfile -t labels < <(grep -v '^#' "$root/scripts/lib/tiers.txt" | cut -f 1)
mapfile -t names < <(grep -v '^#' "$root/scripts/lib/tiers.txt" | cut -f 2)
[ "${#labels[@]}" -gt 1 ] || { echo "FAIL no tiers in $root/scripts/lib/tiers.txt"; exit 1; }
tiers=${#labels[@]}
name_of() { local i; for i in "${!labels[@]}"; do [ "${labels[$i]}" = "$1" ] && echo "${names[$i]}"; done; }

# A listing of one test per label given, "LABEL" or "LABEL:NAME".
listing() {
  local sep= item label name
  printf '{"tests": ['
  for item in "$@"; do
    label=${item%%:*} name=${item#*:}
    [ "$name" != "$item" ] || name=t.$label
    printf '%s{"name": "%s", "properties": [{"name": "LABELS", "value": ["%s"]}]}' "$sep" "$name" "$label"
    sep=,
  done
  printf ']}\n'
}
# ctest's line at the end of test $1 after $2 seconds, with outcome $3.
ended() { printf '%2d/%d Test #%d: %s ........   %s   %s sec\n' 1 1 1 "$1" "$3" "$2"; }

# Runs scripts/test as case $1 with ctest's status $2; the listing and the ends are written
# by the caller to $work/$1.json and $work/$1.ends.
run_case() {
  local case=$1
  echo "$2" >"$work/$case.status"
  mkdir -p "$work/build-$case/wine/base"
  touch "$work/build-$case/wine/base/.osver-ready"
  env -u OSVER_WINE_PREFIXES PATH="$bin:$PATH" DISPLAY=:osver-test OSVER_TEST_CASE="$work/$case" \
    OSVER_BUILD="$work/build-$case" bash "$root/scripts/test" >"$work/$case.log" 2>&1
  echo $? >"$work/$case.exit"
}
said() { grep -qF -- "$2" "$work/$1.log"; }

# All pass; the e2e tier's two tests end 2 s apart and took 1 s each: 3 s of wall time.
items=()
for label in "${labels[@]}"; do
  [ "$label" = e2e ] && items+=("e2e:e2e.one" "e2e:e2e.two") || items+=("$label")
done
listing "${items[@]}" >"$work/pass.json"
{
  for label in "${labels[@]}"; do
    [ "$label" = e2e ] || ended "t.$label" 0.01 Passed
  done
  ended e2e.one 1.00 Passed
  echo "sleep 2"
  ended e2e.two 1.00 Passed
} >"$work/pass.ends"
cp "$work/pass.json" "$work/fail.json"
sed 's/^\(.*e2e\.two .*\)  Passed /\1***Failed /' "$work/pass.ends" >"$work/fail.ends"
cp "$work/pass.json" "$work/unended.json"
grep -v ' t\.lint ' "$work/pass.ends" >"$work/unended.ends"

run_case pass 0
e2e_row=$(grep -F "  PASS  $(name_of e2e) " "$work/pass.log")
missing=()
for name in "${names[@]}"; do
  grep -qE "^  PASS  $(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$name") +[0-9]+ s  \(" "$work/pass.log" || missing+=("$name")
done
if [ "$(cat "$work/pass.exit")" -eq 0 ] && [ "${#missing[@]}" -eq 0 ] && said pass "tiers: $tiers passed, 0 failed" &&
  said pass 'All test tiers passed.'; then
  pass "all pass: a PASS line with its time for each of the $tiers tiers, 'tiers: $tiers passed, 0 failed', exit code 0"
else
  fault "all pass: exit code $(cat "$work/pass.exit"), tiers without their PASS line and time: ${missing[*]:-none}; $(tail -n 4 "$work/pass.log")"
fi
if [[ $e2e_row =~ \ 3\ s\ \ \(2\ tests\)$ ]]; then
  pass "a tier's time runs from its first test's start to its last test's end: '$e2e_row'"
else
  fault "the e2e tier's two tests of 1 s ended 2 s apart, so 3 s, but its line is '$e2e_row'"
fi
for step in "install tools" "build Windows" "the tiers, side by side"; do
  grep -qE "^  $step +[0-9]+ s$" "$work/pass.log" || fault "all pass: the summary gives no time of '$step'"
done

# Table: case, ctest's status, the tier that must fail, what its line must say.
cases=(
  "fail|8|e2e|failed: e2e.two"
  "unended|8|lint|failed: t.lint (of which not run to the end: 1)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case status tier detail <<<"$row"
  run_case "$case" "$status"
  line=$(grep -F "  FAIL  $(name_of "$tier") " "$work/$case.log")
  if [ "$(cat "$work/$case.exit")" -ne 0 ] && [[ $line == *"$detail"* ]] &&
    said "$case" "tiers: $((tiers - 1)) passed, 1 failed"; then
    pass "$case: exit code $(cat "$work/$case.exit"), '$line', 'tiers: $((tiers - 1)) passed, 1 failed'"
  else
    fault "$case: exit code $(cat "$work/$case.exit"), the line of $tier '$line' (expected '$detail'); $(tail -n 3 "$work/$case.log")"
  fi
done

# Before any test runs: a tier without tests, a test of no tier, a test of two tiers.
others=()
for label in "${labels[@]}"; do [ "$label" = fuzz ] || others+=("$label"); done
listing "${others[@]}" >"$work/no-fuzz.json"
listing "${labels[@]}" "nightly:stray.test" >"$work/stray.json"
listing "${labels[@]}" >"$work/twice.json"
sed -i 's/\["lint"\]/["lint", "fuzz"]/' "$work/twice.json"
cases=(
  "no-fuzz|no tests of the tier '$(name_of fuzz)' were found: none carries the label 'fuzz'"
  "stray|test stray.test carries the labels ['nightly']"
  "twice|test t.lint carries the labels ['lint', 'fuzz']"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case message <<<"$row"
  : >"$work/$case.ends"
  run_case "$case" 0
  if [ "$(cat "$work/$case.exit")" -eq 1 ] && said "$case" "error: $message" && [ ! -e "$work/$case.runs" ]; then
    pass "$case: exit code 1, '$message', and no test run"
  else
    fault "$case: exit code $(cat "$work/$case.exit"), expected 1 with '$message' and no run ($([ -e "$work/$case.runs" ] && echo run || echo not run)): $(tail -n 3 "$work/$case.log")"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
