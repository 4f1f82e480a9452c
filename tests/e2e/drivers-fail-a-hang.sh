#!/usr/bin/env bash
# Each end-to-end driver fails a program that ends itself with code 0 and then never leaves,
# within the time limit it is given, and leaves nothing of its run: the case driver, the run
# without a display (whose trace shows ExitProcess(0)) and the registry comparison, side by
# side, each given the program built with a library whose detach hangs.
#   drivers-fail-a-hang.sh HANGING_OSVER_EXE REFERENCE_EXE INSPECTOR_EXE
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"

[ $# -eq 3 ] || fail "usage: drivers-fail-a-hang.sh HANGING_OSVER_EXE REFERENCE_EXE INSPECTOR_EXE"
hanging=$1 reference=$2 inspector=$3
clean_up_on_exit
temporary_folder
work=$osver_made
# Each driver's time limit: its program's bound, and the clean-up's share.
limit=$((OSVER_CLEANUP_SHARE + 200))

# name | prefix | the line its failure must have | the driver and its arguments
cases=(
  "run-case.sh|win2008|osver.exe still ran after|run-case.sh win2008 sc-close $hanging $inspector"
  "run-without-display.sh|no-display|still ran after|run-without-display.sh $hanging"
  "run-registry-compare.sh|registry-osver-default|osver still ran after|run-registry-compare.sh default $hanging $reference $inspector"
)
# Driver $2 with arguments $3... as case $1, its end time beside its log.
run_driver() {
  local index=$1 driver=$2 status
  shift 2
  OSVER_TIME_LIMIT=$limit bash "$here/$driver" "$@"
  status=$?
  printf '%s\n' "$EPOCHSECONDS" >"$work/$index.ended"
  return "$status"
}
index=0
for row in "${cases[@]}"; do
  IFS='|' read -r _ _ _ command <<<"$row"
  read -ra command <<<"$command"
  start_child run_driver "$index" "${command[@]}" >"$work/$index.log" 2>&1
  printf '%s %s\n' "$osver_started" "$EPOCHSECONDS" >"$work/$index.started"
  index=$((index + 1))
done

index=0
for row in "${cases[@]}"; do
  IFS='|' read -r name prefix line _ <<<"$row"
  read -r pid started <"$work/$index.started"
  wait "$pid"
  status=$?
  took=$(($(cat "$work/$index.ended" 2>/dev/null || echo "$EPOCHSECONDS") - started))
  said=()
  [ "$status" -ne 0 ] || said+=("it passed")
  grep -qF -- "$line" "$work/$index.log" || said+=("no line with '$line'")
  [ "$took" -le "$limit" ] || said+=("it took $took s; its time limit was $limit s")
  left=$(processes_with "WINEPREFIX=$OSVER_WINE_PREFIXES/$prefix")
  [ -z "$left" ] || said+=("left running: $(tr '\n' ' ' <<<"$left")")
  if [ "${#said[@]}" -eq 0 ]; then
    step "ok: $name fails a program that returned and never ended, in $took s, and leaves nothing"
  else
    problem "$name, given a program that returned and never ended: $(printf '%s; ' "${said[@]}")its output:"
    sed 's/^/  | /' "$work/$index.log"
  fi
  index=$((index + 1))
done
[ "$problems" -eq 0 ] || fail "$problems driver(s) did not fail a program that never ended"
step "passed: every driver fails a program that returned and never ended"
