#!/usr/bin/env bash
# Runs a GoogleTest program under Wine answering as Windows version $1, in a prefix of
# that version's own, with a virtual display when there is none; passes on its exit code.
#   wine-run.sh VERSION PROGRAM [ARGS...]
# Exit code 0 counts only with GoogleTest's report written at the end of the run: code under
# test that ends the process early (ExitProcess(0), say) would otherwise pass every test it
# skipped.
set -u
. "$(dirname "$0")/../../scripts/lib/common.sh"
[ $# -ge 2 ] || fail "usage: wine-run.sh VERSION PROGRAM [ARGS...]"
version=$1
shift
require_wine
WINEPREFIX=$(wine_prefix_for "$version") || exit 1
export WINEPREFIX
report_dir=$(mktemp -d)
ensure_display
trap 'stop_display; rm -rf "$report_dir"' EXIT
# Wine's drive Z: is the Unix root.
report=$report_dir/report.xml
"$OSVER_WINE" "$@" "--gtest_output=xml:Z:${report//\//\\}"
status=$?
"$OSVER_WINESERVER" -w
if [ "$status" -eq 0 ] && ! grep -q '<testsuites' "$report" 2>/dev/null; then
  printf 'FAIL: %s ended with code 0 before GoogleTest wrote its report: something ended the process early\n' "$1"
  status=1
fi
exit $status
