#!/usr/bin/env bash
# scripts/run as a user runs it, in this checkout and its build/: without a display it prints
# the window's two lines, writes build/osver.png and exits with the program's exit code; with
# a display the window stays until it is closed, and then the program's exit code is the
# script's; an unknown personality starts nothing. Nothing a run started may outlive it.
# The program exits 0 whenever it is closed, so that a lost exit code would not show: Wine
# is a wrapper (OSVER_WINE) that answers with another code, on the path each way takes.
#   run-as-a-user.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"
require_wine

# Generous bounds for a busy machine; each wait ends as soon as its state is there.
run_bound=$((15 * 60))             # one scripts/run: build, prefix, window, clean-up
leftover_bound=$OSVER_DISPLAY_STOP_BOUND  # for what a run started to be gone after it

work=$(mktemp -d)
xvfb_pid=
# What a faulty run left, ended by pid: it carries the mark of this test.
cleanup() {
  local pid
  for pid in $(processes_with "OSVER_TEST_MARK=$mark_base" | cut -d ' ' -f 1); do
    kill -KILL "$pid" 2>/dev/null
  done
  [ -z "$xvfb_pid" ] || end_child "$xvfb_pid" "$OSVER_DISPLAY_STOP_BOUND"
  rm -rf "$work"
}
clean_up_on_exit cleanup

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

screenshot=$OSVER_BUILD/osver.png
inspector=$OSVER_BUILD/windows/inspector/window_inspector.exe
expected_lines=$root/tests/e2e/expected-lines.tsv

# Wine as scripts/run calls it, but with the program's exit code made OSVER_TEST_CODE: the
# inspector's report of it after the close button, and the code cmd writes down for osver.exe
# on a display (the batch file's last line names the file).
cat >"$work/wine" <<'WRAPPER'
#!/bin/bash
if [ "$#" -eq 3 ] && [ "$1" = cmd ] && [ "$2" = /c ] && [[ $3 == *.bat ]]; then
  batch=$(printf '%s' "${3#Z:}" | tr '\\' /)
  "$OSVER_TEST_REAL_WINE" "$@"
  status=$?
  code_file=$(sed -n 's/^>"Z:\(.*\)" echo .*/\1/p' "$batch" | tr -d '\r' | tr '\\' /)
  [ -n "$code_file" ] && [ "$(tr -d '\r\n' <"$code_file" 2>/dev/null)" = 0 ] &&
    printf '%s\r\n' "$OSVER_TEST_CODE" >"$code_file"
  exit "$status"
fi
if [[ $1 == */window_inspector.exe ]] && [ "${*: -1}" = sc-close ]; then
  "$OSVER_TEST_REAL_WINE" "$@" | sed "s/^action program exit-code=0\$/action program exit-code=$OSVER_TEST_CODE/"
  exit "${PIPESTATUS[0]}"
fi
exec "$OSVER_TEST_REAL_WINE" "$@"
WRAPPER
chmod +x "$work/wine"

# Every process a run starts carries its mark in the environment, Xvfb and Wine's too:
# the test's, and the run's own.
mark_base=osver-run-as-a-user-$$
# Fault unless nothing of the run named $1 is left within leftover_bound s: no process of
# its mark, none of prefix $2 (its Wine session: programs, server).
nothing_left() {
  local left
  if left=$(wait_until_none_left "OSVER_TEST_MARK_RUN=$mark" "$2" "$leftover_bound"); then
    pass "$1: nothing it started is left running"
  else
    fault "$1: still running $leftover_bound s after it had ended: $left"
  fi
}

