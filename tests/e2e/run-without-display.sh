#!/usr/bin/env bash
# The window that cannot be opened: starts osver.exe under Wine with no display at all,
# so that user32 has no display driver and creating the main window fails. Wine's relay
# trace shows what the program itself asked for: the main window tried and refused, its
# class unregistered, no label, none of OS identification's calls, no message loop; and
# the program must still end with exit code 0.
#   run-without-display.sh OSVER_EXE
#   run-without-display.sh --worst-case      prints the longest a run can take, in seconds
# The prefix is this case's own: a process without a display that joined a session whose
# desktop had one would load the X11 driver after all.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"

# The program's own bound: without a display it ends at once.
program_bound=120
# Its bounds, in seconds, added up: the prefix (220), the end of a session left over in it
# (50), the program (120, and 10 more to kill it should its time-out's TERM not end it)
# and the end of its session, which holds the trace's pipe open (50), and the clean-up:
# the session ended (50). 500 s; the test's time-out adds a margin to it, so that the run
# ends, and cleans up, before ctest would stop it.
worst_case=$((OSVER_PREFIX_BOUND + OSVER_SESSION_END_BOUND + program_bound + OSVER_WINE_KILL_BOUND +
  OSVER_SESSION_END_BOUND + OSVER_SESSION_END_BOUND))
if [ "$*" = --worst-case ]; then
  echo "$worst_case"
  exit 0
fi

