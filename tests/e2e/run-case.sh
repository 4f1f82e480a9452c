#!/usr/bin/env bash
# One end-to-end case: starts osver.exe under Wine answering as PERSONALITY, has the
# window inspector check the window and do ACTION, then checks the report, the two value
# lines and the program's exit code.
#   run-case.sh PERSONALITY ACTION OSVER_EXE INSPECTOR_EXE
#   run-case.sh --worst-case      prints the longest a case can take, in seconds
# Cases of different personalities share nothing; cases of one personality share its
# prefix and must not run at the same time.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"

# Its bounds, in seconds, added up: the prefix (220), the display's start or failed start
# (20 + 10), the inspector (210, and 10 more to kill it should its time-out's TERM not end
# it), the program's end after it (30), the wait for the Wine session to end (30) and,
# after a failure, the clean-up: the program ended (30), the session ended (50), the
# display stopped (10). 620 s; the test's time-out adds a margin to it, so that the case
# ends, and cleans up, before ctest would stop it.
worst_case=$((OSVER_PREFIX_BOUND + OSVER_DISPLAY_START_BOUND + OSVER_DISPLAY_STOP_BOUND + OSVER_INSPECTOR_BOUND +
  OSVER_WINE_KILL_BOUND +
  2 * OSVER_WINE_EXIT_BOUND + OSVER_WINE_EXIT_BOUND + OSVER_SESSION_END_BOUND + OSVER_DISPLAY_STOP_BOUND))
if [ "$*" = --worst-case ]; then
  echo "$worst_case"
  exit 0
fi

[ $# -eq 4 ] || fail "usage: run-case.sh PERSONALITY ACTION OSVER_EXE INSPECTOR_EXE"
personality=$1 action=$2 osver=$3 inspector=$4
expected_lines=$here/expected-lines.tsv
require_wine
[ -f "$osver" ] || fail "no program at $osver"
[ -f "$inspector" ] || fail "no inspector at $inspector"

# The two expected value lines, bracketed as the inspector prints them.
row=$(awk -F '\t' -v key="$personality" '$1 == key { print; found = 1; exit } END { exit !found }' "$expected_lines") ||
  fail "no expected lines for $personality in $expected_lines"
IFS=$'\t' read -r _ version_line capabilities_line <<<"$row"

# An empty label shows no glyphs, so its font cannot be seen.
font_of() { if [ "$1" = "[]" ]; then echo unseen; else echo DEFAULT_GUI_FONT; fi; }

expected_report() {
  cat <<EOF
window class=[WindowClass_0] title=[Windows version]
window outer-top-left=100,200
window client-size=450x60
window visible=yes minimized=no maximized=no
window caption=yes sysmenu=yes minimizebox=yes thickframe=no maximizebox=no
window exstyle-besides-windowedge=0x00000000
label 0 class=[Static] id=0 style=0x50020000 exstyle=0x00000000 rect=10,10,60,20
label 0 text=[OS version : ]
label 0 font=DEFAULT_GUI_FONT
label 1 class=[Static] id=1 style=0x50020000 exstyle=0x00000000 rect=10,30,60,20
label 1 text=[Capabilities : ]
label 1 font=DEFAULT_GUI_FONT
label 2 class=[Static] id=2 style=0x50020000 exstyle=0x00000000 rect=75,10,430,20
label 2 text=$version_line
label 2 font=$(font_of "$version_line")
label 3 class=[Static] id=3 style=0x50020000 exstyle=0x00000000 rect=75,30,430,20
label 3 text=$capabilities_line
label 3 font=$(font_of "$capabilities_line")
EOF
}

wine_exit_bound=$OSVER_WINE_EXIT_BOUND

end_osver() {
  end_child "$osver_pid" "$wine_exit_bound"
  osver_pid=
}

# The clean-up is in place before the first step that starts anything.
prefix=$OSVER_WINE_PREFIXES/$personality
osver_pid=
work=$(mktemp -d)
cleanup() {
  # Only after a failure of this script itself is the program still running here.
  [ -z "$osver_pid" ] || end_osver
  # Whatever of the run is left in the prefix, before the display goes away.
  end_wine_session "$prefix"
  stop_display
  rm -rf "$work"
}
clean_up_on_exit cleanup

run_child wine_prefix_for "$personality" >/dev/null || exit 1
export WINEPREFIX=$prefix
# A display of its own even when there is one: the inspector reads the labels' pixels, and
# the windows of cases running side by side would cover each other at 100,200.
unset DISPLAY
ensure_display

step "osver.exe as $personality, action $action (DISPLAY=$DISPLAY)"
"$OSVER_WINE" "$osver" &
osver_pid=$!

run_child timeout -k "$OSVER_WINE_KILL_BOUND" "$OSVER_INSPECTOR_BOUND" "$OSVER_WINE" "$inspector" \
  --within "$OSVER_INSPECTOR_WITHIN" "$action" >"$work/report"
inspector_status=$?
cat "$work/report"
# Wine's server kills (137) a process whose exit lags behind its end, on a busy machine: the
# inspector's complete report, and the exit code Windows gave it, decide then.
exit_code=$(sed -n 's/^action program exit-code=\([0-9]*\)$/\1/p' "$work/report")
if [ "$inspector_status" -eq 137 ] && [ -n "$exit_code" ]; then
  step "the inspector was killed after its end (137); its report is complete"
  inspector_status=0
fi

expected_report >"$work/expected"
grep -E '^(window|label) ' "$work/report" >"$work/actual"
if ! diff -u --label expected --label actual "$work/expected" "$work/actual"; then
  problem "the window differs from the expected layout or lines (above: - expected, + actual)"
fi

if [ "$inspector_status" -eq 0 ]; then
  # The inspector saw the window go and the process end; its Unix process follows.
  if wait_for_exit "$osver_pid" "$wine_exit_bound"; then
    wait "$osver_pid"
    osver_status=$?
    osver_pid=
    if [ "$osver_status" -eq 137 ] && [ -n "$exit_code" ]; then
      step "osver.exe was killed after its end (137); Windows gave the inspector its exit code $exit_code"
      osver_status=$exit_code
    fi
    [ "$osver_status" -eq 0 ] || problem "osver.exe ended with exit code $osver_status, expected 0"
  else
    end_osver
    problem "osver.exe still ran $wine_exit_bound s after its window was closed; it was ended"
  fi
else
  if [ "$inspector_status" -eq 124 ]; then
    what="the inspector did not finish within $OSVER_INSPECTOR_BOUND s"
  else
    what="the inspector failed (exit code $inspector_status)"
  fi
  if kill -0 "$osver_pid" 2>/dev/null; then
    end_osver
    problem "$what; osver.exe was still running and was ended"
  else
    wait "$osver_pid"
    problem "$what; osver.exe had already ended, with exit code $?"
    osver_pid=
  fi
fi

# Nothing of the run may stay: the prefix's server ends once its last program has gone.
run_child timeout "$wine_exit_bound" "$OSVER_WINESERVER" -w ||
  problem "the Wine server of $WINEPREFIX still ran $wine_exit_bound s after osver.exe had ended"

[ "$problems" -eq 0 ] || fail "$problems problem(s) in $personality/$action"
step "passed: $personality/$action"
