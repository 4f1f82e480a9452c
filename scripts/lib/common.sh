# Shared by the scripts: progress output and the tool chain install; with process control
# and Wine from the files it sources at its end.
# Source it; it changes no shell options of the caller and looks up no tool: each is looked
# up where it is used, after ensure_packages may have installed it.

OSVER_ROOT=${OSVER_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
OSVER_BUILD=${OSVER_BUILD:-$OSVER_ROOT/build}

# Debian packages that building osver.exe and showing it under Wine need (scripts/run):
# the cross tool chain, Wine with its fonts, the virtual display and the screenshot tool.
OSVER_RUN_PACKAGES=(
  cmake make
  g++-mingw-w64-x86-64-win32 mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xauth imagemagick
)
# And what only the test tiers, the lint, the fuzzing and the benchmark add to those: the
# host compilers and their sanitizer runtime, clang-tidy, GoogleTest for the host and its
# sources for the Windows build, the executable checks' PE reader, strace, with which
# the check of the Windows tests' driver makes a program's exit lag, and ccache, through
# which the check of the entry points compiles its copies of the sources.
OSVER_TEST_PACKAGES=(
  g++ clang clang-tidy libclang-rt-14-dev libgtest-dev googletest python3-pefile strace ccache
)

step() { printf '==> %s\n' "$*"; }
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

problems=0
# Reports one problem and carries on, so that a check shows all it finds.
problem() {
  printf 'FAIL: %s\n' "$*"
  problems=$((problems + 1))
}

# Runs a named step; on failure says which one and exits non-zero.
run_step() {
  local name=$1
  shift
  step "$name"
  "$@" || fail "step failed: $name"
}

# Runs a command with its output in a log, which is shown in part when the command fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 && return 0
  tail -n 30 "$log" >&2
  printf '(full log: %s)\n' "$log" >&2
  return 1
}

# Prints those of the packages named that are not installed.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || printf '%s\n' "$package"
  done
}

# Installs those of the packages named that are missing; with no names, everything the
# test tiers need.
ensure_packages() {
  local packages=("$@")
  [ "${#packages[@]}" -gt 0 ] || packages=("${OSVER_RUN_PACKAGES[@]}" "${OSVER_TEST_PACKAGES[@]}")
  command -v dpkg-query >/dev/null || fail "this script installs its tools with apt on Debian; install ${packages[*]} by hand elsewhere"
  local missing
  mapfile -t missing < <(missing_packages "${packages[@]}")
  if [ "${#missing[@]}" -eq 0 ]; then
    step "tools: all present"
    return 0
  fi
  step "tools: installing ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "missing packages (${missing[*]}) and not root: install them as root"
    sudo=(sudo)
  fi
  local log=$OSVER_BUILD/apt.log status
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$log" 2>&1
  status=$?
  [ "$status" -eq 0 ] || apt_failed update "$status" "$log"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" \
    >>"$log" 2>&1
  status=$?
  [ "$status" -eq 0 ] || apt_failed "install of ${missing[*]}" "$status" "$log"
}

# Ends the script after apt-get step $1 failed with exit code $2: the end of its log $3, and
# an error that names both.
apt_failed() {
  tail -n 20 "$3" >&2
  fail "apt-get $1 failed with exit code $2 (log: $3)"
}

# The personalities Wine 8.0 answers to for a 64-bit program, oldest first, one a line;
# "default" (no Version value: Wine's own) is not among them. The tests' CMake reads the
# same file, and a test checks that the README names exactly these.
OSVER_PERSONALITY_FILE=$OSVER_ROOT/scripts/lib/personalities.txt
osver_personalities() { grep -E '^[a-z0-9]+$' "$OSVER_PERSONALITY_FILE"; }

# Configures build/fuzz, the libFuzzer targets' build, with clang: scripts/fuzz builds it and
# scripts/lint reads its compile commands, so both must configure it the same way.
configure_fuzz_build() {
  local compiler
  compiler=$(command -v clang++-14 || command -v clang++ || true)
  [ -n "$compiler" ] || fail "clang++ not found"
  mkdir -p "$OSVER_BUILD/fuzz"
  run_step "fuzz: configure ($compiler)" logged "$OSVER_BUILD/fuzz/configure.log" \
    cmake -S "$OSVER_ROOT/fuzz" -B "$OSVER_BUILD/fuzz" -DCMAKE_CXX_COMPILER="$compiler"
}

# Process control (the deadline, children, the display, the clean-up), and Wine.
. "$OSVER_ROOT/scripts/lib/processes.sh"
. "$OSVER_ROOT/scripts/lib/wine.sh"