[ $# -eq 1 ] || fail "usage: run-without-display.sh OSVER_EXE"
osver=$1
require_wine
[ -f "$osver" ] || fail "no program at $osver"

prefix=$OSVER_WINE_PREFIXES/no-display
work=$(mktemp -d)
cleanup() {
  end_wine_session "$prefix"
  rm -rf "$work"
}
clean_up_on_exit cleanup

run_child wine_prefix_for default no-display >/dev/null || exit 1
export WINEPREFIX=$prefix
unset DISPLAY WAYLAND_DISPLAY

# A session left over in this prefix must not be joined.
end_wine_session "$prefix" || step "a Wine session left over in $prefix was ended"

# The calls worth seeing: the window layer's, every query OS identification makes, and the
# end of the process.
window_calls='RegisterClassA|UnregisterClassA|CreateWindowExA|ShowWindow|GetMessageA|DispatchMessageA|DestroyWindow'
probe_calls='GetVersionExA|GetNativeSystemInfo|GetSystemMetrics|GetWindowsDirectoryA|CharUpperA|LoadLibraryA'
probe_calls+='|GetProcAddress|GetProductInfo|RegOpenKeyA|RegQueryValueExA|CoInitializeEx|CoCreateInstance'
traced="($window_calls|$probe_calls|ExitProcess)"
exe_name=$(basename "$osver")

step "osver.exe without a display (relay trace of its own calls)"
# Every process of the session is traced; only the lines of interest are kept, and the
# pipe ends when the last of them has gone.
traced_run() {
  (
    WINEDEBUG=+pid,+relay,+loaddll timeout -k "$OSVER_WINE_KILL_BOUND" "$program_bound" "$OSVER_WINE" "$osver" 2>&1 >/dev/null
    echo $? >"$work/status"
    # The session's processes hold the pipe open until they have gone.
    end_wine_session "$WINEPREFIX" >/dev/null 2>&1 || touch "$work/session-ended"
  ) | grep -aE "(Call|Ret) +[A-Za-z0-9_]+\.$traced\(|Loaded L\".*\\\\$exe_name\" at |no driver could be loaded" >"$work/trace"
}
run_child traced_run
# Missing when the run was cut short before Wine came back.
status=$(cat "$work/status" 2>/dev/null || echo unrecorded)

# The program's own calls: those of its process whose return address lies in its image,
# up to its end (a later process may get the same id). The image's size is SizeOfImage of
# its PE optional header.
le32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
pe_header=$(le32 "$osver" 60)
image_size=$(le32 "$osver" $((pe_header + 24 + 56)))
awk -v exe="$exe_name" -v size="$image_size" '
  function hex(text,   value, i) {
    value = 0
    text = tolower(text)
    for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return value
  }
  index($0, "\\" exe "\" at ") {
    split($0, ids, ":")
    pid = ids[1]
    match($0, / at [0-9A-Fa-f]+/)
    base = hex(substr($0, RSTART + 4, RLENGTH - 4))
    next
  }
  pid != "" && index($0, pid ":") == 1 && match($0, / ret=[0-9A-Fa-f]+$/) {
    address = hex(substr($0, RSTART + 5))
    line = substr($0, length(pid) + 2)
    sub(/^[0-9a-f]+:/, "", line)
    sub(/ ret=[0-9A-Fa-f]+$/, "", line)
    if (address >= base && address < base + size) print line
    if (line ~ /^Call +[A-Za-z0-9_]+\.ExitProcess\(/) exit
  }
' "$work/trace" >"$work/own"

printf '%s\n' "--- the program's own calls"
cat "$work/own"
printf '%s\n' "---"

own_calls() { grep -cE "^Call +[A-Za-z0-9_]+\.($1)\(" "$work/own"; }

# Wine's server kills (137) a process whose exit lags behind its end, on a busy machine: the
# program's own ExitProcess(0) then stands for the exit code 0 that Windows gave it.
if [ "$status" = 137 ] && grep -qE '^Call +[A-Za-z0-9_]+\.ExitProcess\(00000000\)$' "$work/own"; then
  step "osver.exe was killed after its end (137); it had ended itself with ExitProcess(0)"
  status=0
fi

[ "$status" != 124 ] || problem "osver.exe still ran after $program_bound s: it must have found a display"
[ "$status" = 0 ] || problem "osver.exe ended with exit code $status, expected 0"
[ ! -e "$work/session-ended" ] ||
  problem "the Wine session of $WINEPREFIX still ran $OSVER_WINE_EXIT_BOUND s after osver.exe had ended; it was ended"
grep -q 'no driver could be loaded' "$work/trace" ||
  problem "Wine did not report a missing display driver: the case does not test what it means to"
# Without these the trace saw nothing of the program, and the checks below would pass idly.
[ "$(own_calls RegisterClassA)" -eq 1 ] || problem "the trace shows no single registration of the window class"
main_window=$(grep -nE '^Call +[A-Za-z0-9_]+\.CreateWindowExA\([^,]*,[^,]* "WindowClass_0",[^,]* "Windows version"' \
  "$work/own")
if [ "$(grep -c . <<<"$main_window")" -ne 1 ]; then
  problem "the main window was not tried exactly once"
else
  # The program's next traced line is the answer: nothing it calls meanwhile is its own.
  answer=$(sed -n "$((${main_window%%:*} + 1))p" "$work/own")
  [[ $answer =~ ^Ret\ +[A-Za-z0-9_]+\.CreateWindowExA\(\)\ retval=0+$ ]] ||
    problem "creating the main window did not fail as it should without a display: $answer"
fi
grep -qE '^Call +[A-Za-z0-9_]+\.UnregisterClassA\([^,]* "WindowClass_0",' "$work/own" ||
  problem "the window class was not unregistered after the failed creation"
[ "$(own_calls CreateWindowExA)" -eq 1 ] || problem "windows other than the main one were created (labels?)"
[ "$(own_calls "$probe_calls")" -eq 0 ] || problem "OS identification asked the system although no window opened"
for call in ShowWindow GetMessageA DispatchMessageA DestroyWindow; do
  [ "$(own_calls $call)" -eq 0 ] || problem "$call was called although no window opened"
done
grep -qE '^Call +[A-Za-z0-9_]+\.ExitProcess\(00000000\)$' "$work/own" ||
  problem "the program did not end itself with ExitProcess(0)"

[ "$problems" -eq 0 ] || fail "$problems problem(s) without a display"
step "passed: no display, no window, nothing asked, exit code 0"
