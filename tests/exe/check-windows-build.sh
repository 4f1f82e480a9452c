#!/usr/bin/env bash
# Runs the README's MinGW-w64 commands for building on Windows, from a copy of the sources,
# with the cross tool chain standing in for MinGW-w64 on Windows, and requires the program
# that ships: the checks of a shipped build pass, and the bytes are those of EXE.
#   check-windows-build.sh SOURCE_DIR EXE TOOLCHAIN_FILE OLDEST_WINDOWS
set -u
[ $# -eq 4 ] && [ -f "$1/README.md" ] && [ -f "$2" ] && [ -f "$3" ] ||
  { echo "usage: check-windows-build.sh SOURCE_DIR EXE TOOLCHAIN_FILE OLDEST_WINDOWS" >&2; exit 2; }
source_dir=$(cd "$1" && pwd) exe=$2 toolchain=$3 oldest=$4
here=$(cd "$(dirname "$0")" && pwd)
PYTHON=${PYTHON:-python3}
. "$here/copy-sources.sh"

# The commands: the cmake lines of the first code block under "## Building on Windows" that
# names the MinGW generator.
mapfile -t commands < <(awk '
  /^## / { section = ($0 == "## Building on Windows") }
  section && /^```/ { if (inblock) { if (mingw) exit; inblock = 0; n = 0 } else { inblock = 1; mingw = 0 }; next }
  section && inblock && /^cmake / { lines[++n] = $0; if ($0 ~ /-G "MinGW Makefiles"/) mingw = 1 }
  END { if (mingw) for (i = 1; i <= n; i++) print lines[i] }' "$source_dir/README.md")
[ "${#commands[@]}" -eq 2 ] ||
  { echo "FAIL the README's Windows build names no MinGW generator in two cmake lines under \"## Building on Windows\""; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
status=0
"$PYTHON" "$here/check_exe.py" --config MinSizeRel --oldest-windows "$oldest" "$built" >"$work/check.log" 2>&1 ||
  status=1
sed 's/^/  /' "$work/check.log"
if cmp -s "$exe" "$built"; then
  echo "ok   the same bytes as $exe"
else
  echo "FAIL the README's build differs from $exe: sizes $(stat -c %s "$built") and $(stat -c %s "$exe")"
  status=1
fi
exit "$status"
