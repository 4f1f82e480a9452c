#!/usr/bin/env bash
# wine-run.sh as the Windows tests rely on it, with a stand-in for a test program:
# - the program's exit code decides, also when its exit lags: Wine's server then kills the
#   process it has already ended. The lag is made here: strace holds every exit of the
#   run's processes for 2 s;
# - a prefix's preparation likewise: the Version value its server saved decides, not the
#   code of a reg that was killed after its end;
# - a session that does not end by itself (the program leaves a process running) is ended
#   within the session's bound and the driver's, the run fails, and no process of the
#   prefix is left.
# Each case runs in a prefix of its own under the build folder.
#   check-wine-run.sh FIXTURE_EXE
#   check-wine-run.sh --worst-case      prints the longest a run can take, in seconds
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"

wine_run=$here/wine-run.sh
run_bound=$(bash "$wine_run" --worst-case) || fail "wine-run.sh --worst-case failed"
# What follows the program's end in wine-run.sh: the session's end and the display's stop.
after_program_bound=$((OSVER_SESSION_END_BOUND + OSVER_DISPLAY_STOP_BOUND))
# The lag that makes Wine's server kill an ended process, which it does after about half a
# second.
lag_us=2000000
# Its bounds, added up as if they ran one after the other: the two lagging runs and the one
# that leaves a process running (each wine-run.sh's own bound, and the kill after it), the
# lagging preparation of a prefix (and its kill), the wait for the process left running to
# go, and the clean-up, which ends the runs still going and the sessions of the four
# prefixes.
worst_case=$((3 * (run_bound + OSVER_WINE_KILL_BOUND) + OSVER_PREFIX_BOUND + 2 * OSVER_WINE_KILL_BOUND +
  4 * OSVER_WINE_KILL_BOUND + 4 * OSVER_SESSION_END_BOUND))
if [ "$*" = --worst-case ]; then
  echo "$worst_case"
  exit 0
fi

[ $# -eq 1 ] || fail "usage: check-wine-run.sh FIXTURE_EXE"
fixture=$1
[ -f "$fixture" ] || fail "no program at $fixture"
require_wine
strace=$(command -v strace) || fail "strace is not installed (scripts/test installs it): the lag cannot be made"

lag_prefix=$OSVER_WINE_PREFIXES/wine-run-check-lag
prepared_prefix=$OSVER_WINE_PREFIXES/wine-run-check-prepared
linger_prefix=$OSVER_WINE_PREFIXES/wine-run-check-linger
work=$(mktemp -d)
run_pid=
background=()
# Prints the ids of the processes that run in prefix $1, as their environment says.
prefix_processes() {
  local dir
  for dir in /proc/[0-9]*; do
    grep -qzxF "WINEPREFIX=$1" "$dir/environ" 2>/dev/null && printf '%s\n' "${dir#/proc/}"
  done
}
describe() {
  local pid
  for pid in "$@"; do
    printf '%s (%s) ' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | sed 's/ *$//')"
  done
}
# Whatever a failed case left: the driver, the sessions of the prefixes and, should a
# process of theirs have outlived its server, that process (the prefixes are this check's).
cleanup() {
  local prefix pid
  for pid in $run_pid "${background[@]}"; do end_child "$pid" "$OSVER_WINE_KILL_BOUND"; done
  for prefix in "$lag_prefix-0" "$lag_prefix-3" "$prepared_prefix" "$linger_prefix"; do
    end_wine_session "$prefix" 2>/dev/null
    for pid in $(prefix_processes "$prefix"); do kill -KILL "$pid" 2>/dev/null; done
  done
  rm -rf "$work"
}
trap cleanup EXIT
exit_on_signals

# Wine with every exit of its processes held back.
cat >"$work/lagging-wine" <<EOF
#!/bin/bash
exec "$strace" -f -qq -o /dev/null -e trace=exit_group -e inject=exit_group:delay_enter=$lag_us "$OSVER_WINE" "\$@"
EOF
chmod +x "$work/lagging-wine"

