#!/usr/bin/env bash
# Runs a GoogleTest program under Wine answering as Windows version $1, in a prefix of
# that version's own (or named $OSVER_WINE_RUN_PREFIX, for a caller's own), with a virtual
# display when there is none; passes on the exit code Windows gave it.
#   wine-run.sh VERSION PROGRAM [ARGS...]
# Exit code 0 counts only with GoogleTest's report written at the end of the run: code under
# test that ends the process early (ExitProcess(0), say) would otherwise pass every test it
# skipped. A failed run, like any other, leaves none of its Wine session or display behind.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"
. "$here/gtest-report.sh"

# A whole test program's run: the Windows tests take seconds.
program_bound=120

[ $# -ge 2 ] || fail "usage: wine-run.sh VERSION PROGRAM [ARGS...]"
version=$1 program=$2
shift
require_wine
clean_up_on_exit
# The display first: what starts once WINEPREFIX is set counts as the prefix's session.
ensure_display
use_wine_prefix "$version" "${OSVER_WINE_RUN_PREFIX:-$version}"
temporary_folder
report=$osver_made/report.xml

name=$(basename "$program")
if ! wine_run "$name" "$program_bound" "$@" "--gtest_output=xml:$(windows_path "$report")"; then
  problem "${wine_said[$name]}"
elif ! grep -q '<testsuites' "$report" 2>/dev/null; then
  problem "$program ended with code 0 before GoogleTest wrote its report: something ended the process early"
else
  gtest_report_covers "$report" "$@"
fi
end_wine_session "$WINEPREFIX" || problem "the Wine session of $WINEPREFIX had to be ended"
[ "$problems" -eq 0 ] || exit 1
