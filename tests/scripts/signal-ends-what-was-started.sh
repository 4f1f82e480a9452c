#!/usr/bin/env bash
# A TERM to scripts/run, to an end-to-end driver or to scripts/test ends what it started
# within a few seconds, whatever step it is in: its Wine session, its display, its running
# child. Each is held in a long step (a Wine wrapper or a stub ctest that waits), then
# sent TERM; nothing of its run may be left after ended_bound s.
#   signal-ends-what-was-started.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"
require_wine

# Generous bounds for a busy machine; each wait ends as soon as its state is there.
hold_bound=$((15 * 60))  # for a script to reach the step it is held in (scripts/run builds)
ended_bound=10           # after the TERM, for everything of the run to have gone

work=$(mktemp -d)
failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# Every process of a run carries its mark in the environment.
mark=osver-signal-$$
# What this test started and a faulty script left: ended by pid, and the prefix by its server.
prefixes=()
end_what_is_left() {
  local pid prefix
  for pid in $(processes_with "OSVER_TEST_MARK=$mark" | cut -d ' ' -f 1); do
    kill -KILL "$pid" 2>/dev/null
  done
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix timeout "$OSVER_WINE_KILL_BOUND" "$OSVER_WINESERVER" -k 2>/dev/null
  done
}
cleanup() {
  end_what_is_left
  rm -rf "$work"
}
clean_up_on_exit cleanup

# Wine as the scripts call it, but held before the call named by OSVER_TEST_HOLD (a pattern
# of its arguments) until the TERM comes: a step that waits as long as its bound.
cat >"$work/wine" <<'WRAPPER'
#!/bin/bash
# A program runs from a batch file: its command line is in there.
called=" $* "
if [[ ${*: -1} == *.bat ]]; then
  called+="$(tr -d '\r' <"$(printf '%s' "${*: -1}" | sed 's/^Z://' | tr '\\' /)" | tr '\n' ' ') "
fi
if [[ $called == $OSVER_TEST_HOLD ]]; then
  touch "$OSVER_TEST_HELD"
  sleep 3600
fi
exec "$OSVER_TEST_REAL_WINE" "$@"
WRAPPER
chmod +x "$work/wine"

# Runs "$@" (name $1) in the background with the mark and the wrapper holding at pattern
# $2; once it is held, sends it TERM and checks that within ended_bound s it has ended and
# nothing of the mark or of prefix $3 is left.
term_when_held() {
  local name=$1 hold=$2 prefix=$3 pid deadline left
  shift 3
  prefixes+=("$prefix")
  rm -f "$work/held"
  env OSVER_TEST_MARK="$mark" OSVER_TEST_REAL_WINE="$OSVER_WINE" OSVER_WINE="$work/wine" OSVER_TEST_HOLD="$hold" \
    OSVER_TEST_HELD="$work/held" "$@" >"$work/log" 2>&1 &
  pid=$!
  deadline=$((SECONDS + hold_bound))
  until [ -e "$work/held" ] || ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do
    sleep 0.5
  done
  if [ ! -e "$work/held" ]; then
    fault "$name: never reached the step to be held in: $(tail -n 5 "$work/log")"
    kill "$pid" 2>/dev/null
    return
  fi
  kill -TERM "$pid"
  if left=$(wait_until_none_left "OSVER_TEST_MARK=$mark" "$prefix" "$ended_bound"); then
    pass "$name: a TERM ends it and all it started within $ended_bound s"
  else
    fault "$name: $ended_bound s after a TERM still running: $left"
    end_what_is_left
  fi
  wait "$pid" 2>/dev/null
}

# Each run starts a display of its own.
unset DISPLAY

# scripts/run without a display, once the window shows: held before it is closed.
term_when_held "scripts/run, its window open" '*"sc-close"*' "$OSVER_WINE_PREFIXES/default" bash "$root/scripts/run"

# An end-to-end driver while its inspector waits, its program's window open.
term_when_held "run-case.sh, its inspector waiting" '*window_inspector.exe"*' "$OSVER_WINE_PREFIXES/winxp" \
  bash "$root/tests/e2e/run-case.sh" winxp sc-close "$OSVER_BUILD/windows/osver.exe" \
  "$OSVER_BUILD/windows/inspector/window_inspector.exe"

# scripts/test while ctest runs a test: every tool it would run is a stub, but for the
# display; the stub ctest's test is a long sleep, and the first ctest marks it held.
bin=$work/bin
mkdir -p "$bin" "$work/test-wine/base"
touch "$work/test-wine/base/.osver-ready"
printf '#!/bin/bash\necho "install ok installed"\n' >"$bin/dpkg-query"
printf '#!/bin/bash\nexit 0\n' >"$bin/cmake"
cat >"$bin/ctest" <<'STUB'
#!/bin/bash
touch "$OSVER_TEST_HELD"
sleep 3600 &
wait
STUB
chmod +x "$bin"/*
# The ctest stub is held by itself; the wrapper is never called.
term_when_held "scripts/test, ctest running a test" 'never' "$work/test-wine/base" \
  env PATH="$bin:$PATH" OSVER_WINE_PREFIXES="$work/test-wine" OSVER_WINESERVER="$OSVER_WINESERVER" \
  bash "$root/scripts/test"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