# The two lines personality $1's window shows, as scripts/run prints them.
expected_pair() {
  local row version capabilities
  row=$(awk -F '\t' -v key="$1" '$1 == key { print; found = 1; exit } END { exit !found }' "$expected_lines") ||
    return 1
  IFS=$'\t' read -r _ version capabilities <<<"$row"
  version=${version#[} capabilities=${capabilities#[}
  printf 'OS version : %s\nCapabilities : %s\n' "${version%]}" "${capabilities%]}"
}

# Runs scripts/run with personality $1 (none for "default") under the wrapper answering
# $2, the environment's DISPLAY as it is, marked $mark; output in $work/run.log. Sets run_pid.
start_run() {
  env OSVER_TEST_MARK="$mark_base" OSVER_TEST_MARK_RUN="$mark" OSVER_TEST_REAL_WINE="$OSVER_WINE" OSVER_TEST_CODE="$2" OSVER_WINE="$work/wine" \
    bash "$root/scripts/run" ${1:+"$1"} >"$work/run.log" 2>&1 &
  run_pid=$!
}
# Waits for the run to end, within run_bound s; sets run_status (empty: it did not end).
finish_run() {
  run_status=
  if wait_for_exit "$run_pid" "$run_bound"; then
    wait "$run_pid"
    run_status=$?
  else
    end_child "$run_pid" "$OSVER_SIGNAL_END_BOUND"
  fi
}

# Without a display, for the default and a named personality: each its own exit code.
for case in "default 3" "winxp 4"; do
  read -r personality code <<<"$case"
  mark=$mark_base-$personality
  name="scripts/run ${personality/default/(no personality)} without a display"
  expected_pair "$personality" >"$work/expected" || { fault "$name: no expected lines in $expected_lines"; continue; }
  # An old screenshot must not pass for this run's.
  touch "$work/before-run"
  ( unset DISPLAY; start_run "${personality#default}" "$code"; finish_run; echo "$run_status" >"$work/status" )
  run_status=$(cat "$work/status")
  if [ "$run_status" = "$code" ]; then
    pass "$name: exits with the program's exit code ($code)"
  else
    fault "$name: exit code '${run_status:-none: still running after $run_bound s}', expected $code; output: $(tail -n 5 "$work/run.log")"
  fi
  if grep -A 1 -xF -- "$(head -n 1 "$work/expected")" "$work/run.log" | cmp -s - "$work/expected"; then
    pass "$name: prints the window's two lines: $(tr '\n' '|' <"$work/expected")"
  else
    fault "$name: does not print the two lines $(tr '\n' '|' <"$work/expected"); it printed: $(grep -E '^(OS version|Capabilities) :' "$work/run.log" | tr '\n' '|')"
  fi
  if [ ! "$screenshot" -nt "$work/before-run" ]; then
    fault "$name: $screenshot was not written by this run"
  elif ! size=$(identify -format '%wx%h' "$screenshot" 2>&1) || ! colours=$(convert "$screenshot" -format %k info: 2>&1); then
    fault "$name: $screenshot cannot be read: $size $colours"
  elif [ "$size" = 640x480 ] && [ "$colours" -gt 1 ]; then
    pass "$name: $screenshot is written anew, 640x480 with $colours colours"
  else
    fault "$name: $screenshot is $size with $colours colour(s), expected 640x480 with more than one"
  fi
  nothing_left "$name" "$OSVER_WINE_PREFIXES/$personality"
done

# An unknown personality: a clear error, and nothing started. Every tool it could start
# is a stub on the PATH that records its call.
mkdir -p "$work/stubs"
for tool in cmake wine wine64 wineserver Xvfb import apt-get dpkg-query; do
  printf '#!/bin/bash\necho "%s $*" >>"%s"\n' "$tool" "$work/started" >"$work/stubs/$tool"
done
chmod +x "$work/stubs"/*
: >"$work/started"
env -u DISPLAY -u OSVER_WINE -u OSVER_WINESERVER PATH="$work/stubs:$PATH" bash "$root/scripts/run" win3000 \
  >"$work/unknown.log" 2>&1
status=$?
if [ "$status" -ne 0 ] && grep -q "unknown personality 'win3000'" "$work/unknown.log" && [ ! -s "$work/started" ]; then
  pass "scripts/run win3000: exit code $status, '$(head -n 1 "$work/unknown.log")', nothing started"
else
  fault "scripts/run win3000: exit code $status, output '$(head -n 3 "$work/unknown.log")', started: $(tr '\n' ';' <"$work/started")"
fi

# With a display: one of the test's own. The window stays until the test closes it.
personality=win2003 code=5
mark=$mark_base-$personality-on-a-display
name="scripts/run $personality with a display"
prefix=$OSVER_WINE_PREFIXES/$personality
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
xvfb_pid=$!
number=
read -r -t "$OSVER_DISPLAY_START_BOUND" number <"$work/displayfd"
[ -n "$number" ] || fault "$name: the test's display did not start within $OSVER_DISPLAY_START_BOUND s"
if [ -n "$number" ]; then
  export DISPLAY=:$number
  start_run "$personality" "$code"
  # The prefix is the run's to make; the inspector joins it once the run shows the window.
  deadline=$((SECONDS + run_bound))
  until grep -q '^==> show the window' "$work/run.log" || ! kill -0 "$run_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.5
  done
  # Once the window shows, nothing has closed it; the close button then does.
  if WINEPREFIX=$prefix run_child timeout "$OSVER_INSPECTOR_BOUND" "$OSVER_WINE" "$inspector" \
    --within "$OSVER_INSPECTOR_WITHIN" report \
    >"$work/report" 2>&1 && kill -0 "$run_pid" 2>/dev/null; then
    pass "$name: the window shows, and stays while it is open"
    shown=1
  else
    fault "$name: no window while scripts/run ran; output: $(tail -n 5 "$work/run.log") $(tail -n 3 "$work/report")"
    shown=
  fi
  label_text() { sed -n "s/^label $1 text=\[\(.*\)\]\$/\1/p" "$work/report"; }
  expected_pair "$personality" >"$work/expected"
  if [ -n "$shown" ] && printf '%s%s\n%s%s\n' "$(label_text 0)" "$(label_text 2)" "$(label_text 1)" "$(label_text 3)" |
    cmp -s - "$work/expected"; then
    pass "$name: it shows the lines of $personality"
  else
    fault "$name: the window does not show $(tr '\n' '|' <"$work/expected"): $(grep '^label [0-3] text' "$work/report" | tr '\n' '|')"
  fi
  if [ -z "$(processes_with "OSVER_TEST_MARK_RUN=$mark" | grep -w Xvfb)" ]; then
    pass "$name: shows it on that display, with none of its own"
  else
    fault "$name: started a display of its own although there was one"
  fi
  if [ -n "$shown" ]; then
    WINEPREFIX=$prefix run_child timeout "$OSVER_INSPECTOR_BOUND" "$OSVER_WINE" "$inspector" \
      --within "$OSVER_INSPECTOR_WITHIN" sc-close >"$work/close" 2>&1 ||
      fault "$name: the inspector did not close the window: $(tail -n 3 "$work/close")"
    finish_run
  else
    # Its clean-up ends what it started.
    end_child "$run_pid" "$OSVER_SIGNAL_END_BOUND"
    run_status="none: ended by the test, with no window to close"
  fi
  if [ "$run_status" = "$code" ]; then
    pass "$name: exits with the program's exit code ($code) once the window is closed"
  else
    fault "$name: exit code '${run_status:-none: still running after $run_bound s}', expected $code; output: $(tail -n 5 "$work/run.log")"
  fi
  nothing_left "$name" "$prefix"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
