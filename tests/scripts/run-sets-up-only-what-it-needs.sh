#!/usr/bin/env bash
# scripts/run installs and builds only what showing the window needs; scripts/test adds the
# test tiers' tools and turns the tests on. Nothing is installed or built: dpkg-query,
# apt-get and cmake are stubs at the front of the PATH that record what they are asked,
# nothing counts as installed, and the stubbed Windows build fails, so that neither
# script goes on to Wine.
#   run-sets-up-only-what-it-needs.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

printf '#!/bin/bash\nexit 1\n' >"$bin/dpkg-query"
printf '#!/bin/bash\necho "apt-get $*" >>"$OSVER_TEST_CALLS"\n' >"$bin/apt-get"
printf '#!/bin/bash\nexec "$@"\n' >"$bin/sudo"
cat >"$bin/cmake" <<'STUB'
#!/bin/bash
echo "cmake $*" >>"$OSVER_TEST_CALLS"
# The Windows build stops the script before anything runs under Wine.
[[ " $* " != *" --build "*" windows "* ]]
STUB
chmod +x "$bin"/*

# Runs script $1 with the stubs; its calls in $work/$1.calls.
run_stubbed() {
  local script=$1
  : >"$work/$script.calls"
  env -u DISPLAY PATH="$bin:$PATH" OSVER_TEST_CALLS="$work/$script.calls" OSVER_BUILD="$work/build-$script" \
    OSVER_WINE_PREFIXES="$work/wine-$script" bash "$root/scripts/$script" >"$work/$script.log" 2>&1
  grep -q 'step failed: build' "$work/$script.log" ||
    fault "scripts/$script did not stop at the stubbed Windows build: $(tail -n 3 "$work/$script.log")"
}

# What showing the window needs, and what only the tests do.
needed=(cmake make mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xauth imagemagick)
test_only=(g++ clang clang-tidy libclang-rt-14-dev libgtest-dev googletest python3-pefile)

# The packages apt-get was asked to install, one a line.
installed() { sed -n 's/^apt-get install .*--no-install-recommends //p' "$work/$1.calls" | tr ' ' '\n'; }
names() { grep -qxF -- "$2" <(installed "$1"); }

run_stubbed run
for package in "${needed[@]}"; do
  names run "$package" || fault "scripts/run does not install $package"
done
names run "$(installed run | grep -m 1 '^g++-mingw-w64-x86-64')" || fault "scripts/run installs no mingw-w64 C++ compiler"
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

run_stubbed test
missing=()
for package in "${needed[@]}" "${test_only[@]}"; do
  names test "$package" || missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
  pass "scripts/test installs the run's packages and the tests' own"
else
  fault "scripts/test does not install ${missing[*]}"
fi
configure=$(grep -E '^cmake --preset windows( |$)' "$work/test.calls")
if [[ $configure == *-DOSVER_BUILD_TESTS=ON* ]]; then
  pass "scripts/test configures the Windows build with the tests on"
else
  fault "scripts/test configures the Windows build as: '$configure'"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
