# Shared by the scripts: progress output, the tool chain install and the Wine prefixes.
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
# sources for the Windows build, the executable checks' PE reader, and strace, with which
# the check of the Windows tests' driver makes a program's exit lag.
OSVER_TEST_PACKAGES=(
  g++ clang clang-tidy libclang-rt-14-dev libgtest-dev googletest python3-pefile strace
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

# Wine settings every Wine step shares: quiet, 64-bit, prefixes under the build folder.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
OSVER_WINE_PREFIXES=${OSVER_WINE_PREFIXES:-$OSVER_BUILD/wine}
# The Windows path of Unix path $1: Wine's drive Z: is the Unix root.
windows_path() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }

# The personalities Wine 8.0 answers to for a 64-bit program, oldest first, one a line;
# "default" (no Version value: Wine's own) is not among them. The tests' CMake reads the
# same file, and a test checks that the README names exactly these.
OSVER_PERSONALITY_FILE=$OSVER_ROOT/scripts/lib/personalities.txt
osver_personalities() { grep -E '^[a-z0-9]+$' "$OSVER_PERSONALITY_FILE"; }

# Bounds, in seconds, generous for a busy machine; each wait ends as soon as its state is
# there. The drivers add them up to their own worst case.
OSVER_WINE_EXIT_BOUND=30     # a program or a Wine server to end by itself
OSVER_WINE_COMMAND_BOUND=60  # one short Wine command such as reg add, start to end
OSVER_WINEBOOT_BOUND=180     # the first start of a prefix
OSVER_DISPLAY_START_BOUND=20
OSVER_DISPLAY_STOP_BOUND=10
OSVER_WINE_KILL_BOUND=10     # the server's -k, and its end after it
# A Wine session's end (end_wine_session): by itself, or else ended.
OSVER_SESSION_END_BOUND=$((OSVER_WINE_EXIT_BOUND + 2 * OSVER_WINE_KILL_BOUND))
# Making the base: wineboot, the crash dialog setting and the session's end; a caller that
# finds another making it waits as long for it first.
OSVER_BASE_PREFIX_BOUND=$((2 * (OSVER_WINEBOOT_BOUND + OSVER_WINE_COMMAND_BOUND + OSVER_SESSION_END_BOUND)))
# Cloning a prefix from the base: the Version value and the session's end, with as long
# again to wait for another caller making the same prefix. The base is made beforehand (by
# scripts/test, or ctest's set-up test).
OSVER_PREFIX_BOUND=$((2 * (OSVER_WINE_COMMAND_BOUND + OSVER_SESSION_END_BOUND)))
# The window inspector's bound on its whole run (its --within; its own waits add up to
# 150 to 270 s, by action, and are cut to this), and its caller's bound on it: as much
# again for Wine to start it and to see it end.
OSVER_INSPECTOR_WITHIN=180
OSVER_INSPECTOR_BOUND=$((OSVER_INSPECTOR_WITHIN + 30))

# Sets OSVER_WINE and OSVER_WINESERVER (unless the environment names them) or fails.
# Looked up on use, never when this file is sourced: on a new machine Wine arrives only
# with ensure_packages, which runs later.
require_wine() {
  OSVER_WINE=${OSVER_WINE:-$(command -v wine || command -v wine64 || true)}
  OSVER_WINESERVER=${OSVER_WINESERVER:-$(command -v wineserver || true)}
  [ -n "$OSVER_WINE" ] || fail "wine is not installed (scripts/run or scripts/test installs it)"
  [ -n "$OSVER_WINESERVER" ] || fail "wineserver is not installed (scripts/run or scripts/test installs it)"
}

