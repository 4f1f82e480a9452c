# Waiting for and ending the processes a script starts itself: its own children by their
# ids, and the Wine session of a prefix it uses; and the clean-up on a TERM or INT, which
# ends the running step at once. Shared by scripts/run, scripts/test and the drivers.
# Source it after common.sh.

# Waits until process $1 has ended, at most $2 seconds; fails when it still runs.
wait_for_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# After a TERM or INT the clean-up must be done within a few seconds: whatever it ends is
# given this long to end by itself, instead of its usual bound.
OSVER_SIGNAL_END_BOUND=5
# A script's own clean-up after a signal: a child, the Wine session and the display ended.
OSVER_SIGNAL_CLEANUP_BOUND=$((3 * OSVER_SIGNAL_END_BOUND))
# Set once a TERM or INT has arrived; the clean-up then ends things instead of waiting.
osver_signalled=
# The long step running now (run_child), which a TERM or INT ends at once.
osver_child_pid=
# Set once the clean-up runs, so that a signal then cuts its waits short but lets it finish.
osver_ending=

# Ends process $1, a child of this shell, by its id: asked first, killed after $2 seconds
# (OSVER_SIGNAL_END_BOUND after a signal). Takes at most that and the moment a killed
# process needs to go.
end_child() {
  local bound=$2
  [ -z "$osver_signalled" ] || bound=$OSVER_SIGNAL_END_BOUND
  kill "$1" 2>/dev/null
  wait_for_exit "$1" "$bound" || kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

# Ends the Wine session of prefix $1: every Wine process of that prefix and its server. It
# is given OSVER_WINE_EXIT_BOUND seconds to end by itself (the server saves the registry
# as it goes); then the server ends whatever of the prefix still runs. Only that prefix's
# processes are touched. At most OSVER_SESSION_END_BOUND seconds.
end_wine_session() {
  local prefix=$1
  [ -n "$prefix" ] && [ -d "$prefix" ] && [ -n "${OSVER_WINESERVER:-}" ] || return 0
  # After a signal nobody waits for the session: it is ended at once.
  if [ -z "$osver_signalled" ]; then
    WINEPREFIX=$prefix run_child timeout "$OSVER_WINE_EXIT_BOUND" "$OSVER_WINESERVER" -w 2>/dev/null && return 0
    if [ -z "$osver_signalled" ]; then
      # What kept the session on, by the prefix its processes carry.
      local dir still=()
      for dir in /proc/[0-9]*; do
        grep -qzxF "WINEPREFIX=$prefix" "$dir/environ" 2>/dev/null &&
          still+=("${dir#/proc/}:$(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null | sed 's/ *$//')")
      done
      printf 'note: the Wine session of %s still ran %s s after its programs had gone; it is ended (still running: %s)\n' \
        "$prefix" "$OSVER_WINE_EXIT_BOUND" "${still[*]}" >&2
    fi
  fi
  WINEPREFIX=$prefix timeout "$OSVER_WINE_KILL_BOUND" "$OSVER_WINESERVER" -k 2>/dev/null
  WINEPREFIX=$prefix timeout "$OSVER_WINE_KILL_BOUND" "$OSVER_WINESERVER" -w 2>/dev/null
  # Failed: the session had to be ended.
  return 1
}

# The ids of process $1 and of all its descendants still running, one a line.
process_tree() {
  local child
  printf '%s\n' "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    process_tree "$child"
  done
}

# The state letter of process $1 (R, S, Z, ...), from after its name in /proc/$1/stat.
process_state() {
  local stat
  stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 0
  stat=${stat##*) }
  printf '%s\n' "${stat%% *}"
}

# The live processes whose environment has line $1 (such as WINEPREFIX=...), as "pid name",
# one a line; what a script or test started can be found so, wherever it was reparented.
processes_with() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"$environ" | grep -qxF -- "$1"; } 2>/dev/null || continue
    [ "$(process_state "$pid")" = Z ] || printf '%s %s\n' "$pid" "$(cat /proc/"$pid"/comm 2>/dev/null)"
  done
}

# Waits until no live process has environment line $1 or WINEPREFIX=$2, at most $3 seconds;
# fails when some still run, printing them on one line.
wait_until_none_left() {
  local deadline=$((SECONDS + $3)) left
  while :; do
    left=$({ processes_with "$1"; processes_with "WINEPREFIX=$2"; } | sort -un)
    [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.5
  done
  [ -z "$left" ] || { tr '\n' ' ' <<<"$left"; return 1; }
}

# Ends process $1, a child of this shell, and everything it started that is still its
# descendant: each is asked to end, and after OSVER_SIGNAL_CLEANUP_BOUND s, time for the
# scripts among them to clean up after themselves, the rest is killed. TERM, not INT: a
# background child of a script ignores INT.
end_tree() {
  local pids pid deadline=$((SECONDS + OSVER_SIGNAL_CLEANUP_BOUND))
  mapfile -t pids < <(process_tree "$1")
  kill "${pids[@]}" 2>/dev/null
  for pid in "${pids[@]}"; do
    # A child of this shell that has ended stays a zombie until it is waited for.
    while kill -0 "$pid" 2>/dev/null && [ "$(process_state "$pid")" != Z ]; do
      [ "$SECONDS" -lt "$deadline" ] || { kill -KILL "${pids[@]}" 2>/dev/null; break 2; }
      sleep 0.1
    done
  done
  return 0
}

# Runs a long step ("$@", a command or a function) as a child that this shell waits for,
# with the caller's redirections; returns its exit code. Bash runs a trap only once the
# foreground command has ended, but at once while it waits for a child: so a TERM or INT
# ends the step at once instead of after its whole bound. Use it instead of $(...) too,
# with the output to a file: a command substitution is waited for as well.
run_child() {
  local status
  "$@" &
  osver_child_pid=$!
  wait "$osver_child_pid"
  status=$?
  # A signal during the clean-up interrupts the wait and ends the child; its code follows.
  while kill -0 "$osver_child_pid" 2>/dev/null; do
    wait "$osver_child_pid"
    status=$?
  done
  osver_child_pid=
  return "$status"
}

# On a TERM or INT: the running step is ended at once, and the script exits with 128 and the
# signal's number, which runs the EXIT trap's clean-up; during the clean-up, it carries on
# with its waits cut short.
on_signal() {
  osver_signalled=1
  [ -z "$osver_child_pid" ] || end_tree "$osver_child_pid"
  [ -n "$osver_ending" ] || exit "$1"
}

# Makes the script run clean-up $1 when it ends, however it ends: normally, by fail, or by
# a TERM or INT (a time-out of an outer bound, ^C), within a few seconds of the signal.
clean_up_on_exit() {
  trap "osver_ending=1; $1" EXIT
  exit_on_signals
}

# Makes a TERM or INT (a time-out of an outer bound, ^C) end the running step and run the
# EXIT trap's clean-up.
exit_on_signals() {
  trap 'on_signal 143' TERM
  trap 'on_signal 130' INT
}
