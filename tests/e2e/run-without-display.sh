#!/usr/bin/env bash
# The window that cannot be opened: starts osver.exe under Wine with no display at all,
# so that user32 has no display driver and creating the main window fails. Wine's relay
# trace shows what the program itself asked for: the main window tried and refused, its
# class unregistered, no label, none of OS identification's calls, no message loop; and
# the program must still end with exit code 0.
#   run-without-display.sh OSVER_EXE
# The prefix is this case's own: a process without a display that joined a session whose
# desktop had one would load the X11 driver after all.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"

# The program's own bound: without a display it ends at once.
program_bound=120

[ $# -eq 1 ] || fail "usage: run-without-display.sh OSVER_EXE"
osver=$1
require_wine
[ -f "$osver" ] || fail "no program at $osver"

clean_up_on_exit
temporary_folder
work=$osver_made
unset DISPLAY WAYLAND_DISPLAY
use_wine_prefix default no-display
# A session left over in this prefix must not be joined.
end_wine_session "$WINEPREFIX" || step "a Wine session left over in $WINEPREFIX was ended"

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
mkfifo "$work/trace-pipe" || fail "cannot make a pipe at $work/trace-pipe"
# The pipe is opened in the child: an open for reading waits for the writer.
start_child sh -c 'exec grep -aE "$1" <"$2" >"$3"' filter \
  "(Call|Ret) +[A-Za-z0-9_]+\.$traced\(|Loaded L\".*\\\\$exe_name\" at |no driver could be loaded" \
  "$work/trace-pipe" "$work/trace"
filter_pid=$osver_started
WINEDEBUG=+pid,+relay,+loaddll wine_start "$exe_name" "$osver" 2>"$work/trace-pipe" >/dev/null
wine_finish "$exe_name" "$program_bound"
ended=$?
# The session's processes hold the pipe open until they have gone.
session_ended=
end_wine_session "$WINEPREFIX" 2>/dev/null || session_ended=yes
wait_for_exit "$filter_pid" "$OSVER_WINE_KILL_BOUND" || problem "the trace's filter still read after the session's end"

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

# However the trace reads: a run that did not end, or ended with no code written down, fails.
[ "$ended" -eq 0 ] || problem "${wine_said[$exe_name]}, expected exit code 0 (a program that finds no display ends at once)"
[ -z "$session_ended" ] ||
  problem "the Wine session of $WINEPREFIX still ran after osver.exe had ended; it was ended"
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
