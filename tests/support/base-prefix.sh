#!/usr/bin/env bash
# Makes the Wine prefix that every Windows and end-to-end test clones, once, before they
# start, so that a test's own bounds need count only its clone.
#   base-prefix.sh
#   base-prefix.sh --worst-case      prints the longest it can take, in seconds
set -u
. "$(dirname "$0")/../../scripts/lib/common.sh"
if [ "$*" = --worst-case ]; then
  echo "$OSVER_BASE_PREFIX_BOUND"
  exit 0
fi
[ $# -eq 0 ] || fail "usage: base-prefix.sh [--worst-case]"
clean_up_on_exit :
run_child wine_base_prefix || exit 1
step "the base Wine prefix is ready in $OSVER_WINE_PREFIXES/base"
