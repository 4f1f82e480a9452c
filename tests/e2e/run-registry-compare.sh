#!/usr/bin/env bash
# osver writes nothing: a run of it leaves a Wine prefix's registry as a bare window program
# leaves it. Each runs under PERSONALITY in a fresh prefix of its own, made from the same
# base, and is closed the same way by the window inspector; once the prefix's Wine server
# has ended (and so saved the registry), the two prefixes' registry files must be equal.
#   run-registry-compare.sh PERSONALITY OSVER_EXE REFERENCE_EXE INSPECTOR_EXE
#   run-registry-compare.sh --normalised BEFORE AFTER
#                              a registry file after a run as the comparison reads it
# The reference program is osver's own window layer with fixed texts: the same window class,
# title and labels, and no identification.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/common.sh"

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

if [ "${1:-}" = --normalised ]; then
  [ $# -eq 3 ] && [ -f "$2" ] && [ -f "$3" ] || fail "usage: run-registry-compare.sh --normalised BEFORE AFTER"
  normalised "$2" "$3"
  exit
fi

[ $# -eq 4 ] || fail "usage: run-registry-compare.sh PERSONALITY OSVER_EXE REFERENCE_EXE INSPECTOR_EXE"
personality=$1 osver=$2 reference=$3 inspector=$4
require_wine
for program in "$osver" "$reference" "$inspector"; do
  [ -f "$program" ] || fail "no program at $program"
done

registry_files=(system.reg user.reg userdef.reg)
clean_up_on_exit
temporary_folder
work=$osver_made
start_display

# The key under which Wine's network driver makes its volatile key as a session starts;
# Wine lets programs run before every driver got there, so each run waits for it, and the
# parent's last-write time is then the same in both sessions.
driver_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\NetworkCards'

# Runs program $2 in a fresh prefix named $3, waits for the driver's key, has the inspector
# close the window, and waits until the prefix's Wine server has gone. Keeps the registry
# files of before and after in $work/$1.
run_and_close() {
  local which=$1 program=$2 found=
  use_wine_prefix "$personality" "$3" fresh
  mkdir -p "$work/$which/before" "$work/$which/after"
  (cd "$WINEPREFIX" && cp "${registry_files[@]}" "$work/$which/before/") || fail "$WINEPREFIX lacks a registry file"

  step "$which as $personality in $WINEPREFIX (DISPLAY=$DISPLAY)"
  wine_start "$which" "$program" >/dev/null
  local deadline=$((SECONDS + $(bounded "$OSVER_WINE_COMMAND_BOUND")))
  until [ -n "$found" ] || [ "$SECONDS" -ge "$deadline" ]; do
    if wine_run reg-query "$OSVER_WINE_COMMAND_BOUND" "$WINEPREFIX/drive_c/windows/system32/reg.exe" query "$driver_key" \
      >/dev/null 2>&1; then
      found=yes
    else
      sleep 0.5
    fi
  done
  [ -n "$found" ] || problem "the $which session never had $driver_key: the driver's time cannot be evened out"
  wine_run inspector "$OSVER_INSPECTOR_BOUND" "$inspector" --within "$(bounded "$OSVER_INSPECTOR_WITHIN")" sc-close \
    >"$work/$which/report" || problem "the inspector did not close the $which window: ${wine_said[inspector]}"
  grep '^action ' "$work/$which/report"
  wine_finish "$which" "$OSVER_WINE_EXIT_BOUND" || problem "${wine_said[$which]}, expected exit code 0"
  # The server writes the registry files when it ends.
  end_wine_session "$WINEPREFIX" || problem "the Wine session of $WINEPREFIX had to be ended after $which had ended"
  (cd "$WINEPREFIX" && cp "${registry_files[@]}" "$work/$which/after/") || fail "$WINEPREFIX lost a registry file"
}

run_and_close osver "$osver" "registry-osver-$personality"
run_and_close reference-window "$reference" "registry-reference-$personality"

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
