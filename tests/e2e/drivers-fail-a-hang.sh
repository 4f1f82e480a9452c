#!/usr/bin/env bash
# Each end-to-end driver fails a program that ends itself with code 0 and then never leaves,
# within the time limit it is given, and leaves nothing of its run: the case driver, the run
# without a display (whose trace shows ExitProcess(0)) and the registry comparison, side by
# side, each given the program built with a library whose detach hangs.
#   drivers-fail-a-hang.sh HANGING_OSVER_EXE REFERENCE_EXE INSPECTOR_EXE
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"
. "$here/../support/cases.sh"

[ $# -eq 3 ] || fail "usage: drivers-fail-a-hang.sh HANGING_OSVER_EXE REFERENCE_EXE INSPECTOR_EXE"
hanging=$1 reference=$2 inspector=$3
clean_up_on_exit
temporary_folder
cases_folder=$osver_made
# Each driver's time limit: 50 s of work, which cuts its program's bound (its deadline is
# what ends a run that never ends), and the clean-up's share.
limit=$((OSVER_CLEANUP_SHARE + 50))

# name | prefix | the lines its failure must have, ';'-separated | the driver and its arguments
# Without a display the program ends at once, so its trace shows it returned 0 before the cut.
cases=(
  "run-case.sh|win2008|osver.exe still ran after|run-case.sh win2008 sc-close $hanging $inspector"
  "run-without-display.sh|no-display|still ran after;ExitProcess(00000000)|run-without-display.sh $hanging"
  "run-registry-compare.sh|registry-osver-default|osver still ran after|run-registry-compare.sh default $hanging $reference $inspector"
)
index=0
for row in "${cases[@]}"; do
  IFS='|' read -r _ _ _ command <<<"$row"
  read -ra command <<<"$command"
  OSVER_TIME_LIMIT=$limit start_case "$index" bash "$here/${command[0]}" "${command[@]:1}"
  index=$((index + 1))
done

index=0
for row in "${cases[@]}"; do
  IFS='|' read -r name prefix line _ <<<"$row"
  judge_case "$index" "$name, given a program that returned and never ended" fail "$line" "$limit" \
    "$OSVER_WINE_PREFIXES/$prefix"
  index=$((index + 1))
done
[ "$problems" -eq 0 ] || fail "$problems driver(s) did not fail a program that never ended"
step "passed: every driver fails a program that returned and never ended"
