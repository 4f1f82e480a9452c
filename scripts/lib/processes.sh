# What the end-to-end drivers share: waiting for and ending the programs a case starts
# itself, and counting the problems it finds. Source it.

problems=0
# Reports one problem and carries on, so that a case shows all it finds.
problem() {
  printf 'FAIL: %s\n' "$*"
  problems=$((problems + 1))
}

# Waits until process $1 has ended, at most $2 seconds; fails when it still runs.
wait_for_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Ends process $1, a child of this shell, by its id: asked first, killed after $2 seconds.
end_child() {
  kill "$1" 2>/dev/null
  wait_for_exit "$1" "$2" || kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}
