#!/usr/bin/env bash
# Each entry point configures what it needs, whatever ran before it. In a copy of the sources
# with build folders of its own, so that the checkout's builds stay as the other tiers left
# them, and without a display, as on a fresh machine:
#   scripts/run into a new build folder, then scripts/bench 1: the bench writes its table,
#     and scripts/run after it keeps the tests on in the tree the bench set up;
#   scripts/run into a new build folder, then scripts/lint: it lints the Windows files that a
#     configure with the tests on compiles, as after scripts/test.
# And the default build: without the tests it makes no window inspector, with them it does.
#   entry-points-in-any-order.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tests/exe/copy-sources.sh"

# Bounds on each script, in seconds: generous for a busy machine and past the script's own.
run_bound=900     # a build, a prefix, a virtual display, two inspector runs of 210 s at most
lint_bound=900    # three configures and clang-tidy over about fifty files
# scripts/bench 1: a build, its prefix, 16 starts (3 warm-up and 1 pair of each program per
# personality) of at most the poller's 60 s each, and 4 idle holds of at most 60 + 7 s.
bench_bound=1800
configure_bound=300
build_bound=600

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/osver
build=$copy/build

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

copy_sources "$root" "$copy" "" >/dev/null || exit 1
# The checkout's Wine base, when scripts/test has made it, saves the copy a wineboot; a
# clone with registry files of its own, as the scripts make theirs.
mkdir -p "$build/wine"
if [ -f "$root/build/wine/base/.osver-ready" ]; then
  cp -al "$root/build/wine/base" "$build/wine/base" && rm -f "$build/wine/base"/*.reg &&
    cp "$root/build/wine/base"/*.reg "$build/wine/base/" ||
    { echo "FAIL cannot clone the Wine prefix $root/build/wine/base"; exit 1; }
fi

# Runs scripts/$1 of the copy with the arguments after the bound $2; its output in
# $work/$1.N.log. Fails with the log's end when the script fails.
runs=0
entry_point() {
  local script=$1 bound=$2 status=0
  shift 2
  runs=$((runs + 1))
  log=$work/$script.$runs.log
  printf '==> scripts/%s %s\n' "$script" "$*"
  env -u DISPLAY -u OSVER_BUILD -u OSVER_WINE_PREFIXES -u OSVER_BENCH_BUILD \
    timeout "$bound" bash "$copy/scripts/$script" "$@" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  tail -n 15 "$log" | sed 's/^/    /'
  if [ "$status" -eq 124 ]; then
    fault "scripts/$script $* did not end within $bound s"
  else
    fault "scripts/$script $* exited with code $status"
  fi
  return 1
}

# The value of OSVER_BUILD_TESTS in the copy's Windows build.
tests_setting() { sed -n 's/^OSVER_BUILD_TESTS:BOOL=//p' "$build/windows/CMakeCache.txt" 2>/dev/null; }

# scripts/run did its whole job: the window shown, its screenshot saved, exit code 0.
check_run() {
  local marker=$1 what=$2
  if grep -qx '==> osver.exe exited with code 0' "$log" && [ "$build/osver.png" -nt "$marker" ]; then
    pass "scripts/run $what: the window shown, a new screenshot, exit code 0"
  else
    fault "scripts/run $what did not show the window and save a screenshot: $(tail -n 3 "$log")"
  fi
}

# The default build of the copy's Windows tree with the window inspector removed; prints
# whether it made the inspector again.
inspector_in_default_build() {
  local inspector=$build/windows/inspector/window_inspector.exe
  rm -f "$inspector"
  timeout "$build_bound" cmake --build "$build/windows" -j 8 >"$work/all.log" 2>&1 ||
    { tail -n 15 "$work/all.log" | sed 's/^/    /'; echo "build failed"; return; }
  [ -f "$inspector" ] && echo yes || echo no
}

# --- scripts/run, then scripts/bench, then scripts/run ---
marker=$work/run-1.marker
touch "$marker"
if entry_point run "$run_bound"; then
  check_run "$marker" "into a new build folder"
  setting=$(tests_setting)
  [ "$setting" = OFF ] && pass "scripts/run configured the new build folder with the tests off" ||
    fault "scripts/run configured the new build folder with OSVER_BUILD_TESTS='$setting'"
  built=$(inspector_in_default_build)
  [ "$built" = no ] && pass "with the tests off the default build makes no window inspector" ||
    fault "with the tests off, the default build made the window inspector: $built"
fi

marker=$work/bench.marker
touch "$marker"
if entry_point bench "$bench_bound" 1; then
  results=$build/bench/results.md
  rows=()
  [ "$results" -nt "$marker" ] || rows+=("no new $results")
  for row in 'win7 (6.1)' 'win2003 (5.2)'; do
    # One row in the start-up table and one in the idle table.
    count=$(grep -cF "| $row | " "$results" 2>/dev/null)
    [ "${count:-0}" -eq 2 ] || rows+=("${count:-0} rows of $row, not 2")
  done
  grep -qE '^\| [0-9]+ bytes \(' "$results" 2>/dev/null || rows+=("no size row")
  if [ "${#rows[@]}" -eq 0 ]; then
    pass "scripts/bench 1 after scripts/run wrote its table, both personalities and the size"
  else
    fault "scripts/bench 1 after scripts/run: ${rows[*]}"
  fi
  marker=$work/run-2.marker
  touch "$marker"
  if entry_point run "$run_bound"; then
    check_run "$marker" "after scripts/bench"
    setting=$(tests_setting)
    [ "$setting" = ON ] && pass "scripts/run kept the tests on in the tree scripts/bench configured" ||
      fault "scripts/run after scripts/bench left OSVER_BUILD_TESTS='$setting', not ON"
  fi
fi

# --- scripts/run, then scripts/lint ---
rm -rf "$build/windows"
marker=$work/run-3.marker
touch "$marker"
entry_point run "$run_bound" && check_run "$marker" "into a new build folder again"
marker=$work/lint.marker
touch "$marker"
if entry_point lint "$lint_bound"; then
  listed=$build/lint/files.txt
  linted=$(sed -n 's/^windows //p' "$listed" 2>/dev/null | sort)
  # What scripts/test configures, read from the compile commands with a reader of its own.
  if (cd "$copy" && timeout "$configure_bound" cmake --preset windows -DOSVER_BUILD_TESTS=ON) >"$work/configure.log" 2>&1; then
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
      fault "scripts/lint wrote no new $listed"
    elif [ -z "$expected" ]; then
      fault "a configure with the tests on lists no project file in $build/windows/compile_commands.json"
    elif [ "$linted" = "$expected" ]; then
      pass "scripts/lint after scripts/run linted the $(wc -l <<<"$expected") Windows files of a build with the tests on"
    else
      fault "scripts/lint after scripts/run linted $(grep -c . <<<"$linted") Windows files, not the $(wc -l <<<"$expected") of a build with the tests on; missing: $(comm -13 <(echo "$linted") <(echo "$expected") | tr '\n' ' ')"
    fi
    built=$(inspector_in_default_build)
    [ "$built" = yes ] && pass "with the tests on the default build makes the window inspector" ||
      fault "with the tests on, the default build did not make the window inspector: $built"
  else
    tail -n 15 "$work/configure.log" | sed 's/^/    /'
    fault "cannot configure the copy's Windows build with the tests on"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
