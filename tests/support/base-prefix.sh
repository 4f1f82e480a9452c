#!/usr/bin/env bash
# Makes the Wine prefix that every Windows and end-to-end test clones, once, before they
# start, so that each test's own time goes to its own clone.
#   base-prefix.sh
set -u
. "$(dirname "$0")/../../scripts/lib/common.sh"
[ $# -eq 0 ] || fail "usage: base-prefix.sh"
clean_up_on_exit
run_child wine_base_prefix || exit 1
step "the base Wine prefix is ready in $OSVER_WINE_PREFIXES/base"
