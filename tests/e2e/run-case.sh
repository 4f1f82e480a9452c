#!/usr/bin/env bash
# One end-to-end case: starts osver.exe under Wine answering as PERSONALITY, has the
# window inspector check the window and do ACTION, then checks the report, the two value
# lines and the program's exit code.
#   run-case.sh PERSONALITY ACTION OSVER_EXE INSPECTOR_EXE
# Cases of different personalities share nothing; cases of one personality share its
# prefix and must not run at the same time.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"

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

clean_up_on_exit
temporary_folder
work=$osver_made
# A display of its own even when there is one: the inspector reads the labels' pixels, and
# the windows of cases running side by side would cover each other at 100,200.
start_display
use_wine_prefix "$personality"

step "osver.exe as $personality, action $action (DISPLAY=$DISPLAY)"
wine_start osver.exe "$osver" >/dev/null
wine_run inspector "$OSVER_INSPECTOR_BOUND" "$inspector" --within "$(bounded "$OSVER_INSPECTOR_WITHIN")" "$action" \
  >"$work/report"
inspector_ended=$?
cat "$work/report"

expected_report >"$work/expected"
grep -E '^(window|label) ' "$work/report" >"$work/actual"
if ! diff -u --label expected --label actual "$work/expected" "$work/actual"; then
  problem "the window differs from the expected layout or lines (above: - expected, + actual)"
fi
[ "$inspector_ended" -eq 0 ] || problem "the inspector failed: ${wine_said[inspector]}"
# The inspector saw the window go and the process end; its launcher follows.
wine_finish osver.exe "$OSVER_WINE_EXIT_BOUND" || problem "${wine_said[osver.exe]}, expected exit code 0"

# Nothing of the run may stay: the prefix's server ends once its last program has gone.
end_wine_session "$WINEPREFIX" || problem "the Wine session of $WINEPREFIX had to be ended after osver.exe had ended"

[ "$problems" -eq 0 ] || fail "$problems problem(s) in $personality/$action"
step "passed: $personality/$action"
