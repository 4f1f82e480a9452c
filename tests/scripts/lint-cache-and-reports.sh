#!/usr/bin/env bash
# scripts/lint's cache: a file is taken from it only when clang-tidy would read the same
# bytes with the same flags as when it was linted; a change to the file, to a header it
# includes, to its build's flags or to .clang-tidy has it linted again, and nothing else. A
# report taken from the cache in another copy of the sources names that copy's files. Its
# count of files linted and taken from the cache is the stand-in's count of calls. And its
# reports are this run's only: a run that stops at a configure shows none of an earlier run.
# In a copy of the sources with its own builds (configured for real); clang-tidy is a
# stand-in that records each file it is given and reports a finding in a file that holds
# the text LINT_TEST_FINDING. The cases of the cache and those of the reports run apart, each
# after a first run of its own, so that the two can run side by side.
#   lint-cache-and-reports.sh cache|reports
set -u
part=${1:-}
[ "$part" = cache ] || [ "$part" = reports ] || { echo "usage: lint-cache-and-reports.sh cache|reports" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tests/exe/copy-sources.sh"
. "$root/scripts/lib/common.sh"

lint_bound=600  # three configures and the keys of about fifty files

clean_up_on_exit
temporary_folder
work=$osver_made
failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

mkdir -p "$work/bin"
cat >"$work/bin/clang-tidy-14" <<'STUB'
#!/bin/bash
if [ "$1" = --version ]; then
  echo "stand-in clang-tidy, LLVM version 14.0.6"
  exit 0
fi
source=${*: -1}
echo "$source" >>"$OSVER_TEST_CALLS"
if grep -q LINT_TEST_FINDING "$source"; then
  echo "$source:1:1: error: a planted finding [osver-test-planted]"
  exit 1
fi
exit 0
STUB
chmod +x "$work/bin/clang-tidy-14"

copy=$work/one/osver
copy_sources "$root" "$copy" "" >/dev/null || exit 1

# Runs scripts/lint of copy $2 as run $1; its output in $work/$1.log, the files clang-tidy
# was given in $work/$1.calls (relative to the copy, sorted), its exit code in $work/$1.exit.
lint() {
  local run=$1 tree=${2:-$copy}
  : >"$work/$run.raw-calls"
  env -u OSVER_BUILD -u OSVER_WINE_PREFIXES PATH="$work/bin:$PATH" OSVER_TEST_CALLS="$work/$run.raw-calls" \
    OSVER_LINT_CACHE="$work/cache" timeout "$lint_bound" bash "$tree/scripts/lint" >"$work/$run.log" 2>&1
  echo $? >"$work/$run.exit"
  sed "s|^$tree/||" "$work/$run.raw-calls" | sort >"$work/$run.calls"
}
# The files of run $1's list (build/lint/files.txt) whose line matches $2, paths sorted.
listed() { grep -E -- "$2" "$work/$1.files" | cut -d ' ' -f 2 | sort; }
# Passes case $1 when run $2 linted exactly the files $3 (one a line) and says so, and
# took the rest from the cache.
linted_exactly() {
  local case=$1 run=$2 expected=$3 total linted
  total=$(grep -c . "$work/$run.files")
  linted=$(grep -c . <<<"$expected")
  if [ "$(cat "$work/$run.exit")" -ne 0 ]; then
    fault "$case: scripts/lint exited with $(cat "$work/$run.exit"): $(tail -n 3 "$work/$run.log")"
  elif [ "$(cat "$work/$run.calls")" != "$expected" ]; then
    fault "$case: clang-tidy was given $(grep -c . "$work/$run.calls") files, expected $linted: given but not expected: $(comm -23 "$work/$run.calls" <(echo "$expected") | tr '\n' ' '); expected but not given: $(comm -13 "$work/$run.calls" <(echo "$expected") | tr '\n' ' ')"
  elif ! grep -qx "==> lint: $linted files linted, $((total - linted)) taken from the cache $work/cache" "$work/$run.log"; then
    fault "$case: the lint does not say it linted $linted and took $((total - linted)) from the cache: $(grep 'lint: .* linted' "$work/$run.log")"
  else
    pass "$case: $linted of $total files linted, the rest taken from the cache, as it says"
  fi
}
keep_list() { cp "$copy/build/lint/files.txt" "$work/$1.files" 2>/dev/null || : >"$work/$1.files"; }

lint first
keep_list first
if [ ! -s "$work/first.files" ]; then
  fault "the first run listed no files: $(tail -n 5 "$work/first.log")"
  echo "$failures check(s) failed"
  exit 1
fi
linted_exactly "an empty cache" first "$(listed first .)"

if [ "$part" = cache ]; then
  lint same
  keep_list same
  linted_exactly "the same bytes again" same ""

  # A comment in a header that only sources include, and one in a source: the files that
  # include the header (as grep reads their includes) and the source, in every build.
  header=tests/win/wmi_stubs.h source=osid/text.cpp
  echo "// a change" >>"$copy/$header"
  echo "// a change" >>"$copy/$source"
  lint header
  keep_list header
  includers=$(cd "$copy" && grep -lE "^#include \"$header\"" $(cut -d ' ' -f 2 "$work/header.files" | sort -u) | sort -u)
  expected=$(listed header " ($(tr '\n' '|' <<<"$includers")$source)\$")
  [ -n "$includers" ] || fault "no listed file includes $header: the case would look at nothing"
  linted_exactly "a comment in $header and in $source" header "$expected"

  # Other flags for the host build: its files, and only those.
  (cd "$copy" && cmake --preset host -DCMAKE_CXX_FLAGS=-DOSVER_LINT_TEST_FLAG) >"$work/flags-configure.log" 2>&1 ||
    fault "cannot configure the copy's host build with other flags: $(tail -n 3 "$work/flags-configure.log")"
  lint flags
  keep_list flags
  linted_exactly "other flags for the host build" flags "$(listed flags '^host ')"

  echo "# a change" >>"$copy/.clang-tidy"
  lint config
  keep_list config
  linted_exactly "a comment in .clang-tidy" config "$(listed config .)"
fi

if [ "$part" = reports ]; then
  # A finding, then a run that stops at its fuzz configure: it shows nothing of the finding,
  # and the reports folder holds nothing of the earlier run.
  finding_file=osid/edition.cpp
  echo "// LINT_TEST_FINDING" >>"$copy/$finding_file"
  lint finding
  if [ "$(cat "$work/finding.exit")" -ne 0 ] && grep -qF "$copy/$finding_file:1:1: error: a planted finding" "$work/finding.log" &&
    grep -qE "^error: clang-tidy: [0-9]+ findings" "$work/finding.log"; then
    pass "a planted finding fails the lint and is shown"
  else
    fault "a planted finding in $finding_file: exit code $(cat "$work/finding.exit"), $(tail -n 3 "$work/finding.log")"
  fi
  cp "$copy/fuzz/CMakeLists.txt" "$work/fuzz-CMakeLists.txt"
  echo 'message(FATAL_ERROR "a planted configure failure")' >>"$copy/fuzz/CMakeLists.txt"
  lint stopped
  left=$(find "$copy/build/lint" -type f 2>/dev/null | head -n 3)
  if [ "$(cat "$work/stopped.exit")" -ne 0 ] && grep -q 'fuzz: configure' "$work/stopped.log" &&
    ! grep -q 'planted finding' "$work/stopped.log" && [ -z "$left" ]; then
    pass "a run that stops at its configure shows no report of the run before, and leaves none"
  else
    fault "a run that stops at its configure: exit code $(cat "$work/stopped.exit"), earlier reports left: ${left:-none}; $(tail -n 3 "$work/stopped.log")"
  fi
  cp "$work/fuzz-CMakeLists.txt" "$copy/fuzz/CMakeLists.txt"
  sed -i '/LINT_TEST_FINDING/d' "$copy/$finding_file"
  lint clean
  if [ "$(cat "$work/clean.exit")" -eq 0 ] && grep -qx '==> lint: clean' "$work/clean.log" &&
    ! grep -q 'planted finding' "$work/clean.log"; then
    pass "with the finding removed the lint is clean and shows no finding"
  else
    fault "with the finding removed: exit code $(cat "$work/clean.exit"), $(tail -n 3 "$work/clean.log")"
  fi

  # A second copy of the same bytes elsewhere, the finding in it too: all from the cache, and
  # the finding shown with the second copy's path.
  other=$work/two/elsewhere/osver
  mkdir -p "$(dirname "$other")"
  cp -a "$copy" "$other" && rm -rf "$other/build" || fault "cannot copy $copy to $other"
  echo "// LINT_TEST_FINDING" >>"$copy/$finding_file"
  lint finding-again
  echo "// LINT_TEST_FINDING" >>"$other/$finding_file"
  lint other "$other"
  if [ -s "$work/other.calls" ]; then
    fault "the second copy of the same bytes had clang-tidy lint: $(tr '\n' ' ' <"$work/other.calls")"
  elif grep -qF "$other/$finding_file:1:1: error: a planted finding" "$work/other.log" &&
    ! grep -qF "$copy/" "$work/other.log"; then
    pass "a second copy elsewhere takes every file from the cache, the finding shown with its own path"
  else
    fault "the second copy: exit code $(cat "$work/other.exit"), its finding not shown with its path: $(grep -F 'planted finding' "$work/other.log")"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
