#!/usr/bin/env bash
# Builds the program a second time, from a copy of the sources in another folder into
# another build folder with the same settings, and compares the two images byte by byte:
# neither the folder nor the time of a build may show in it.
#   check-reproducible.sh SOURCE_DIR EXE GENERATOR BUILD_TYPE TOOLCHAIN_FILE
set -u
[ $# -eq 5 ] && [ -d "$1" ] && [ -f "$2" ] ||
  { echo "usage: check-reproducible.sh SOURCE_DIR EXE GENERATOR BUILD_TYPE TOOLCHAIN_FILE" >&2; exit 2; }
source_dir=$(cd "$1" && pwd) exe=$2 generator=$3 build_type=$4 toolchain=$5
CMAKE=${CMAKE:-cmake}
. "$(dirname "$0")/copy-sources.sh"
. "$(dirname "$0")/../../scripts/lib/common.sh"

clean_up_on_exit
temporary_folder
work=$osver_made
copy=$work/elsewhere/osver
toolchain=$(copy_sources "$source_dir" "$copy" "$toolchain") || exit 1

echo "second build: $copy -> $work/build ($generator, $build_type)"
if ! "$CMAKE" -S "$copy" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE="$build_type" \
     -DCMAKE_CONFIGURATION_TYPES="$build_type" \
     ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} -DOSVER_BUILD_TESTS=OFF >"$work/configure.log" 2>&1; then
  tail -n 20 "$work/configure.log"
  echo "FAIL the second configure failed"
  exit 1
fi
if ! "$CMAKE" --build "$work/build" --config "$build_type" --target osver -j "$(nproc 2>/dev/null || echo 2)" >"$work/build.log" 2>&1; then
  tail -n 20 "$work/build.log"
  echo "FAIL the second build failed"
  exit 1
fi

# A multi-configuration generator puts it in a folder of the configuration's name.
second=$work/build/osver.exe
[ -f "$second" ] || second=$work/build/$build_type/osver.exe
if cmp -s "$exe" "$second"; then
  echo "ok   same bytes from another folder at another time ($(sha256sum <"$exe" | cut -d' ' -f1))"
  exit 0
fi
echo "FAIL $exe and the second build differ:"
echo "     sizes $(stat -c %s "$exe") and $(stat -c %s "$second"), $(cmp -l "$exe" "$second" | wc -l) bytes differ, first at:"
cmp -l "$exe" "$second" | head -n 8 | awk '{printf "       offset %#x: %s vs %s (octal)\n", $1 - 1, $2, $3}'
exit 1
