#!/usr/bin/env bash
# scripts/run installs and builds only what showing the window needs; scripts/test adds the
# test tiers' tools and turns the tests on. A package counts as installed only when dpkg
# has it fully installed, and a failed install stops the script before its next step.
# Nothing is installed or built: dpkg-query, apt-get and cmake are stubs at the front of the
# PATH that record what they are asked and answer as each case says, and the stubbed
# Windows build fails, so that neither script goes on to Wine.
#   run-sets-up-only-what-it-needs.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"

clean_up_on_exit
temporary_folder
work=$osver_made
bin=$work/bin
mkdir -p "$bin"

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# The C++ compiler the tool chain file accepts, as Debian names its package: the program
# <triplet>-g++-<thread model> comes with g++-mingw-w64-<arch>-<thread model>, the arch
# written with dashes. Any other mingw-w64 compiler package (the posix model, or the plain
# one that pulls in both) would be a compiler the build refuses.
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=$(sed -n 's/^set(MINGW_PREFIX \([A-Za-z0-9_-]*\))$/\1/p' "$toolchain")
model=$(sed -n 's/^find_program(OSVER_MINGW_CXX NAMES \${MINGW_PREFIX}-g++-\([a-z0-9]*\) .*/\1/p' "$toolchain")
if [ -z "$triplet" ] || [ -z "$model" ]; then
  echo "FAIL cannot read the compiler from $toolchain (triplet '$triplet', thread model '$model')"
  exit 1
