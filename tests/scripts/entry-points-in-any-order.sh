#!/usr/bin/env bash
# Each entry point (scripts/run, scripts/bench 1, scripts/lint, scripts/fuzz 1) does its whole
# job after each state the others leave: no build at all, after scripts/run (a Windows tree
# with the tests off), after a configure with the tests on (what bench, lint and scripts/test
# leave) and after scripts/fuzz (its own tree). The sixteen pairs are walked in seven chains,
# each in a copy of the sources with build folders of its own, so that the checkout's builds
# stay as the other tiers left them, and without a display, as on a fresh machine; the
# chains run side by side (one ctest test each). After each step:
#   run    the window shown, a new screenshot, exit code 0, and the tests' setting of the
#          Windows tree kept (off in a new tree);
#   bench  a new table with both personalities and the size; the tests on;
#   lint   clean, with the count of files linted and taken from the cache, and its list of
#          Windows files that of a configure with the tests on, read with a reader of its
#          own; the tests on;
#   fuzz   every target fuzzed anew, nothing found.
# And the default build: without the tests it makes no window inspector, with them it does.
# The lint steps share the checkout's lint cache (OSVER_LINT_CACHE, default build/lint-cache):
# the copy has the checkout's bytes, so they take what the lint tier linted.
#   entry-points-in-any-order.sh CHAIN
#   entry-points-in-any-order.sh --chains        the names of the chains, one a line
#   entry-points-in-any-order.sh --chains-with-lint   those of them that run scripts/lint
# Its time limit is its caller's (OSVER_TIME_LIMIT, which ctest sets beside the test's
# time-out); each step's bound is cut to it, and the scripts it runs get what is left.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"
. "$root/tests/exe/copy-sources.sh"

# Bounds on each script, in seconds: generous for a busy machine and past the script's own.
declare -A bound=(
  [run]=900     # a build, a prefix, a virtual display, two inspector runs of 210 s at most
  [lint]=900    # three configures, and clang-tidy over about fifty files if the cache lacks them
  # 16 starts (3 warm-up and 1 pair of each program per personality) of at most the
  # poller's 60 s each, and 4 idle holds of at most 60 + 7 s, after a build and a prefix.
  [bench]=1800
  [fuzz]=900    # a build of the fuzz targets and a second of each
  [inspector-off]=600 [inspector-on]=900  # a configure and a default build
)
configure_bound=300

# Each chain: a name, and the steps in order, each from the state the step before left.
# Short chains, so that they end together: each bench (the longest step, above all from no
# build) and the full build of the tests in a chain of its own with at most one step more.
chains=(
  "bench-run:bench run"
  "run-bench:run bench"
  "fuzz-bench:fuzz bench"
  "lint-bench:lint bench"
  "run-run-lint-lint-fuzz-fuzz:run inspector-off run lint lint fuzz fuzz"
  "fuzz-run-fuzz-lint:fuzz run fuzz lint"
  "lint-inspector:lint inspector-on"
)
# The state a step leaves, as the next one sees it.
left_by() {
  case $1 in
    run) echo "after scripts/run" ;;
    bench | lint) echo "after a configure with the tests on" ;;
    fuzz) echo "after scripts/fuzz" ;;
  esac
}
states=("no build" "after scripts/run" "after a configure with the tests on" "after scripts/fuzz")
entry_points=(run bench lint fuzz)

case "${1:-}" in
  --chains)
    for chain in "${chains[@]}"; do echo "${chain%%:*}"; done
    exit 0 ;;
  --chains-with-lint)
    for chain in "${chains[@]}"; do [[ " ${chain#*:} " != *" lint "* ]] || echo "${chain%%:*}"; done
    exit 0 ;;
