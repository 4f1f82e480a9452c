#!/usr/bin/env bash
# A TERM to scripts/run, to an end-to-end driver or to scripts/test ends what it started
# within a few seconds, whatever step it is in: its Wine session, its display, its running
# child. Each is held in a long step (a Wine wrapper, or a stub that waits), then sent TERM;
# nothing of its run may be left after ended_bound s. scripts/test runs with a build folder
# of its own and stubs for every tool but the display, held at its first step (the install)
# and, once more, in its tiers' ctest.
#   signal-ends-what-was-started.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"
require_wine

# Generous bounds for a busy machine; each wait ends as soon as its state is there.
hold_bound=$((15 * 60))  # for a script to reach the step it is held in (scripts/run builds)
# After the TERM, for everything of the run to have gone: the scripts' own bound on ending
# the running step and all it started, then on their clean-up, which after a signal ends the
# Wine session at once (wineserver -k, and its end) and the display.
ended_bound=$((OSVER_SIGNAL_CLEANUP_BOUND + 2 * OSVER_WINE_KILL_BOUND + OSVER_SIGNAL_END_BOUND))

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

# scripts/test, in a build folder of its own: every tool it would run is a stub, but for the
# display. Held at its first step, the install, where the stub dpkg-query waits; and in its
# tiers, where the stub ctest lists one test of each tier and then waits.
bin=$work/bin
test_build=$work/test-build
mkdir -p "$bin/install" "$bin/tiers" "$test_build/wine/base"
touch "$test_build/wine/base/.osver-ready"
cat >"$bin/install/dpkg-query" <<'STUB'
#!/bin/bash
touch "$OSVER_TEST_HELD"
sleep 3600 &
wait
STUB
printf '#!/bin/bash\necho "install ok installed"\n' >"$bin/tiers/dpkg-query"
for dir in install tiers; do
  printf '#!/bin/bash\nexit 0\n' >"$bin/$dir/cmake"
done
cat >"$bin/tiers/ctest" <<STUB
#!/bin/bash
if [[ " \$* " == *" --show-only=json-v1 "* ]]; then
  printf '{"tests": ['
  sep=
  while IFS=\$'\\t' read -r label _; do
    printf '%s{"name": "stub.%s", "properties": [{"name": "LABELS", "value": ["%s"]}]}' "\$sep" "\$label" "\$label"
    sep=,
  done < <(grep -v '^#' "$root/scripts/lib/tiers.txt")
  printf ']}\n'
  exit 0
fi
touch "\$OSVER_TEST_HELD"
sleep 3600 &
wait
STUB
chmod +x "$bin"/*/*
# The wrapper is never called: the stubs hold by themselves.
for dir in install tiers; do
  term_when_held "scripts/test, held in its ${dir/install/install step}" 'never' "$test_build/wine/base" \
    env -u OSVER_WINE_PREFIXES PATH="$bin/$dir:$PATH" OSVER_BUILD="$test_build" OSVER_WINESERVER="$OSVER_WINESERVER" \
    bash "$root/scripts/test"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