# Creates the shared base prefix once (wineboot takes a few seconds); at most
# OSVER_BASE_PREFIX_BOUND seconds.
wine_base_prefix() {
  local base=$OSVER_WINE_PREFIXES/base log=$OSVER_WINE_PREFIXES/base.log line
  require_wine
  [ -f "$base/.osver-ready" ] && return 0
  mkdir -p "$OSVER_WINE_PREFIXES"
  (
    flock -w $((OSVER_BASE_PREFIX_BOUND / 2)) 9 ||
      fail "could not create the Wine prefix $base: another maker held it for $((OSVER_BASE_PREFIX_BOUND / 2)) s"
    if [ ! -f "$base/.osver-ready" ]; then
      exec >"$log" 2>&1
      rm -rf "$base"
      step "wineboot -i"
      WINEPREFIX=$base timeout "$OSVER_WINEBOOT_BOUND" "$OSVER_WINE" wineboot -i
      status=$?
      # Under load Wine's loader can fail glibc's exit-time check after the prefix was made
      # ("configuration … has been updated"): the exit, not the work, failed then.
      if [ "$status" -eq 127 ] && grep -qF "configuration in L\"$base\" has been updated." "$log" &&
        grep -q '^Inconsistency detected by ld\.so: dl-fini\.c' "$log"; then
        printf 'wineboot -i failed at its exit (127, ld.so) after the prefix was made; the prefix is kept\n'
        status=0
      fi
      if [ "$status" -ne 0 ]; then
        end_wine_session "$base"
        printf 'FAILED: wineboot -i ended with exit code %s\n' "$status"
        exit 1
      fi
      # A crash under test must end the program, not wait in the debugger's dialog.
      step "reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /d 0"
      WINEPREFIX=$base timeout "$OSVER_WINE_COMMAND_BOUND" "$OSVER_WINE" \
        reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
      status=$?
      # 137: killed after its end, as wine_prefix_for explains; the saved registry decides.
      if [ "$status" -ne 0 ] && [ "$status" -ne 137 ]; then
        end_wine_session "$base"
        printf 'FAILED: reg add ended with exit code %s\n' "$status"
        exit 1
      fi
      step "end the base's Wine session"
      end_wine_session "$base" || { printf 'FAILED: its Wine session did not end by itself\n'; exit 1; }
      if [ "$status" -eq 137 ]; then
        wine_value_saved "$base" 'Software\\Wine\\WineDbg' '"ShowCrashDialog"=dword:00000000' ||
          { printf 'FAILED: reg add was killed (exit code 137) and ShowCrashDialog is not in user.reg\n'; exit 1; }
        printf 'reg add was killed after its end (exit code 137); the saved registry has ShowCrashDialog 0\n'
      fi
      # Debian's Wine does not find the fonts of fonts-wine on its own; without Marlett the
      # caption buttons show as letters and without Tahoma labels use a fallback face.
      cp /usr/share/wine/fonts/*.ttf "$base/drive_c/windows/Fonts/" 2>/dev/null
      touch "$base/.osver-ready"
    fi
  ) 9>"$OSVER_WINE_PREFIXES/.base.lock"
  if [ ! -f "$base/.osver-ready" ]; then
    printf 'error: could not create the Wine prefix %s; its log, %s:\n' "$base" "$log" >&2
    while IFS= read -r line; do printf '  | %s\n' "$line"; done <"$log" >&2
    exit 1
  fi
}

# Prints the path of a prefix that answers as Windows version $1 (a Wine name such as
# win7 or win98, or "default"), named $2 when given (for a prefix of one's own) or else
# after the version. Prefixes are hard-linked clones of the base with their own registry
# files, so each costs almost no disk and can run beside the others. Each step's output is
# kept in the prefix's log beside it, which a failure shows.
wine_prefix_for() {
  local version=$1 name=${2:-$1}
  local prefix=$OSVER_WINE_PREFIXES/$name log=$OSVER_WINE_PREFIXES/$name.log
  # Also looks Wine up for the steps below.
  wine_base_prefix
  (
    flock -w $((OSVER_PREFIX_BOUND / 2)) 9 ||
      fail "could not prepare the Wine prefix $name: another preparation held it for $((OSVER_PREFIX_BOUND / 2)) s"
    [ ! -f "$prefix/.osver-ready" ] || exit 0
    # The log takes this preparation's output; fd 8 is the caller's error output.
    exec 8>&2 >"$log" 2>&1
    prefix_failed() {
      printf 'FAILED: %s\n' "$1"
      {
        printf 'error: could not prepare the Wine prefix %s for %s: %s; its log, %s:\n' "$name" "$version" "$1" "$log"
        while IFS= read -r line; do printf '  | %s\n' "$line"; done <"$log"
      } >&8
      exit 1
    }
    status=0
    step "clone $OSVER_WINE_PREFIXES/base to $prefix, with registry files of its own"
    rm -rf "$prefix" && cp -al "$OSVER_WINE_PREFIXES/base" "$prefix" && rm -f "$prefix"/*.reg &&
      cp "$OSVER_WINE_PREFIXES/base"/*.reg "$prefix"/ && rm -f "$prefix/.osver-ready" ||
      prefix_failed "the clone failed"
    if [ "$version" != default ]; then
      step "reg add 'HKCU\Software\Wine' /v Version /d $version"
      # Wine's own errors too, for the log.
      WINEPREFIX=$prefix WINEDEBUG=-all,err+all timeout "$OSVER_WINE_COMMAND_BOUND" "$OSVER_WINE" \
        reg add 'HKCU\Software\Wine' /v Version /d "$version" /f
      status=$?
      # 137: killed. Wine's server kills a process whose exit lags behind its end, which on
      # a busy machine takes reg's code with it; the registry it saves says what reg did.
      if [ "$status" -ne 0 ] && [ "$status" -ne 137 ]; then
        end_wine_session "$prefix"
        prefix_failed "reg add ended with exit code $status"
      fi
    fi
    # The server must be gone before the next program starts, or it may serve the old value.
    step "end the prefix's Wine session"
    end_wine_session "$prefix" || prefix_failed "its Wine session did not end by itself"
    if [ "$version" != default ] && [ "$status" -eq 137 ]; then
      wine_value_saved "$prefix" 'Software\\Wine' "\"Version\"=\"$version\"" ||
        prefix_failed "reg add was killed (exit code 137) and the Version value is not in $prefix/user.reg"
      printf 'reg add was killed after its end (exit code 137); the saved registry has Version %s\n' "$version"
    fi
    touch "$prefix/.osver-ready"
  ) 9>"$OSVER_WINE_PREFIXES/.$name.lock" || exit 1
  [ -f "$prefix/.osver-ready" ] || fail "could not prepare the Wine prefix $name for $version (log: $log)"
  printf '%s\n' "$prefix"
}

# Whether the user registry that prefix $1's server saved has, in key $2 (written as the
# file writes it), the line $3.
wine_value_saved() {
  local line section=
  while IFS= read -r line; do
    case $line in
      '['*) section=${line%%]*}] ;;
      "$3") [ "$section" = "[$2]" ] && return 0 ;;
    esac
  done <"$1/user.reg"
  return 1
}

# Starts a private virtual display when there is none; sets DISPLAY and OSVER_XVFB_PID.
# At most OSVER_DISPLAY_START_BOUND seconds, and OSVER_DISPLAY_STOP_BOUND more to end a
# server that did not come up.
ensure_display() {
  OSVER_XVFB_PID=
  [ -n "${DISPLAY:-}" ] && return 0
  command -v Xvfb >/dev/null || fail "no display and no Xvfb"
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  OSVER_XVFB_PID=$!
  local number
  # Opening the read end waits for the writer, which is there: Xvfb holds it open.
  read -r -t "$OSVER_DISPLAY_START_BOUND" number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    stop_display
    fail "the virtual display did not start within $OSVER_DISPLAY_START_BOUND s"
  fi
  export DISPLAY=:$number
}

# Ends the virtual display ensure_display started, if any; at most OSVER_DISPLAY_STOP_BOUND s.
stop_display() {
  if [ -n "${OSVER_XVFB_PID:-}" ]; then
    end_child "$OSVER_XVFB_PID" "$OSVER_DISPLAY_STOP_BOUND"
    OSVER_XVFB_PID=
  fi
  return 0
}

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

# Waiting for and ending processes, shared with the end-to-end drivers.
. "$OSVER_ROOT/scripts/lib/processes.sh"
