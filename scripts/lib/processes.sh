# Process control, the one place for it: the deadline a script works to, the long steps it
# runs as children, the virtual display, the end of a Wine session, and the clean-up that
# ends all of them whenever the script ends (normally, by fail, by a TERM or INT, or at its
# deadline). Shared by scripts/run, scripts/test, scripts/bench and the test drivers.
# Source it after common.sh.

# --- The deadline ---
# A script gets one deadline from its caller and passes it down. OSVER_TIME_LIMIT (seconds,
# set by ctest beside the test's TIMEOUT, the same figure) starts it; OSVER_DEADLINE (epoch
# seconds) is a caller's. No deadline: each wait keeps its own bound (a user at a terminal).
# The clean-up keeps a share of the time for itself: what the script starts must be over by
# the deadline less that share, and so is the deadline its children get.
OSVER_CLEANUP_SHARE=${OSVER_CLEANUP_SHARE:-60}
# What the test runner needs of its time-out after the script has ended.
OSVER_DEADLINE_MARGIN=5
osver_end=
if [ -n "${OSVER_TIME_LIMIT:-}" ]; then
  osver_end=$((EPOCHSECONDS + OSVER_TIME_LIMIT - OSVER_DEADLINE_MARGIN))
  unset OSVER_TIME_LIMIT
elif [ -n "${OSVER_DEADLINE:-}" ]; then
  osver_end=$OSVER_DEADLINE
fi
[ -z "$osver_end" ] || export OSVER_DEADLINE=$((osver_end - OSVER_CLEANUP_SHARE))

# Set once the clean-up runs; it then has the whole time left, not only its share.
osver_ending=

# Prints bound $1 (seconds) cut to the time left: before the clean-up's share while the
# script works, before its deadline while it cleans up. At least 1 s: a wait of 0 would be
# no bound at all to timeout(1).
bounded() {
  local bound=$1 left
  if [ -n "$osver_end" ]; then
    left=$((osver_end - EPOCHSECONDS))
    [ -n "$osver_ending" ] || left=$((left - OSVER_CLEANUP_SHARE))
    [ "$left" -ge "$bound" ] || bound=$left
  fi
  [ "$bound" -ge 1 ] || bound=1
  printf '%s\n' "$bound"
}

# Whether the script's working time is over.
deadline_passed() {
  [ -n "$osver_end" ] && [ "$EPOCHSECONDS" -ge $((osver_end - OSVER_CLEANUP_SHARE)) ]
}

# --- Processes ---
# Every process a script starts carries the script's mark in its environment, wherever it
# is reparented (a Wine server, a process a program detached): the clean-up finds it so.
osver_mark=OSVER_RUN_MARK_$$
export "$osver_mark=1"

# After a TERM or INT the clean-up must be done within a few seconds: whatever it ends is
# given this long to end by itself, instead of its usual bound.
OSVER_SIGNAL_END_BOUND=5
# A script's own clean-up after a signal: a child, the Wine session and the display ended;
# for a script started by one of these scripts, what its caller gives what it ends.
OSVER_SIGNAL_CLEANUP_BOUND=${OSVER_SIGNAL_GRACE:-$((3 * OSVER_SIGNAL_END_BOUND))}
# What end_processes gives what it ends before it kills it: the script's own clean-up bound
# less a share for the rest of its clean-up. Passed down: a child script given as much as
# its caller would kill its own step at the moment its caller kills it, before the child's
# clean-up had run.
OSVER_SIGNAL_GRACE=$((OSVER_SIGNAL_CLEANUP_BOUND - OSVER_SIGNAL_END_BOUND))
[ "$OSVER_SIGNAL_GRACE" -ge 1 ] || OSVER_SIGNAL_GRACE=1
export OSVER_SIGNAL_GRACE
# Set once a TERM or INT has arrived; the clean-up then ends things instead of waiting.
osver_signalled=
# The long step running now (run_child), which a TERM or INT ends at once.
osver_child_pid=
# Children started in the background (start_child), ended by the clean-up if still running.
osver_children=()
# Prefixes whose Wine sessions the clean-up ends, and files and folders it removes.
osver_sessions=()
osver_temporary=()

