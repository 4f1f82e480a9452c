#!/usr/bin/env bash
# scripts/fuzz judges each target's run by its exit status and its libFuzzer log: a crash,
# a run that tried only its seeds and a run that saw no coverage must each fail with their
# own words, and a clean run must pass with the figures of its log. The committed logs are
# cut from real runs; `scripts/fuzz --judge` is the judgement a run uses, with nothing built.
#   fuzz-judges-each-log.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"
fixtures=$here/fixtures/fuzz

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# case | exit status of the target | log | exit of the judgement | executions exec/s
# coverage features (as the table prints them) | result (@LOG@ the log's path)
cases=(
  "a clean run|0|clean.log|0|73039 18259 262 533|clean"
  "a run of only its seeds|0|only-seeds.log|2|7 2 206 292|NOT FUZZED: 7 executions, 7 of them the seeds', see @LOG@"
  "a log with no coverage|0|no-coverage.log|2|73039 18259 - -|NO COVERAGE: its log names none (not instrumented?), see @LOG@"
  "a crash exit, with a log that looks fuzzed|77|crash.log|1|5120 5120 211 318|FOUND (exit 77), see @LOG@"
  "an empty log|0|empty.log|2|- - - -|NOT FUZZED: no executions, no of them the seeds', see @LOG@"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name status log want_exit want_figures want_result <<<"$entry"
  log=$fixtures/$log
  # Only the empty log may be empty: a fixture lost in a checkout would read as that case.
  if [ ! -f "$log" ] || { [ ! -s "$log" ] && [ "${log##*/}" != empty.log ]; }; then
    fault "$name: fixture $log is missing or empty"
    continue
  fi
  want_result=${want_result//@LOG@/$log}
  output=$(bash "$root/scripts/fuzz" --judge "$status" "$log" 2>&1)
  got_exit=$?
  row=$(tail -n 1 <<<"$output")
  read -r target executions rate coverage features result <<<"$row"
  problems=()
  [ "$got_exit" -eq "$want_exit" ] || problems+=("exit $got_exit, not $want_exit")
  [ "$target" = "${log##*/}" ] || problems+=("target '$target'")
  [ "$executions $rate $coverage $features" = "$want_figures" ] ||
    problems+=("figures '$executions $rate $coverage $features', not '$want_figures'")
  [ "$result" = "$want_result" ] || problems+=("result '$result', not '$want_result'")
  if [ "${#problems[@]}" -eq 0 ]; then
    pass "$name: $result"
  else
    fault "$name: ${problems[*]} (output: $(tr '\n' ';' <<<"$output"))"
  fi
done

# An argument the judgement cannot read is refused, not judged.
output=$(bash "$root/scripts/fuzz" --judge crashed "$fixtures/crash.log" 2>&1)
status=$?
if [ "$status" -ne 0 ] && [[ $output == *"usage: scripts/fuzz --judge EXIT_STATUS LOG"* ]]; then
  pass "an exit status that is no number is refused with the usage"
else
  fault "--judge crashed: exit $status: $(tr '\n' ';' <<<"$output")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
