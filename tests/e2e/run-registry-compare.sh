#!/usr/bin/env bash
# osver writes nothing: a run of it leaves a Wine prefix's registry as a bare window program
# leaves it. Each runs under PERSONALITY in a fresh prefix of its own, made from the same
# base, and is closed the same way by the window inspector; once the prefix's Wine server
# has ended (and so saved the registry), the two prefixes' registry files must be equal.
#   run-registry-compare.sh PERSONALITY OSVER_EXE REFERENCE_EXE INSPECTOR_EXE
#   run-registry-compare.sh --worst-case      prints the longest a run can take, in seconds
# The reference program is osver's own window layer with fixed texts: the same window class,
# title and labels, and no identification.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"

# Its bounds, in seconds, added up: the display's start or failed start (20 + 10); for each
# of the two prefixes the end of an old one's session (50) and the new one (220); for each
# of the two programs the inspector (210, and 10 more to kill it should its time-out's TERM
# not end it), the program's end after it (30), its being ended when it still runs (30)
# and the session's end (30); and, after a failure, the clean-up: a program ended (30),
# both sessions ended (2 x 50), the display stopped (10). 1330 s; the test's time-out adds
# a margin to it, so that the run ends, and cleans up, before ctest would stop it.
worst_case=$((OSVER_DISPLAY_START_BOUND + OSVER_DISPLAY_STOP_BOUND +
  2 * (OSVER_SESSION_END_BOUND + OSVER_PREFIX_BOUND) +
  2 * (OSVER_INSPECTOR_BOUND + OSVER_WINE_KILL_BOUND + 3 * OSVER_WINE_EXIT_BOUND) +
  OSVER_WINE_EXIT_BOUND + 2 * OSVER_SESSION_END_BOUND + OSVER_DISPLAY_STOP_BOUND))
if [ "$*" = --worst-case ]; then
  echo "$worst_case"
  exit 0
fi

