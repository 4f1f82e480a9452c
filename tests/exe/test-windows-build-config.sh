#!/usr/bin/env bash
# The Windows build check in a tree of another configuration: there it must build a
# MinSizeRel program from the copied sources and compare the README's build with that, not
# with the tree's own program. The tree is said to be Release and its program is a stand-in
# that is not the program that ships, so that comparing with it would fail.
#   test-windows-build-config.sh STAND_IN SOURCE_DIR EXE TOOLCHAIN_FILE OLDEST_WINDOWS CODE...
# EXE is the MinSizeRel program, which the stand-in must differ from; the rest as for
# check-windows-build.sh.
set -u
[ $# -ge 6 ] && [ -f "$1" ] && [ -f "$3" ] ||
  { echo "usage: test-windows-build-config.sh STAND_IN SOURCE_DIR EXE TOOLCHAIN_FILE OLDEST_WINDOWS CODE..." >&2; exit 2; }
stand_in=$1 source_dir=$2 exe=$3 toolchain=$4 oldest=$5
shift 5
if cmp -s "$stand_in" "$exe"; then
  echo "FAIL the stand-in $stand_in has the bytes of $exe: a comparison with it would pass"
  exit 1
fi

output=$(bash "$(dirname "$0")/check-windows-build.sh" "$source_dir" "$stand_in" Release "$toolchain" "$oldest" "$@" 2>&1)
status=$?
printf '%s\n' "$output"
expected="ok   the README's build has the same bytes as a MinSizeRel program built from the same sources (this tree is Release)"
reference="-DCMAKE_BUILD_TYPE=MinSizeRel -DOSVER_BUILD_TESTS=OFF"
if [ "$status" -ne 0 ]; then
  echo "FAIL check-windows-build.sh exited with $status in a Release tree"
  exit 1
fi
grep -qxF "$expected" <<<"$output" ||
  { echo "FAIL no line: $expected"; exit 1; }
grep -q -- "-B .*/reference .*$reference" <<<"$output" ||
  { echo "FAIL the check did not say it built the MinSizeRel program to compare with"; exit 1; }
echo "ok   in a Release tree the check compares with a MinSizeRel program it builds"