# The cases with a lagging exit run beside the one that leaves a process running, each in
# a prefix of its own; they are judged after it. The exit code decides, whatever Wine's
# server did to the ended process; and a prefix's preparation, made afresh, succeeds on the
# value saved.
exit_cases=(
  "0|0"
  "3|1"
)
background=()
for row in "${exit_cases[@]}"; do
  IFS='|' read -r code expected <<<"$row"
  OSVER_WINE=$work/lagging-wine OSVER_WINE_RUN_PREFIX=${lag_prefix##*/}-$code \
    timeout -k "$OSVER_WINE_KILL_BOUND" "$run_bound" bash "$wine_run" default "$fixture" "--exit=$code" \
    >"$work/exit-$code.log" 2>&1 &
  background+=($!)
done
rm -rf "$prepared_prefix"
OSVER_WINE=$work/lagging-wine timeout -k "$OSVER_WINE_KILL_BOUND" "$OSVER_PREFIX_BOUND" \
  bash -c '. "$1" && wine_prefix_for win10 "$2"' prepare "$here/../../scripts/lib/common.sh" "${prepared_prefix##*/}" \
  >"$work/prepared.out" 2>&1 &
background+=($!)

# A process left running keeps the session on: the session's end must end it.
earlier_problems=$problems
log=$work/linger.log
done_file=$work/done
started=$EPOCHREALTIME
# Wine's drive Z: is the Unix root.
OSVER_WINE_RUN_PREFIX=${linger_prefix##*/} OSVER_FIXTURE_DONE="Z:${done_file//\//\\}" \
  bash "$wine_run" default "$fixture" --leave-running >"$log" 2>&1 &
run_pid=$!
deadline=$((SECONDS + run_bound))
while [ ! -f "$done_file" ] && kill -0 "$run_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
program_ended=$EPOCHREALTIME
[ -f "$done_file" ] || problem "the program did not get to its end"
lingering=()
for pid in $(prefix_processes "$linger_prefix"); do
  [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == *--linger* ]] && lingering+=("$pid")
done
[ "${#lingering[@]}" -gt 0 ] ||
  problem "no lingering process in $linger_prefix after the program's end: the case does not show the session's end"
if wait_for_exit "$run_pid" "$run_bound"; then
  wait "$run_pid"
  status=$?
else
  problem "wine-run.sh still ran after its own bound of $run_bound s; it is ended"
  end_child "$run_pid" "$OSVER_WINE_KILL_BOUND"
  status=killed
fi
run_pid=
ended=$EPOCHREALTIME
seconds() { printf '%s' "$(((${2/./} - ${1/./}) / 1000000))"; }
[ "$status" != 0 ] || problem "the run passed although its session had to be ended"
grep -q "note: the Wine session of $linger_prefix still ran .* it is ended" "$log" ||
  problem "the run's output does not say that the session was ended"
# Whole seconds, rounded down: the bound allows each wait its full time.
after=$(seconds "$program_ended" "$ended")
[ "$after" -le "$after_program_bound" ] ||
  problem "the run went on $after s after the program's end; the session's end and the display's stop allow $after_program_bound s"
total=$(seconds "$started" "$ended")
[ "$total" -le "$run_bound" ] || problem "the run took $total s; wine-run.sh allows itself $run_bound s"
# A killed process may take a moment to go.
deadline=$((SECONDS + OSVER_WINE_KILL_BOUND))
while left=$(prefix_processes "$linger_prefix") && [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
# shellcheck disable=SC2086
[ -z "$left" ] || problem "processes of $linger_prefix still ran $OSVER_WINE_KILL_BOUND s after the run: $(describe $left)"
if [ "$problems" -eq "$earlier_problems" ]; then
  step "ok: a process left running was ended $after s after the program's end ($total s in all), the run failed, nothing of the prefix is left"
else
  printf 'the run that left a process running, its output:\n'
  sed 's/^/  | /' "$log"
fi

index=0
for row in "${exit_cases[@]}"; do
  IFS='|' read -r code expected <<<"$row"
  wait "${background[$index]}"
  status=$?
  index=$((index + 1))
  log=$work/exit-$code.log
  said=()
  # Without the kill the case shows nothing of what it is for.
  grep -q 'Wine ended cmd with SIGKILL' "$log" || said+=("no process was killed after its end: the lag did not work")
  if [ "$expected" -eq 0 ]; then
    [ "$status" -eq 0 ] || said+=("exit code $status, expected 0")
  else
    [ "$status" -ne 0 ] || said+=("exit code 0, expected a failure")
    grep -q "ended with exit code $code\$" "$log" || said+=("no line names exit code $code")
  fi
  if [ "${#said[@]}" -eq 0 ]; then
    step "ok: a program ending with code $code, its exit lagging, gives wine-run.sh exit code $status"
  else
    problem "a program ending with code $code, its exit lagging: $(printf '%s; ' "${said[@]}")its output:"
    sed 's/^/  | /' "$log"
  fi
done
if wait "${background[$index]}"; then
  if grep -q 'reg add was killed after its end' "$prepared_prefix.log"; then
    step "ok: a prefix is prepared when reg is killed after its end, on the Version value saved"
  else
    problem "reg was not killed after its end in the preparation: the lag did not work (log $prepared_prefix.log)"
  fi
else
  problem "the preparation of a prefix failed with reg's exit lagging: $(cat "$work/prepared.out")"
fi
background=()

[ "$problems" -eq 0 ] || fail "$problems problem(s) in wine-run.sh's checks"
step "passed: wine-run.sh's checks"