[ $# -eq 4 ] || fail "usage: run-registry-compare.sh PERSONALITY OSVER_EXE REFERENCE_EXE INSPECTOR_EXE"
personality=$1 osver=$2 reference=$3 inspector=$4
require_wine
for program in "$osver" "$reference" "$inspector"; do
  [ -f "$program" ] || fail "no program at $program"
done

wine_exit_bound=$OSVER_WINE_EXIT_BOUND
registry_files=(system.reg user.reg userdef.reg)
osver_prefix=$OSVER_WINE_PREFIXES/registry-osver-$personality
reference_prefix=$OSVER_WINE_PREFIXES/registry-reference-$personality

# The clean-up is in place before the first step that starts anything, and ends the
# sessions of both prefixes, whichever step failed.
program_pid=
work=$(mktemp -d)
cleanup() {
  [ -z "$program_pid" ] || end_child "$program_pid" "$wine_exit_bound"
  end_wine_session "$osver_prefix"
  end_wine_session "$reference_prefix"
  stop_display
  rm -rf "$work"
}
clean_up_on_exit cleanup

unset DISPLAY
ensure_display

# A prefix made afresh for this run: one left by an earlier run has that run's writes.
fresh_prefix() {
  local prefix=$1
  if [ -d "$prefix" ]; then
    end_wine_session "$prefix"
    rm -rf "$prefix"
  fi
  wine_prefix_for "$personality" "${prefix##*/}"
}

# Runs program $2 in prefix $3, has the inspector close its window, and waits until the
# prefix's Wine server has gone. Keeps the registry files of before and after in $work/$1.
run_and_close() {
  local which=$1 program=$2
  export WINEPREFIX=$3
  mkdir -p "$work/$which/before" "$work/$which/after"
  (cd "$WINEPREFIX" && cp "${registry_files[@]}" "$work/$which/before/") || fail "$WINEPREFIX lacks a registry file"

  step "$which as $personality in $WINEPREFIX (DISPLAY=$DISPLAY)"
  "$OSVER_WINE" "$program" &
  program_pid=$!
  run_child timeout -k "$OSVER_WINE_KILL_BOUND" "$OSVER_INSPECTOR_BOUND" "$OSVER_WINE" "$inspector" \
    --within "$OSVER_INSPECTOR_WITHIN" sc-close \
    >"$work/$which/report"
  local inspector_status=$?
  grep '^action ' "$work/$which/report"
  # Wine's server kills (137) a process whose exit lags behind its end, on a busy machine: the
  # inspector's complete report, and the exit code Windows gave it, decide then.
  local exit_code
  exit_code=$(sed -n 's/^action program exit-code=\([0-9]*\)$/\1/p' "$work/$which/report")
  if [ "$inspector_status" -eq 137 ] && [ -n "$exit_code" ]; then
    step "the inspector was killed after its end (137); its report is complete"
    inspector_status=0
  fi
  if [ "$inspector_status" -ne 0 ]; then
    problem "the inspector did not close the $which window (exit code $inspector_status); the program was ended"
    end_child "$program_pid" "$wine_exit_bound"
  elif wait_for_exit "$program_pid" "$wine_exit_bound"; then
    wait "$program_pid"
    local status=$?
    if [ "$status" -eq 137 ] && [ -n "$exit_code" ]; then
      step "$which was killed after its end (137); Windows gave the inspector its exit code $exit_code"
      status=$exit_code
    fi
    [ "$status" -eq 0 ] || problem "$which ended with exit code $status, expected 0"
  else
    problem "$which still ran $wine_exit_bound s after its window was closed; it was ended"
    end_child "$program_pid" "$wine_exit_bound"
  fi
  program_pid=
  # The server writes the registry files when it ends.
  run_child timeout "$wine_exit_bound" "$OSVER_WINESERVER" -w ||
    problem "the Wine server of $WINEPREFIX still ran $wine_exit_bound s after $which had ended"
  (cd "$WINEPREFIX" && cp "${registry_files[@]}" "$work/$which/after/") || fail "$WINEPREFIX lost a registry file"
}

# What Wine writes differently at every start, and only that, is evened out:
# - a key's last-write time (seconds after "]" and, to 100 ns, the "#time=" line below it)
#   becomes " written" when it differs from the time the key had before the run, and
#   nothing when it is the same: which keys were written is kept, when is not;
# - but the last-write time of a key that one of Wine's drivers touches by creating a
#   volatile key under it, each session, is dropped: services.exe loads the drivers as the
#   session starts, Wine's start-up lets the programs run without waiting for every one of
#   them, and on a busy machine a short session can end before a driver got there.
#   Only the time: the key's values are compared as any key's are. That is
#   "Software\Microsoft\Windows NT\CurrentVersion", under which ndis.sys creates
#   "NetworkCards";
# - "DriverDate" and "DriverDateData" of the display adapter are the day and time at which
#   this session's display driver was registered.
normalised() {
  awk '
    BEGIN { driver_touched["[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion]"] = 1 }
    function flush() {
      if (pending == "") return
      if (pending in driver_touched) print pending " (its time is left out: a driver of Wine touches it)"
      else print pending (stamp[1, pending] == stamp[2, pending] ? "" : " written")
      pending = ""
    }
    FNR == 1 { pass++; key = "" }
    /^\[.*\] [0-9]+$/ {
      if (pass == 2) flush()
      key = $0
      sub(/ [0-9]+$/, "", key)
      stamp[pass, key] = $NF
      if (pass == 2) pending = key
      next
    }
    /^#time=/ { stamp[pass, key] = stamp[pass, key] " " $0; next }
    pass == 1 { next }
    { flush() }
    /^"DriverDate(Data)?"=/ { sub(/=.*/, "=(when the display driver was registered)") }
    { print }
    END { flush() }
  ' "$1" "$2"
}

run_child fresh_prefix "$osver_prefix" >/dev/null || exit 1
run_child fresh_prefix "$reference_prefix" >/dev/null || exit 1
run_and_close osver "$osver" "$osver_prefix"
run_and_close reference-window "$reference" "$reference_prefix"

for file in "${registry_files[@]}"; do
  normalised "$work/osver/before/$file" "$work/osver/after/$file" >"$work/osver.$file"
  normalised "$work/reference-window/before/$file" "$work/reference-window/after/$file" >"$work/reference-window.$file"
  # An empty file before a run makes the whole run read as nothing, for both alike.
  [ -s "$work/osver.$file" ] && [ -s "$work/reference-window.$file" ] ||
    problem "$file reads as nothing around a run: the comparison sees none of it"
  if ! cmp -s "$work/reference-window.$file" "$work/osver.$file"; then
    # Each line that differs, with the key it is in: the key of a value written is named.
    diff --old-line-format='-%L' --new-line-format='+%L' --unchanged-line-format=' %L' \
      "$work/reference-window.$file" "$work/osver.$file" |
      awk '/^.\[/ { key = substr($0, 2); sub(/\] .*/, "]", key) }
           /^[-+]\[/ { print "  " $0; next }
           /^[-+]/ { print "  " substr($0, 1, 1) " " key " " substr($0, 2) }'
    problem "osver left $file other than the bare window program did (above: - reference window, + osver)"
  fi
done
# Equal files would also come from a comparison that saw nothing.
grep -q '^\[.*\] written$' "$work/osver.system.reg" ||
  problem "no key of system.reg was written during the run: the comparison sees none of Wine's own writes"

[ "$problems" -eq 0 ] || fail "$problems problem(s) in $personality/registry-unchanged"
step "passed: $personality/registry-unchanged, osver left the registry as the bare window program did"
