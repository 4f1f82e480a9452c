# Shared by the scripts: progress output, the tool chain install and the Wine prefixes.
# Source it; it changes no shell options of the caller and looks up no tool: each is looked
# up where it is used, after ensure_packages may have installed it.

OSVER_ROOT=${OSVER_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
OSVER_BUILD=${OSVER_BUILD:-$OSVER_ROOT/build}

# Debian packages the build, the Wine tiers and the screenshots need.
OSVER_PACKAGES=(
  cmake make g++ clang clang-tidy libclang-rt-14-dev libgtest-dev googletest
  g++-mingw-w64-x86-64-win32 mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xauth imagemagick python3-pefile
)

step() { printf '==> %s\n' "$*"; }
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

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

missing_packages() {
  local package
  for package in "${OSVER_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || printf '%s\n' "$package"
  done
}

ensure_packages() {
  command -v dpkg-query >/dev/null || fail "this script installs its tools with apt on Debian; install ${OSVER_PACKAGES[*]} by hand elsewhere"
  local missing
  mapfile -t missing < <(missing_packages)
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
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$OSVER_BUILD/apt.log" 2>&1 ||
    fail "apt-get update failed (see $OSVER_BUILD/apt.log)"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" \
    >>"$OSVER_BUILD/apt.log" 2>&1 || fail "apt-get install failed (see $OSVER_BUILD/apt.log)"
}

# Wine settings every Wine step shares: quiet, 64-bit, prefixes under the build folder.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
OSVER_WINE_PREFIXES=${OSVER_WINE_PREFIXES:-$OSVER_BUILD/wine}

# Sets OSVER_WINE and OSVER_WINESERVER (unless the environment names them) or fails.
# Looked up on use, never when this file is sourced: on a new machine Wine arrives only
# with ensure_packages, which runs later.
require_wine() {
  OSVER_WINE=${OSVER_WINE:-$(command -v wine || command -v wine64 || true)}
  OSVER_WINESERVER=${OSVER_WINESERVER:-$(command -v wineserver || true)}
  [ -n "$OSVER_WINE" ] || fail "wine is not installed (scripts/run or scripts/test installs it)"
  [ -n "$OSVER_WINESERVER" ] || fail "wineserver is not installed (scripts/run or scripts/test installs it)"
}

# Creates the shared base prefix once (wineboot takes a few seconds).
wine_base_prefix() {
  local base=$OSVER_WINE_PREFIXES/base
  require_wine
  mkdir -p "$OSVER_WINE_PREFIXES"
  (
    flock 9
    if [ ! -f "$base/.osver-ready" ]; then
      rm -rf "$base"
      # A crash under test must end the program, not wait in the debugger's dialog.
      WINEPREFIX=$base "$OSVER_WINE" wineboot -i >"$OSVER_WINE_PREFIXES/base.log" 2>&1 &&
        WINEPREFIX=$base "$OSVER_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
          >>"$OSVER_WINE_PREFIXES/base.log" 2>&1 &&
        WINEPREFIX=$base "$OSVER_WINESERVER" -w || exit 1
      # Debian's Wine does not find the fonts of fonts-wine on its own; without Marlett the
      # caption buttons show as letters and without Tahoma labels use a fallback face.
      cp /usr/share/wine/fonts/*.ttf "$base/drive_c/windows/Fonts/" 2>/dev/null
      touch "$base/.osver-ready"
    fi
  ) 9>"$OSVER_WINE_PREFIXES/.base.lock"
  [ -f "$base/.osver-ready" ] || fail "could not create the Wine prefix (see $OSVER_WINE_PREFIXES/base.log)"
}

# Prints the path of a prefix that answers as Windows version $1 (a Wine name such as
# win7 or win98, or "default"), named $2 when given (for a prefix of one's own) or else
# after the version. Prefixes are hard-linked clones of the base with their own registry
# files, so each costs almost no disk and can run beside the others.
wine_prefix_for() {
  local version=$1 name=${2:-$1}
  local prefix=$OSVER_WINE_PREFIXES/$name
  # Also looks Wine up for the steps below.
  wine_base_prefix
  (
    flock 9
    if [ ! -f "$prefix/.osver-ready" ]; then
      rm -rf "$prefix"
      cp -al "$OSVER_WINE_PREFIXES/base" "$prefix" && rm -f "$prefix"/*.reg && cp "$OSVER_WINE_PREFIXES/base"/*.reg "$prefix"/ &&
        rm -f "$prefix/.osver-ready" || exit 1
      if [ "$version" != default ]; then
        WINEPREFIX=$prefix "$OSVER_WINE" reg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null 2>&1 || exit 1
      fi
      # The server must be gone before the next program starts, or it may serve the old value.
      WINEPREFIX=$prefix "$OSVER_WINESERVER" -w && touch "$prefix/.osver-ready"
    fi
  ) 9>"$OSVER_WINE_PREFIXES/.$name.lock"
  [ -f "$prefix/.osver-ready" ] || fail "could not prepare the Wine prefix $name for $version"
  printf '%s\n' "$prefix"
}

# Starts a private virtual display when there is none; sets DISPLAY and OSVER_XVFB_PID.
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
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || fail "the virtual display did not start"
  export DISPLAY=:$number
}

stop_display() {
  if [ -n "${OSVER_XVFB_PID:-}" ]; then
    kill "$OSVER_XVFB_PID" 2>/dev/null
    wait "$OSVER_XVFB_PID" 2>/dev/null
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