esac
steps=
for chain in "${chains[@]}"; do
  [ "${chain%%:*}" = "${1:-}" ] && steps=${chain#*:}
done
[ $# -eq 1 ] && [ -n "$steps" ] ||
  fail "usage: entry-points-in-any-order.sh CHAIN | --chains | --chains-with-lint (chains: $("$0" --chains | tr '\n' ' '))"

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# The chains together must walk every pair of a state and an entry point.
declare -A walked=()
for chain in "${chains[@]}"; do
  state="no build"
  for step in ${chain#*:}; do
    [ -n "$(left_by "$step")" ] || continue
    walked["$state|$step"]=1
    state=$(left_by "$step")
  done
done
unwalked=()
for state in "${states[@]}"; do
  for entry in "${entry_points[@]}"; do
    [ -n "${walked["$state|$entry"]:-}" ] || unwalked+=("scripts/$entry $state")
  done
done
[ "${#unwalked[@]}" -eq 0 ] || fault "no chain runs: $(printf '%s; ' "${unwalked[@]}")"

clean_up_on_exit
temporary_folder
work=$osver_made
copy=$work/osver
build=$copy/build
lint_cache=${OSVER_LINT_CACHE:-$OSVER_BUILD/lint-cache}

copy_sources "$root" "$copy" "" >/dev/null || exit 1
# The copies' compilers run through one cache the chains share (ccache: keyed by the
# compiler, its flags and the preprocessed source, the copy's folder taken out), so that a
# source compiled the same way in another chain is not compiled again. Each step still
# configures and builds all its state asks for; only the compiler's work is saved.
command -v ccache >/dev/null || { echo "FAIL ccache is not installed (scripts/test installs it)"; exit 1; }
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_DIR=$OSVER_BUILD/ccache CCACHE_BASEDIR=$copy
# The checkout's Wine base, which scripts/test makes first, saves the copy a wineboot; a
# clone with registry files of its own, as the scripts make theirs.
mkdir -p "$build/wine"
base=$OSVER_WINE_PREFIXES/base
if [ -f "$base/.osver-ready" ]; then
  cp -al "$base" "$build/wine/base" && rm -f "$build/wine/base"/*.reg && cp "$base"/*.reg "$build/wine/base/" ||
    { echo "FAIL cannot clone the Wine prefix $base"; exit 1; }
fi

# Runs scripts/$1 of the copy with the arguments after it; its output in $work/$1.N.log.
# Fails with the log's end when the script fails.
runs=0
entry_point() {
  local script=$1 status=0 started=$SECONDS
  shift
  runs=$((runs + 1))
  log=$work/$script.$runs.log
  printf '==> scripts/%s %s (%s)\n' "$script" "$*" "$state"
  env -u DISPLAY -u OSVER_BUILD -u OSVER_WINE_PREFIXES -u OSVER_BENCH_BUILD OSVER_LINT_CACHE="$lint_cache" \
    timeout "$(bounded "${bound[$script]}")" bash "$copy/scripts/$script" "$@" >"$log" 2>&1 || status=$?
  printf '    ended with code %s after %s s\n' "$status" $((SECONDS - started))
  [ "$status" -eq 0 ] && return 0
  tail -n 15 "$log" | sed 's/^/    /'
  if [ "$status" -eq 124 ]; then
    fault "scripts/$script $* $state did not end within ${bound[$script]} s"
  else
    fault "scripts/$script $* $state exited with code $status"
  fi
  return 1
}

# The value of OSVER_BUILD_TESTS in the copy's Windows build.
tests_setting() { sed -n 's/^OSVER_BUILD_TESTS:BOOL=//p' "$build/windows/CMakeCache.txt" 2>/dev/null; }
# The setting the chain's steps must have left: a new tree gets the tests off from scripts/run
# and keeps its setting there; bench and lint turn them on; fuzz does not touch the tree.
expected_setting=
setting_kept() {
  local what=$1 setting
  setting=$(tests_setting)
  if [ "$setting" = "$expected_setting" ]; then
    pass "$what left the Windows tree with the tests ${setting,,}"
  else
    fault "$what left OSVER_BUILD_TESTS='$setting' in the Windows tree, not $expected_setting"
  fi
}

# The default build of the copy's Windows tree with the window inspector removed; prints
# whether it made the inspector again.
inspector_in_default_build() {
  local inspector=$build/windows/inspector/window_inspector.exe
  rm -f "$inspector"
  timeout "$(bounded "${bound[$1]}")" cmake --build "$build/windows" -j "$(nproc)" >"$work/all.log" 2>&1 ||
    { tail -n 15 "$work/all.log" | sed 's/^/    /'; echo "build failed"; return; }
  [ -f "$inspector" ] && echo yes || echo no
}

step_run() {
  entry_point run || return 1
  if grep -qx '==> osver.exe exited with code 0' "$log" && [ "$build/osver.png" -nt "$marker" ]; then
    pass "scripts/run $state: the window shown, a new screenshot, exit code 0"
  else
    fault "scripts/run $state did not show the window and save a screenshot: $(tail -n 3 "$log")"
  fi
  expected_setting=${expected_setting:-OFF}
  setting_kept "scripts/run $state"
}

# At most four benches at a time, whichever chains they are in: a bench times windows and
# holds one open for a few seconds while it looks for its process among all the machine's,
# which on a machine crowded with the other tiers' Wine sessions can take longer than that
# (six chains with a bench each were too many under a load of 20).
bench_slots=("$OSVER_BUILD"/.entry-points-bench-{1,2,3,4}.lock)
step_bench() {
  local deadline=$((SECONDS + $(bounded $((2 * bound[bench]))))) slot status
  mkdir -p "$OSVER_BUILD"
  while :; do
    for slot in "${bench_slots[@]}"; do
      exec {lock}>"$slot"
      if flock -n "$lock"; then
        # The bench's processes do not inherit the lock.
        bench_in_slot {lock}>&-
        status=$?
        exec {lock}>&-
        return "$status"
      fi
      exec {lock}>&-
    done
    [ "$SECONDS" -lt "$deadline" ] || { fault "scripts/bench $state: no bench slot free within $((2 * bound[bench])) s"; return 1; }
    sleep 1
  done
}
bench_in_slot() {
  entry_point bench 1 || return 1
  local results=$build/bench/results.md rows=() row count
  [ "$results" -nt "$marker" ] || rows+=("no new $results")
  for row in 'win7 (6.1)' 'win2003 (5.2)'; do
    # One row in the start-up table and one in the idle table.
    count=$(grep -cF "| $row | " "$results" 2>/dev/null)
    [ "${count:-0}" -eq 2 ] || rows+=("${count:-0} rows of $row, not 2")
  done
  grep -qE '^\| [0-9]+ bytes \(' "$results" 2>/dev/null || rows+=("no size row")
  if [ "${#rows[@]}" -eq 0 ]; then
    pass "scripts/bench 1 $state wrote its table, both personalities and the size"
  else
    fault "scripts/bench 1 $state: ${rows[*]}"
  fi
  expected_setting=ON
  setting_kept "scripts/bench $state"
}

step_lint() {
  entry_point lint || return 1
  local listed=$build/lint/files.txt linted expected counts
  linted=$(sed -n 's/^windows //p' "$listed" 2>/dev/null | sort)
  counts=$(grep -E '^==> lint: [0-9]+ files linted, [0-9]+ taken from the cache ' "$log")
  if grep -qx '==> lint: clean' "$log" && [ -n "$counts" ]; then
    pass "scripts/lint $state: clean; ${counts#==> lint: }"
  else
    fault "scripts/lint $state did not say it was clean and what it linted: $(tail -n 3 "$log")"
  fi
  # What scripts/test configures, read from the compile commands with a reader of its own.
  if ! (cd "$copy" && timeout "$(bounded "$configure_bound")" cmake --preset windows -DOSVER_BUILD_TESTS=ON) >"$work/configure.log" 2>&1; then
    tail -n 15 "$work/configure.log" | sed 's/^/    /'
    fault "cannot configure the copy's Windows build with the tests on"
    return 1
  fi
  expected=$(python3 - "$build/windows/compile_commands.json" "$copy" <<'PY'
import json, os, sys
root = sys.argv[2] + "/"
folders = ("app/", "bench/", "fuzz/", "osid/", "platform/", "tests/")
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and path.endswith(".cpp") and path[len(root):].startswith(folders):
        print(path[len(root):])
PY
  )
  expected=$(sort -u <<<"$expected")
  if [ ! "$listed" -nt "$marker" ]; then
    fault "scripts/lint $state wrote no new $listed"
  elif [ -z "$expected" ]; then
    fault "a configure with the tests on lists no project file in $build/windows/compile_commands.json"
  elif [ "$linted" = "$expected" ]; then
    pass "scripts/lint $state linted the $(wc -l <<<"$expected") Windows files of a build with the tests on"
  else
    fault "scripts/lint $state linted $(grep -c . <<<"$linted") Windows files, not the $(wc -l <<<"$expected") of a build with the tests on; missing: $(comm -13 <(echo "$linted") <(echo "$expected") | tr '\n' ' ')"
  fi
  expected_setting=ON
  setting_kept "scripts/lint $state"
}

step_fuzz() {
  entry_point fuzz 1 || return 1
  local target stale=()
  for target in "$copy"/fuzz/*_fuzzer.cpp; do
    target=$(basename "$target" _fuzzer.cpp)
    [ "$build/fuzz/run/$target/log" -nt "$marker" ] || stale+=("$target")
  done
  if grep -qx '==> fuzz: nothing found' "$log" && [ "${#stale[@]}" -eq 0 ]; then
    pass "scripts/fuzz 1 $state fuzzed every target anew and found nothing"
  else
    fault "scripts/fuzz 1 $state: targets without a new run: ${stale[*]:-none}; $(tail -n 3 "$log")"
  fi
}

step_inspector-off() {
  local built
  built=$(inspector_in_default_build inspector-off)
  [ "$built" = no ] && pass "with the tests off the default build makes no window inspector" ||
    fault "with the tests off, the default build made the window inspector: $built"
}

step_inspector-on() {
  local built
  built=$(inspector_in_default_build inspector-on)
  [ "$built" = yes ] && pass "with the tests on the default build makes the window inspector" ||
    fault "with the tests on, the default build did not make the window inspector: $built"
}

state="no build"
for step in $steps; do
  marker=$work/$step.$runs.marker
  touch "$marker"
  if ! "step_$step"; then
    fault "the chain $1 stops at scripts/$step $state: what follows would start from an unknown state"
    break
  fi
  [ -z "$(left_by "$step")" ] || state=$(left_by "$step")
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
