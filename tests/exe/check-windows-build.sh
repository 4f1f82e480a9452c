#!/usr/bin/env bash
# Runs the README's MinGW-w64 commands for building on Windows, from a copy of the sources,
# with the cross tool chain standing in for MinGW-w64 on Windows, and requires the program
# that ships: the checks of a shipped build pass on it and on the code it was linked from,
# and the bytes are those of the MinSizeRel program. That is EXE when CONFIG is MinSizeRel;
# in a tree of another configuration it is one built here from the same sources.
#   check-windows-build.sh SOURCE_DIR EXE CONFIG TOOLCHAIN_FILE OLDEST_WINDOWS CODE...
# CODE: the program's objects and libraries in the tree of EXE; the same ones of the
# README's build are checked.
set -u
[ $# -ge 6 ] && [ -f "$1/README.md" ] && [ -f "$2" ] && [ -f "$4" ] ||
  { echo "usage: check-windows-build.sh SOURCE_DIR EXE CONFIG TOOLCHAIN_FILE OLDEST_WINDOWS CODE..." >&2; exit 2; }
source_dir=$(cd "$1" && pwd) exe=$2 config=$3 toolchain=$4 oldest=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
PYTHON=${PYTHON:-python3}
CMAKE=${CMAKE:-cmake}
. "$here/copy-sources.sh"
. "$here/../../scripts/lib/common.sh"

# The commands: the cmake lines of the first code block under "## Building on Windows" that
# names the MinGW generator.
mapfile -t commands < <(awk '
  /^## / { section = ($0 == "## Building on Windows") }
  section && /^```/ { if (inblock) { if (mingw) exit; inblock = 0; n = 0 } else { inblock = 1; mingw = 0 }; next }
  section && inblock && /^cmake / { lines[++n] = $0; if ($0 ~ /-G "MinGW Makefiles"/) mingw = 1 }
  END { if (mingw) for (i = 1; i <= n; i++) print lines[i] }' "$source_dir/README.md")
[ "${#commands[@]}" -eq 2 ] ||
  { echo "FAIL the README's Windows build names no MinGW generator in two cmake lines under \"## Building on Windows\""; exit 1; }

clean_up_on_exit
temporary_folder
work=$osver_made
copy=$work/osver
toolchain=$(copy_sources "$source_dir" "$copy" "$toolchain") || exit 1

# MinGW-w64 on Windows becomes the cross tool chain: its generator and its compiler. Nothing
# else of the commands changes.
for command in "${commands[@]}"; do
  stand_in=${command/-G \"MinGW Makefiles\"/-G \"Unix Makefiles\" -DCMAKE_TOOLCHAIN_FILE=\"$toolchain\"}
  echo "\$ $stand_in"
  if ! (cd "$copy" && eval "$stand_in") >"$work/build.log" 2>&1; then
    tail -n 20 "$work/build.log"
    echo "FAIL the README's command failed: $command"
    exit 1
  fi
done

built=$copy/build/osver.exe
[ -f "$built" ] || { echo "FAIL the README's commands built no $built"; exit 1; }

# The same code in the README's build, a single-configuration tree: the libraries in its top
# folder, the program's own objects in its target folder.
code=() objects=0
for file in "$@"; do
  case $file in
    *.a) code+=("$copy/build/$(basename "$file")") ;;
    *) objects=$((objects + 1)) ;;
  esac
done
mapfile -t own < <(find "$copy/build/CMakeFiles/osver.dir" -name '*.obj' | sort)
[ "${#own[@]}" -eq "$objects" ] ||
  { echo "FAIL the README's build has ${#own[@]} objects of its own for osver, $objects expected"; exit 1; }
code+=("${own[@]}")

status=0
"$PYTHON" "$here/check_exe.py" --config MinSizeRel --oldest-windows "$oldest" \
  --compile-commands "$copy/build/compile_commands.json" "$built" "${code[@]}" >"$work/check.log" 2>&1 ||
  status=1
sed 's/^/  /' "$work/check.log"
[ "$status" -eq 0 ] && echo "ok   the checks of a shipped build pass on the README's build"

if [ "$config" = MinSizeRel ]; then
  reference=$exe what="this tree's MinSizeRel program $exe"
else
  # This tree builds another configuration; the program that ships is built beside it.
  reference=$work/reference/osver.exe what="a MinSizeRel program built from the same sources (this tree is $config)"
  echo "\$ cmake -S . -B $work/reference -G \"Unix Makefiles\" -DCMAKE_TOOLCHAIN_FILE=\"$toolchain\" -DCMAKE_BUILD_TYPE=MinSizeRel -DOSVER_BUILD_TESTS=OFF"
  if ! { "$CMAKE" -S "$copy" -B "$work/reference" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
           -DCMAKE_BUILD_TYPE=MinSizeRel -DOSVER_BUILD_TESTS=OFF &&
         "$CMAKE" --build "$work/reference" --target osver -j "$(nproc 2>/dev/null || echo 2)"; } >"$work/reference.log" 2>&1 ||
     [ ! -f "$reference" ]; then
    tail -n 20 "$work/reference.log"
    echo "FAIL the MinSizeRel program to compare with could not be built"
    exit 1
  fi
fi
if cmp -s "$reference" "$built"; then
  echo "ok   the README's build has the same bytes as $what"
else
  echo "FAIL the README's build differs from $what: sizes $(stat -c %s "$built") and $(stat -c %s "$reference")"
  status=1
fi
exit "$status"
