#!/usr/bin/env bash
# Runs a Windows program under Wine answering as Windows version $1, in a prefix of
# that version's own, with a virtual display when there is none; passes on its exit code.
#   wine-run.sh VERSION PROGRAM [ARGS...]
set -u
. "$(dirname "$0")/../../scripts/lib/common.sh"
[ $# -ge 2 ] || fail "usage: wine-run.sh VERSION PROGRAM [ARGS...]"
version=$1
shift
require_wine
WINEPREFIX=$(wine_prefix_for "$version") || exit 1
export WINEPREFIX
ensure_display
trap stop_display EXIT
"$OSVER_WINE" "$@"
status=$?
"$OSVER_WINESERVER" -w
exit $status
