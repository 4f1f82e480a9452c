#!/usr/bin/env bash
# Runs a GoogleTest program under Wine answering as Windows version $1, in a prefix of
# that version's own (or named $OSVER_WINE_RUN_PREFIX, for a caller's own), with a virtual
# display when there is none; passes on its exit code.
#   wine-run.sh VERSION PROGRAM [ARGS...]
#   wine-run.sh --worst-case      prints the longest a run can take, in seconds
# Exit code 0 counts only with GoogleTest's report written at the end of the run: code under
# test that ends the process early (ExitProcess(0), say) would otherwise pass every test it
# skipped. A failed run, like any other, leaves none of its Wine session or display behind.
# The exit code is the one Windows gives a parent, not the status of the Wine process: Wine's
# server kills (SIGKILL) a process that has not left a moment after its last thread ended,
# which on a busy machine may be after its program had ended with its own code.
set -u
. "$(dirname "$0")/../../scripts/lib/common.sh"

# A whole test program's run: the Windows tests take seconds.
program_bound=120
# The prefix, the display's start or failed start, the program (killed if it outlives its
# bound's TERM), the session's end (by itself or ended; once, on any path) and the
# display's stop.
worst_case=$((OSVER_PREFIX_BOUND + OSVER_DISPLAY_START_BOUND + OSVER_DISPLAY_STOP_BOUND + program_bound +
  OSVER_WINE_KILL_BOUND + OSVER_SESSION_END_BOUND + OSVER_DISPLAY_STOP_BOUND))
if [ "$*" = --worst-case ]; then
  echo "$worst_case"
  exit 0
fi
[ $# -ge 2 ] || fail "usage: wine-run.sh VERSION PROGRAM [ARGS...]"
version=$1
shift
require_wine

# Prints the command line of program $1 (a Unix path) with arguments $2..., each quoted.
# cmd would read its operators in any of them, so those are refused.
command_line() {
  local argument line
  for argument in "$@"; do
    if [[ $argument == *[\"%^\&\|\<\>]* ]]; then
      printf 'error: wine-run.sh passes nothing with " %% ^ & | < or > through cmd: %s\n' "$argument" >&2
      return 1
    fi
  done
  line="\"$(windows_path "$1")\""
  shift
  for argument in "$@"; do
    line+=" \"$argument\""
  done
  printf '%s' "$line"
}
report_dir=$(mktemp -d)
WINEPREFIX=
# The prefix whose session the clean-up still has to end.
session_prefix=
cleanup() {
  end_wine_session "$session_prefix"
  stop_display
  rm -rf "$report_dir"
}
clean_up_on_exit cleanup
WINEPREFIX=$OSVER_WINE_PREFIXES/${OSVER_WINE_RUN_PREFIX:-$version}
session_prefix=$WINEPREFIX
run_child wine_prefix_for "$version" "${OSVER_WINE_RUN_PREFIX:-$version}" >/dev/null || exit 1
export WINEPREFIX
ensure_display
report=$report_dir/report.xml
code_file=$report_dir/exit-code
# A batch file runs the program and writes down the exit code that cmd, its Windows parent,
# was given; cmd waits for it whatever its subsystem.
batch=$report_dir/run.bat
{
  printf '@echo off\r\n'
  command_line "$@" "--gtest_output=xml:$(windows_path "$report")" || exit 1
  # The redirection goes first: "echo 1>file" would redirect handle 1 and write no code.
  printf '\r\n>"%s" echo %%errorlevel%%\r\n' "$(windows_path "$code_file")"
} >"$batch"
run_child timeout -k "$OSVER_WINE_KILL_BOUND" "$program_bound" "$OSVER_WINE" cmd /c "$(windows_path "$batch")"
launcher_status=$?
code=$(tr -d '\r\n' <"$code_file" 2>/dev/null)
recorded=no
[[ $code =~ ^-?[0-9]+$ ]] && recorded=yes
if [ "$launcher_status" -eq 137 ] && [ "$recorded" = yes ]; then
  printf 'note: Wine ended cmd with SIGKILL after it had written down the exit code (its server does so to a process whose exit lags)\n'
fi
if [ "$launcher_status" -eq 124 ]; then
  printf 'FAIL: %s still ran after %s s; it is ended\n' "$1" "$program_bound"
  status=1
elif [ "$recorded" = no ]; then
  printf 'FAIL: no exit code of %s was written down: cmd, which ran it, ended with status %s%s\n' "$1" \
    "$launcher_status" "$([ "$launcher_status" -ne 137 ] || echo ' (SIGKILL)')"
  status=1
elif [ "$code" -ne 0 ]; then
  printf 'FAIL: %s ended with exit code %s\n' "$1" "$code"
  status=1
elif ! grep -q '<testsuites' "$report" 2>/dev/null; then
  printf 'FAIL: %s ended with code 0 before GoogleTest wrote its report: something ended the process early\n' "$1"
  status=1
else
  status=0
fi
# GoogleTest passes a filter that matches nothing: each of its patterns must have run a
# test to the end (no filter: at least one test).
if [ "$status" -eq 0 ]; then
  ran=$(sed -n 's/.*<testcase name="\([^"]*\)".* status="run" result="completed".* classname="\([^"]*\)".*/\2.\1/p' "$report")
  filter=*
  for argument in "$@"; do
    [[ $argument != --gtest_filter=* ]] || filter=${argument#--gtest_filter=}
  done
  IFS=: read -ra patterns <<<"${filter%%-*}"
  for pattern in "${patterns[@]:-*}"; do
    while read -r test; do
      # shellcheck disable=SC2053 # the pattern is GoogleTest's glob
      [[ -n $test && $test == $pattern ]] && continue 2
    done <<<"$ran"
    printf 'FAIL: %s ran no test of %s: the filter matches none, so nothing was checked\n' "$1" "$pattern"
    status=1
  done
fi
end_wine_session "$WINEPREFIX" || { [ "$status" -ne 0 ] || status=1; }
session_prefix=
exit $status
