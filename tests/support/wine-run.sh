#!/usr/bin/env bash
# Runs a GoogleTest program under Wine answering as Windows version $1, in a prefix of
# that version's own, with a virtual display when there is none; passes on its exit code.
#   wine-run.sh VERSION PROGRAM [ARGS...]
#   wine-run.sh --worst-case      prints the longest a run can take, in seconds
# Exit code 0 counts only with GoogleTest's report written at the end of the run: code under
# test that ends the process early (ExitProcess(0), say) would otherwise pass every test it
# skipped. A failed run, like any other, leaves none of its Wine session or display behind.
set -u
. "$(dirname "$0")/../../scripts/lib/common.sh"

# A whole test program's run: the Windows tests take seconds.
program_bound=120
# The prefix, the display's start or failed start, the program, the session's end (by
# itself or ended) and the display's stop.
worst_case=$((OSVER_PREFIX_BOUND + OSVER_DISPLAY_START_BOUND + OSVER_DISPLAY_STOP_BOUND + program_bound +
  OSVER_SESSION_END_BOUND + OSVER_DISPLAY_STOP_BOUND))
if [ "$*" = --worst-case ]; then
  echo "$worst_case"
  exit 0
fi
[ $# -ge 2 ] || fail "usage: wine-run.sh VERSION PROGRAM [ARGS...]"
version=$1
shift
require_wine
report_dir=$(mktemp -d)
WINEPREFIX=
cleanup() {
  end_wine_session "$WINEPREFIX"
  stop_display
  rm -rf "$report_dir"
}
clean_up_on_exit cleanup
WINEPREFIX=$OSVER_WINE_PREFIXES/$version
run_child wine_prefix_for "$version" >/dev/null || exit 1
export WINEPREFIX
ensure_display
# Wine's drive Z: is the Unix root.
report=$report_dir/report.xml
run_child timeout "$program_bound" "$OSVER_WINE" "$@" "--gtest_output=xml:Z:${report//\//\\}"
status=$?
[ "$status" -ne 124 ] || printf 'FAIL: %s still ran after %s s; it is ended\n' "$1" "$program_bound"
if [ "$status" -eq 0 ] && ! grep -q '<testsuites' "$report" 2>/dev/null; then
  printf 'FAIL: %s ended with code 0 before GoogleTest wrote its report: something ended the process early\n' "$1"
  status=1
fi
end_wine_session "$WINEPREFIX" || { [ "$status" -ne 0 ] || status=1; }
exit $status