# Waits until process $1 has ended, at most $2 seconds (cut to the time left); fails when
# it still runs.
wait_for_exit() {
  local deadline=$((SECONDS + $(bounded "$2")))
  while kill -0 "$1" 2>/dev/null && [ "$(process_state "$1")" != Z ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Whether process $1 is still a child of this shell, not yet waited for. A child that has
# ended and been waited for leaves its id free, and on a busy machine the id soon belongs
# to another process, of another test: only a child is ended by its id.
own_child() {
  local stat parent
  stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 1
  stat=${stat##*) }
  read -r _ parent _ <<<"$stat"
  [ "$parent" = "$BASHPID" ]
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
# One grep reads every environment: a few processes started for each process on the
# machine made a scan take seconds once several scripts cleaned up at once, and ran through
# a small pid range.
processes_with() {
  local environ pid
  for environ in $(grep -lxzF -- "$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$(process_state "$pid")" = Z ] || printf '%s %s\n' "$pid" "$(cat /proc/"$pid"/comm 2>/dev/null)"
  done
}

# Waits until no live process has environment line $1 or WINEPREFIX=$2, at most $3 seconds;
# fails when some still run, printing them on one line.
wait_until_none_left() {
  local deadline=$((SECONDS + $3)) left
  while :; do
    left=$(processes_with "$1"; processes_with "WINEPREFIX=$2")
    left=$(sort -un <<<"$left")
    [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.5
  done
  [ -z "$left" ] || { tr '\n' ' ' <<<"$left"; return 1; }
}

# Ends processes $@ and waits until they have gone: each is asked (TERM, not INT: a
# background child of a script ignores INT), and after OSVER_SIGNAL_GRACE s, time for the
# scripts among them to clean up after themselves, the rest is killed.
end_processes() {
  local pid deadline=$((SECONDS + $(bounded "$OSVER_SIGNAL_GRACE")))
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null
  for pid in "$@"; do
    # A child of this shell that has ended stays a zombie until it is waited for.
    while kill -0 "$pid" 2>/dev/null && [ "$(process_state "$pid")" != Z ]; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        kill -KILL "$@" 2>/dev/null
        # Killed is not yet gone: on a busy machine the kernel takes a moment, and what
        # comes next (the caller's clean-up) must find them gone.
        deadline=$((SECONDS + OSVER_SIGNAL_END_BOUND))
        for pid in "$@"; do
          while kill -0 "$pid" 2>/dev/null && [ "$(process_state "$pid")" != Z ] && [ "$SECONDS" -lt "$deadline" ]; do
            sleep 0.1
          done
        done
        return 0
      fi
      sleep 0.1
    done
  done
  return 0
}

# Ends process $1 and everything it started that is still its descendant.
end_tree() {
  local pids
  mapfile -t pids < <(process_tree "$1")
  end_processes "${pids[@]}"
}

# Ends process $1, a child of this shell, by its id: asked first, killed after $2 seconds
# (OSVER_SIGNAL_END_BOUND after a signal), and waited for.
end_child() {
  local bound=$2
  [ -z "$osver_signalled" ] || bound=$OSVER_SIGNAL_END_BOUND
  own_child "$1" || { wait "$1" 2>/dev/null; return 0; }
  kill "$1" 2>/dev/null
  wait_for_exit "$1" "$bound" || kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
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

# Starts "$@" in the background, with the caller's redirections, as a child the clean-up
# ends should it still run; its id is in osver_started.
start_child() {
  "$@" &
  osver_started=$!
  osver_children+=("$osver_started")
}

# --- The display ---
OSVER_DISPLAY_START_BOUND=20
OSVER_DISPLAY_STOP_BOUND=10

# Starts a private virtual display when there is none; sets DISPLAY and OSVER_XVFB_PID. The
# clean-up stops it.
ensure_display() {
  OSVER_XVFB_PID=
  [ -n "${DISPLAY:-}" ] && return 0
  command -v Xvfb >/dev/null || fail "no display and no Xvfb"
  local fifo number=
  fifo=$(mktemp -u)
  mkfifo "$fifo" || fail "cannot make a pipe for the display's number at $fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  OSVER_XVFB_PID=$!
  # Opening the read end waits for the writer, which is there: Xvfb holds it open.
  read -r -t "$(bounded "$OSVER_DISPLAY_START_BOUND")" number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    stop_display
    fail "the virtual display did not start within $OSVER_DISPLAY_START_BOUND s"
  fi
  export DISPLAY=:$number
}

# A display of the script's own even when there is one.
start_display() {
  unset DISPLAY
  ensure_display
}

# Ends the virtual display ensure_display started, if any.
stop_display() {
  if [ -n "${OSVER_XVFB_PID:-}" ]; then
    end_child "$OSVER_XVFB_PID" "$OSVER_DISPLAY_STOP_BOUND"
    OSVER_XVFB_PID=
  fi
  return 0
}

# --- A Wine session's end ---
OSVER_WINE_EXIT_BOUND=30     # a program or a Wine server to end by itself
OSVER_WINE_KILL_BOUND=10     # the server's -k, and its end after it

# Ends the Wine session of prefix $1: every Wine process of that prefix and its server. It
# is given OSVER_WINE_EXIT_BOUND seconds to end by itself (the server saves the registry
# as it goes); then the server ends whatever of the prefix still runs. Only that prefix's
# processes are touched. Fails when the session had to be ended. With $2 "at-once", for a
# session that cannot end by itself (a persistent server, a program that did not end), it
# is ended without the wait, and fails only if it is still there after that.
end_wine_session() {
  local prefix=$1 at_once=${2:-} server bound still
  [ -n "$prefix" ] && [ -d "$prefix" ] && [ -n "${OSVER_WINESERVER:-}" ] || return 0
  server=$OSVER_WINESERVER
  # After a signal nobody waits for the session: it is ended at once.
  if [ -z "$osver_signalled" ] && [ "$at_once" != at-once ]; then
    bound=$(bounded "$OSVER_WINE_EXIT_BOUND")
    WINEPREFIX=$prefix run_child timeout "$bound" "$server" -w 2>/dev/null && return 0
    if [ -z "$osver_signalled" ]; then
      # What kept the session on, by the prefix its processes carry.
      still=$(processes_with "WINEPREFIX=$prefix")
      still=${still//$'\n'/ }
      printf 'note: the Wine session of %s still ran %s s after its programs had gone; it is ended (still running: %s)\n' \
        "$prefix" "$bound" "${still% }" >&2
    fi
  fi
  WINEPREFIX=$prefix timeout "$(bounded "$OSVER_WINE_KILL_BOUND")" "$server" -k 2>/dev/null
  WINEPREFIX=$prefix timeout "$(bounded "$OSVER_WINE_KILL_BOUND")" "$server" -w 2>/dev/null || return 1
  [ "$at_once" = at-once ]
}

# --- The clean-up ---
# Ends what the script started and is still running: the caller's own clean-up $1 first,
# then the background children and everything below them, the Wine sessions, the display,
# whatever still carries the script's mark, and the temporary files.
osver_clean_up() {
  osver_exit_status=$?
  osver_ending=1
  # Before this function has variables of its own: the caller's clean-up sees the caller's
  # (a local prefix here hid scripts/run's, and set -u ended the clean-up there).
  [ -z "${1:-}" ] || "$1"
  local prefix pid left
  for pid in "${osver_children[@]}"; do
    own_child "$pid" && end_tree "$pid"
  done
  for prefix in "${osver_sessions[@]}"; do
    end_wine_session "$prefix" 2>/dev/null
  done
  stop_display
  # Read whole before anything is ended, never piped on: what a pipe beside the scan starts
  # carries the mark too, and would be found.
  mapfile -t left < <(processes_with "$osver_mark=1")
  [ "${#left[@]}" -eq 0 ] || end_processes "${left[@]%% *}"
  [ "${#osver_temporary[@]}" -eq 0 ] || rm -rf "${osver_temporary[@]}"
  return "$osver_exit_status"
}

# On a TERM or INT: the running steps are ended at once, and the script exits with 128 and
# the signal's number, which runs the EXIT trap's clean-up; during the clean-up, it carries
# on with its waits cut short.
on_signal() {
  osver_signalled=1
  [ -z "$osver_child_pid" ] || end_tree "$osver_child_pid"
  [ -n "$osver_ending" ] && return 0
  exit "$1"
}

# Makes the script run its clean-up (and the caller's own, function $1, first) when it
# ends, however it ends: normally, by fail, or by a TERM or INT (a time-out of an outer
# bound, ^C), within a few seconds of the signal.
clean_up_on_exit() {
  trap "osver_clean_up ${1:-}" EXIT
  trap 'on_signal 143' TERM
  trap 'on_signal 130' INT
}

# A temporary folder the clean-up removes; its path in osver_made.
temporary_folder() {
  osver_made=$(mktemp -d) || fail "cannot make a temporary folder"
  osver_temporary+=("$osver_made")
}
