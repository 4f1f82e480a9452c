#!/usr/bin/env bash
# wine-run.sh, and the one way to run a Windows program under it, as the Windows tests rely
# on them, with a stand-in for a test program. Each case runs side by side with the others,
# in a prefix of its own under the build folder, and each way a run can end has its case:
# - ended with its own code, its exit lagging: Wine's server then kills the process under
#   test after its end (137), and the code Windows gave still decides. The lag is made
#   here: strace holds the exit of the launcher's own process, and of no other, for a while;
# - still running at the deadline: a program that returned its code and then never left
#   fails, and the run keeps within the time limit its caller gave it;
# - never started: no program there, or a path cmd cannot be given, or a Wine that cannot
#   start a process (once, as it can fail on a busy machine: the run is started again; and
#   always: it fails);
# - a session the program leaves running is ended, the run fails, no process of it is left;
# - a filter that matches no test fails the run although the program passed;
# - a prefix's preparation with reg's exit lagging succeeds on the value its server saved;
# - two runs in one session that both never leave: the first at its bound does not end the
#   session under the second, which is then still judged as still running.
#   check-wine-run.sh FIXTURE_EXE
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"
. "$here/cases.sh"

[ $# -eq 1 ] || fail "usage: check-wine-run.sh FIXTURE_EXE"
fixture=$1
[ -f "$fixture" ] || fail "no program at $fixture"
require_wine
strace=$(command -v strace) || fail "strace is not installed (scripts/test installs it): the lag cannot be made"
clean_up_on_exit
temporary_folder
work=$osver_made
cases_folder=$work
wine_run=$here/wine-run.sh

# Wine's server kills an ended process whose exit lags by about half a second; the lag is
# held well past that.
lag_s=2
# The hanging program's run is given this time limit: its own bound is cut to it, and the
# clean-up gets its share.
hang_limit=$((OSVER_CLEANUP_SHARE + 30))
# A run that ends by itself: the clean-up's share, the prefix's preparation (a reg add and
# the session's end), the program's bound in wine-run.sh, and the lag at each launcher's exit.
run_limit=$((OSVER_CLEANUP_SHARE + OSVER_WINE_COMMAND_BOUND + OSVER_WINE_EXIT_BOUND + 120 + 2 * lag_s))

# Wine with the exit of the process it starts (the launcher, cmd or reg) held back; the
# processes that process starts in turn, Wine's server and its services, keep their pace.
cat >"$work/lagging-wine" <<LAGGING
#!/bin/bash
exec "$strace" -qq -o /dev/null -e trace=exit_group -e inject=exit_group:delay_enter=$((lag_s * 1000000)) "$OSVER_WINE" "\$@"
LAGGING
chmod +x "$work/lagging-wine"

# Wine failing to start a process at all, as it can on a busy machine: once (the first call
# of a run leaves its mark beside the wrapper's), and always.
cat >"$work/failing-wine" <<FAILING
#!/bin/bash
if [ "\$OSVER_TEST_FAIL_START" = always ] || [ ! -e "\$OSVER_TEST_FAILED_ONCE" ]; then
  touch "\$OSVER_TEST_FAILED_ONCE"
  echo "wine: failed to map the shared user data: c0000018 (made up by the check)" >&2
  exit 1
fi
exec "$OSVER_WINE" "\$@"
FAILING
chmod +x "$work/failing-wine"
# A temporary folder whose path cmd would read its own way.
mkdir -p "$work/100%"
# The cases: name | environment (Wine, temporary folder) | time limit | expected exit (0 or
# fail) | lines the output must have, ';'-separated | arguments after wine-run.sh's VERSION
# (the fixture is @).
lagging=OSVER_WINE=$work/lagging-wine
cases=(
  "exit 0, its exit lagging|$lagging|$run_limit|0|Wine's server killed session_fixture.exe after its end;Windows gave it exit code 0|@ --exit=0"
  "exit 3, its exit lagging|$lagging|$run_limit|fail|Wine's server killed session_fixture.exe after its end;FAIL: session_fixture.exe ended with exit code 3|@ --exit=3"
  "a return of 0 and then no end||$hang_limit|fail|FAIL: session_fixture.exe still ran after|@ --exit=0 --hang-at-exit"
  "no program there||$run_limit|fail|FAIL: no-such-program.exe never started: no program at|$work/no-such-program.exe"
  "an argument cmd cannot be given||$run_limit|fail|FAIL: session_fixture.exe never started: cmd cannot be given|@ --exit=0 --gtest_filter=100%"
  "a temporary folder cmd cannot be given|TMPDIR=$work/100%|$run_limit|fail|FAIL: session_fixture.exe never started: cmd cannot be given|@ --exit=0"
  "Wine failing to start it once|OSVER_WINE=$work/failing-wine OSVER_TEST_FAILED_ONCE=$work/failed-once|$run_limit|0|it is started once more|@ --exit=0"
  "Wine failing to start it always|OSVER_WINE=$work/failing-wine OSVER_TEST_FAILED_ONCE=$work/failed-always OSVER_TEST_FAIL_START=always|$run_limit|fail|FAIL: session_fixture.exe never started: Wine ended with status 1 before cmd ran it|@ --exit=0"
  "a filter that matches none||$run_limit|fail|FAIL: session_fixture.exe ran no test of NoSuchSuite.*: the filter matches none|@ --gtest_filter=NoSuchSuite.*"
  "a filter that matches||$run_limit|0||@ --gtest_filter=Fixture.*"
)

# Case $1 with environment $2 and time limit $3: wine-run.sh with arguments $4..., from the
# fixture's folder, so that a relative program path must work.
run_case() {
  local index=$1 environment=$2 limit=$3
  shift 3
  cd "$(dirname "$fixture")" || return 1
  # shellcheck disable=SC2086 # assignments, one a word
  env $environment OSVER_TIME_LIMIT="$limit" OSVER_WINE_RUN_PREFIX=wine-run-check-$index bash "$wine_run" default "$@"
}
relative=./$(basename "$fixture")
index=0
for row in "${cases[@]}"; do
  IFS='|' read -r name environment limit _ _ arguments <<<"$row"
  read -ra arguments <<<"$arguments"
  start_case "$index" run_case "$index" "$environment" "$limit" "${arguments[@]/#@/$relative}"
  index=$((index + 1))
done

# Two runs in one session, both returning and never leaving, as osver.exe and the inspector
# share one: the first, ended at its bound, leaves the second to be judged on its own.
shared_limit=$((OSVER_CLEANUP_SHARE + OSVER_WINE_COMMAND_BOUND + OSVER_WINE_EXIT_BOUND + 30))
cat >"$work/two-in-one-session.sh" <<'SHARED'
. "$1"
fixture=$2
clean_up_on_exit
use_wine_prefix default wine-run-check-shared
wine_start first "$fixture" --exit=0 --hang-at-exit >/dev/null || fail "${wine_said[first]}"
wine_start second "$fixture" --exit=0 --hang-at-exit >/dev/null || fail "${wine_said[second]}"
wine_finish first 15
echo "first: ${wine_said[first]}"
wine_finish second 1
echo "second: ${wine_said[second]}"
exit 1
SHARED
OSVER_TIME_LIMIT=$shared_limit start_case shared bash "$work/two-in-one-session.sh" "$here/../../scripts/lib/common.sh" "$fixture"

# A process left running keeps the session on: the session's end must end it.
linger_prefix=$OSVER_WINE_PREFIXES/wine-run-check-linger
done_file=$work/done
OSVER_TIME_LIMIT=$run_limit OSVER_WINE_RUN_PREFIX=${linger_prefix##*/} OSVER_FIXTURE_DONE=$(windows_path "$done_file") \
  start_child bash "$wine_run" default "$fixture" --leave-running >"$work/linger.log" 2>&1
linger_pid=$osver_started

# The preparation of a prefix made afresh, with reg's exit lagging.
prepared=wine-run-check-prepared
rm -rf "${OSVER_WINE_PREFIXES:?}/$prepared"
OSVER_WINE=$work/lagging-wine start_child bash -c '. "$1" && wine_prefix_for win10 "$2"' prepare \
  "$here/../../scripts/lib/common.sh" "$prepared" >"$work/prepared.out" 2>&1
prepared_pid=$osver_started

# The case that leaves a process running.
deadline=$((SECONDS + $(bounded "$run_limit")))
while [ ! -f "$done_file" ] && kill -0 "$linger_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
program_ended=$EPOCHSECONDS
if [ ! -f "$done_file" ]; then
  problem "the program that leaves a process running did not get to its end"
elif [ -z "$(processes_with "WINEPREFIX=$linger_prefix" | grep -F session_fixtur)" ]; then
  problem "no lingering process in $linger_prefix after the program's end: the case does not show the session's end"
fi
if wait_for_exit "$linger_pid" "$run_limit"; then
  wait "$linger_pid"
  status=$?
else
  problem "wine-run.sh still ran after its time limit of $run_limit s"
  status=killed
fi
# The session's end (its wait by itself and the kill) and the display's stop.
after_bound=$((OSVER_WINE_EXIT_BOUND + 2 * OSVER_WINE_KILL_BOUND + OSVER_DISPLAY_STOP_BOUND))
after=$((EPOCHSECONDS - program_ended))
[ "$status" != 0 ] || problem "the run that left a process running passed although its session had to be ended"
grep -q "note: the Wine session of $linger_prefix still ran .* it is ended" "$work/linger.log" ||
  problem "the run that left a process running does not say that the session was ended"
[ "$after" -le "$after_bound" ] ||
  problem "the run went on $after s after the program's end; the session's end and the display's stop allow $after_bound s"
if left=$(wait_until_none_left "WINEPREFIX=$linger_prefix" "$linger_prefix" "$OSVER_WINE_KILL_BOUND"); then
  step "ok: a process left running was ended $after s after the program's end, the run failed, nothing of the prefix is left"
else
  problem "processes of $linger_prefix still ran $OSVER_WINE_KILL_BOUND s after the run: $left"
  sed 's/^/  | /' "$work/linger.log"
fi

# The table's cases.
index=0
for row in "${cases[@]}"; do
  IFS='|' read -r name _ limit expected lines _ <<<"$row"
  judge_case "$index" "$name" "$expected" "$lines" "$limit" "$OSVER_WINE_PREFIXES/wine-run-check-$index"
  index=$((index + 1))
done

judge_case shared "two runs in one session, both never leaving" fail \
  "first: first still ran after 15 s;second: second still ran after 1 s" "$shared_limit" \
  "$OSVER_WINE_PREFIXES/wine-run-check-shared"

if wait "$prepared_pid"; then
  if grep -q 'reg add was killed after its end' "$OSVER_WINE_PREFIXES/$prepared.log"; then
    step "ok: a prefix is prepared when reg is killed after its end, on the Version value saved"
  else
    problem "reg was not killed after its end in the preparation: the lag did not work (log $OSVER_WINE_PREFIXES/$prepared.log)"
  fi
else
  problem "the preparation of a prefix failed with reg's exit lagging: $(cat "$work/prepared.out")"
fi

[ "$problems" -eq 0 ] || fail "$problems problem(s) in wine-run.sh's checks"
step "passed: wine-run.sh's checks"
