#!/usr/bin/env bash
# osver writes nothing: a run of it leaves a Wine prefix's registry as a bare window program
# leaves it. Each runs under PERSONALITY in a fresh prefix of its own, made from the same
# base, and is closed the same way by the window inspector; once the prefix's Wine server
# has ended (and so saved the registry), the two prefixes' registry files must be equal.
#   run-registry-compare.sh PERSONALITY OSVER_EXE REFERENCE_EXE INSPECTOR_EXE
# The reference program is osver's own window layer with fixed texts: the same window class,
# title and labels, and no identification.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"
. "$here/../../scripts/lib/processes.sh"

[ $# -eq 4 ] || fail "usage: run-registry-compare.sh PERSONALITY OSVER_EXE REFERENCE_EXE INSPECTOR_EXE"
personality=$1 osver=$2 reference=$3 inspector=$4
require_wine
for program in "$osver" "$reference" "$inspector"; do
  [ -f "$program" ] || fail "no program at $program"
done

# Generous bounds for a busy machine; each wait ends as soon as its state is there.
inspector_bound=150
wine_exit_bound=30
registry_files=(system.reg user.reg userdef.reg)

unset DISPLAY
ensure_display
program_pid=
work=$(mktemp -d)
cleanup() {
  [ -z "$program_pid" ] || end_child "$program_pid" "$wine_exit_bound"
  [ -z "${WINEPREFIX:-}" ] || timeout "$wine_exit_bound" "$OSVER_WINESERVER" -w 2>/dev/null
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT

# A prefix made afresh for this run: one left by an earlier run has that run's writes.
fresh_prefix() {
  local name=$1 old=$OSVER_WINE_PREFIXES/$1
  if [ -d "$old" ]; then
    WINEPREFIX=$old timeout "$wine_exit_bound" "$OSVER_WINESERVER" -w || fail "the Wine server of $old did not end"
    rm -rf "$old"
  fi
  wine_prefix_for "$personality" "$name"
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
  timeout "$inspector_bound" "$OSVER_WINE" "$inspector" sc-close >"$work/$which/report"
  local inspector_status=$?
  grep '^action ' "$work/$which/report"
  if [ "$inspector_status" -ne 0 ]; then
    problem "the inspector did not close the $which window (exit code $inspector_status); the program was ended"
    end_child "$program_pid" "$wine_exit_bound"
  elif wait_for_exit "$program_pid" "$wine_exit_bound"; then
    wait "$program_pid"
    local status=$?
    [ "$status" -eq 0 ] || problem "$which ended with exit code $status, expected 0"
  else
    problem "$which still ran $wine_exit_bound s after its window was closed; it was ended"
    end_child "$program_pid" "$wine_exit_bound"
  fi
  program_pid=
  # The server writes the registry files when it ends.
  timeout "$wine_exit_bound" "$OSVER_WINESERVER" -w ||
    problem "the Wine server of $WINEPREFIX still ran $wine_exit_bound s after $which had ended"
  (cd "$WINEPREFIX" && cp "${registry_files[@]}" "$work/$which/after/") || fail "$WINEPREFIX lost a registry file"
}

# What Wine writes differently at every start, and only that, is evened out:
# - a key's last-write time (seconds after "]" and, to 100 ns, the "#time=" line below it)
#   becomes " written" when it differs from the time the key had before the run, and
#   nothing when it is the same: which keys were written is kept, when is not;
# - "DriverDate" and "DriverDateData" of the display adapter are the day and time at which
#   this session's display driver was registered.
normalised() {
  awk '
    function flush() {
      if (pending == "") return
      print pending (stamp[1, pending] == stamp[2, pending] ? "" : " written")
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

osver_prefix=$(fresh_prefix "registry-osver-$personality") || exit 1
reference_prefix=$(fresh_prefix "registry-reference-$personality") || exit 1
run_and_close osver "$osver" "$osver_prefix"
run_and_close reference-window "$reference" "$reference_prefix"

for file in "${registry_files[@]}"; do
  normalised "$work/osver/before/$file" "$work/osver/after/$file" >"$work/osver.$file"
  normalised "$work/reference-window/before/$file" "$work/reference-window/after/$file" >"$work/reference-window.$file"
  if ! diff -u --label "reference-window/$file" --label "osver/$file" "$work/reference-window.$file" \
    "$work/osver.$file"; then
    problem "osver left $file other than the bare window program did (above: - reference window, + osver)"
  fi
done
# Equal files would also come from a comparison that saw nothing.
grep -q '^\[.*\] written$' "$work/osver.system.reg" ||
  problem "no key of system.reg was written during the run: the comparison sees none of Wine's own writes"

[ "$problems" -eq 0 ] || fail "$problems problem(s) in $personality/registry-unchanged"
step "passed: $personality/registry-unchanged, osver left the registry as the bare window program did"