fi
arch=${triplet%%-*}
arch=${arch//_/-}
compiler=g++-mingw-w64-$arch-$model
accepted_compilers=("$compiler" "gcc-mingw-w64-$arch-$model")

# What dpkg says of each package is read from $OSVER_TEST_STATUS, a line "package status"
# each; a package named there without a status is one dpkg does not know, and one not
# named has $OSVER_TEST_DEFAULT_STATUS, or is unknown too when that is empty. apt-get
# fails the subcommand named in $OSVER_TEST_APT_FAILS.
cat >"$bin/dpkg-query" <<'STUB'
#!/bin/bash
package=${*: -1}
if line=$(awk -v p="$package" '$1 == p { print; found = 1; exit } END { exit !found }' "$OSVER_TEST_STATUS"); then
  status=${line#"$package"}
  status=${status# }
else
  status=$OSVER_TEST_DEFAULT_STATUS
fi
if [ -z "$status" ]; then
  echo "dpkg-query: no packages found matching $package" >&2
  exit 1
fi
printf '%s\n' "$status"
STUB
cat >"$bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $*" >>"$OSVER_TEST_CALLS"
for argument in "$@"; do
  if [ "$argument" = "$OSVER_TEST_APT_FAILS" ]; then
    echo "E: the stubbed apt-get $argument fails"
    exit 100
  fi
done
STUB
printf '#!/bin/bash\nexec "$@"\n' >"$bin/sudo"
cat >"$bin/cmake" <<'STUB'
#!/bin/bash
echo "cmake $*" >>"$OSVER_TEST_CALLS"
# The Windows build stops the script before anything runs under Wine.
[[ " $* " != *" --build "*" windows "* ]]
STUB
chmod +x "$bin"/*

# Runs scripts/$1 as case $2, with what dpkg says of the packages ("package status" lines)
# in $3, a default status $4 and the apt-get subcommand that fails $5; its calls in
# $work/$2.calls, its output in $work/$2.log, its exit code in $work/$2.status.
run_stubbed() {
  local script=$1 case=$2 statuses=$3 default_status=$4 apt_fails=$5
  : >"$work/$case.calls"
  printf '%s' "$statuses" >"$work/$case.dpkg"
  env -u DISPLAY PATH="$bin:$PATH" OSVER_TEST_CALLS="$work/$case.calls" OSVER_TEST_STATUS="$work/$case.dpkg" \
    OSVER_TEST_DEFAULT_STATUS="$default_status" OSVER_TEST_APT_FAILS="$apt_fails" \
    OSVER_BUILD="$work/build-$case" OSVER_WINE_PREFIXES="$work/wine-$case" \
    bash "$root/scripts/$script" >"$work/$case.log" 2>&1
  echo $? >"$work/$case.status"
}
stopped_at_build() {
  grep -q 'step failed: build' "$work/$1.log" ||
    fault "$1: the script did not stop at the stubbed Windows build: $(tail -n 3 "$work/$1.log")"
}

# What showing the window needs, and what only the tests do.
needed=(cmake make "$compiler" mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xauth
  imagemagick)
test_only=(g++ clang clang-tidy libclang-rt-14-dev libgtest-dev googletest python3-pefile strace ccache)

# The packages apt-get was asked to install, one a line.
installed() { sed -n 's/^apt-get install .*--no-install-recommends //p' "$work/$1.calls" | tr ' ' '\n'; }
names() { grep -qxF -- "$2" <(installed "$1"); }
# Fails case $1 on every mingw-w64 compiler package asked for other than the tool chain's.
only_the_toolchains_compiler() {
  local package others=()
  while read -r package; do
    [[ " ${accepted_compilers[*]} " == *" $package "* ]] || others+=("$package")
  done < <(installed "$1" | grep -E '^(gcc|g\+\+)-mingw-w64')
  if [ "${#others[@]}" -eq 0 ]; then
    pass "$1: of the mingw-w64 compilers only $compiler, the one $toolchain names"
  else
    fault "$1: asks for ${others[*]}, which the tool chain file does not use (it names $compiler)"
  fi
}

run_stubbed run run "" "" ""
stopped_at_build run
for package in "${needed[@]}"; do
  names run "$package" || fault "scripts/run does not install $package"
done
only_the_toolchains_compiler run
unwanted=()
for package in "${test_only[@]}"; do
  names run "$package" && unwanted+=("$package")
done
if [ "${#unwanted[@]}" -eq 0 ] && installed run | grep -q .; then
  pass "scripts/run installs what showing the window needs and none of ${test_only[*]}"
else
  fault "scripts/run asks for test-only packages: ${unwanted[*]:-(none; no install request at all)}"
fi
configure=$(grep -E '^cmake --preset windows( |$)' "$work/run.calls")
if [[ $configure == *-DOSVER_BUILD_TESTS=OFF* ]] && [[ $configure != *-DOSVER_BUILD_TESTS=ON* ]]; then
  pass "scripts/run configures the Windows build with the tests off"
else
  fault "scripts/run configures the Windows build as: '$configure'"
fi
build=$(grep -E '^cmake --build --preset windows' "$work/run.calls")
targets=$(sed -n 's/.*--target //p' <<<"$build")
if [ "$targets" = "osver window_inspector" ]; then
  pass "scripts/run builds only osver and the window inspector"
else
  fault "scripts/run builds: '$build'"
fi

run_stubbed test test "" "" ""
stopped_at_build test
missing=()
for package in "${needed[@]}" "${test_only[@]}"; do
  names test "$package" || missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
  pass "scripts/test installs the run's packages and the tests' own"
else
  fault "scripts/test does not install ${missing[*]}"
fi
only_the_toolchains_compiler test
configure=$(grep -E '^cmake --preset windows( |$)' "$work/test.calls")
if [[ $configure == *-DOSVER_BUILD_TESTS=ON* ]]; then
  pass "scripts/test configures the Windows build with the tests on"
else
  fault "scripts/test configures the Windows build as: '$configure'"
fi

# Only "install ok installed" is a package that is there: removed with its configuration
# left, half-installed, unpacked but not configured and unknown are all missing. Everything
# else is installed here, so the install asks for exactly the missing ones, and for nothing
# when none is.
installed_ok='install ok installed'
states_cases=(
  "removed-config|wine deinstall ok config-files|wine"
  "half-installed|xvfb install ok half-installed|xvfb"
  "unpacked|imagemagick install ok unpacked|imagemagick"
  "unknown|xauth|xauth"
  "all-present||"
)
for row in "${states_cases[@]}"; do
  IFS='|' read -r case line expected <<<"$row"
  run_stubbed run "state-$case" "${line:+$line$'\n'}" "$installed_ok" ""
  stopped_at_build "state-$case"
  asked=$(installed "state-$case" | sort | tr '\n' ' ')
  if [ -z "$expected" ]; then
    if ! grep -q '^apt-get' "$work/state-$case.calls"; then
      pass "all packages installed: no apt-get call"
    else
      fault "all packages installed, yet apt-get was called: $(tr '\n' ';' <"$work/state-$case.calls")"
    fi
  elif [ "$asked" = "$expected " ]; then
    pass "$case: $expected (dpkg: '$line') counts as missing and is installed, nothing else"
  else
    fault "$case (dpkg: '$line'): the install asked for '$asked', expected '$expected'"
  fi
done

# A failed apt-get stops the script at once: a non-zero exit, a message that names the
# failed step and its log, with the log's end, and no step after it.
for script in run test; do
  for failing in update install; do
    case=$script-apt-$failing-fails
    run_stubbed "$script" "$case" "" "" "$failing"
    apt_log=$work/build-$case/apt.log
    said=()
    [ "$(cat "$work/$case.status")" -ne 0 ] || said+=("exit code 0")
    grep -qF "apt-get $failing" "$work/$case.log" || said+=("no message naming apt-get $failing")
    grep -qF "$apt_log" "$work/$case.log" || said+=("no mention of its log $apt_log")
    grep -qF "E: the stubbed apt-get $failing fails" "$work/$case.log" || said+=("none of the log shown")
    ! grep -q '^cmake' "$work/$case.calls" || said+=("it went on: $(grep '^cmake' "$work/$case.calls" | tr '\n' ';')")
    if [ "${#said[@]}" -eq 0 ]; then
      pass "scripts/$script: a failed apt-get $failing stops it with its log named and shown, before any build"
    else
      fault "scripts/$script after a failed apt-get $failing: $(printf '%s; ' "${said[@]}")output: $(tail -n 4 "$work/$case.log")"
    fi
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
