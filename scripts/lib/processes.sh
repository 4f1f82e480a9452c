# Waiting for and ending the processes a script starts itself: its own children by their
# ids, and the Wine session of a prefix it uses. Shared by scripts/run and the end-to-end
# drivers. Source it after common.sh.

# Waits until process $1 has ended, at most $2 seconds; fails when it still runs.
wait_for_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Ends process $1, a child of this shell, by its id: asked first, killed after $2 seconds.
# Takes at most $2 seconds and the moment a killed process needs to go.
end_child() {
  kill "$1" 2>/dev/null
  wait_for_exit "$1" "$2" || kill -KILL "$1" 2>/dev/null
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
  WINEPREFIX=$prefix timeout "$OSVER_WINE_EXIT_BOUND" "$OSVER_WINESERVER" -w 2>/dev/null && return 0
  printf 'note: the Wine session of %s still ran %s s after its programs had gone; it is ended\n' \
    "$prefix" "$OSVER_WINE_EXIT_BOUND" >&2
  WINEPREFIX=$prefix timeout "$OSVER_WINE_KILL_BOUND" "$OSVER_WINESERVER" -k 2>/dev/null
  WINEPREFIX=$prefix timeout "$OSVER_WINE_KILL_BOUND" "$OSVER_WINESERVER" -w 2>/dev/null
  # Failed: the session had to be ended.
  return 1
}

# Makes a TERM or INT (a time-out of an outer bound, ^C) run the EXIT trap's clean-up.
exit_on_signals() {
  trap 'exit 143' TERM
  trap 'exit 130' INT
}
