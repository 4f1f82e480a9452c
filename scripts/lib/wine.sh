# Wine: the prefixes, and the one way a script runs a Windows program. Source it after
# common.sh and processes.sh.
#
# A program runs under cmd /c from a batch file that writes down the exit code Windows gave
# cmd, its parent: Wine 8.0's server sends SIGKILL to a process whose Unix exit lags its
# Windows end, so on a busy machine `wine prog.exe` can come back as 137 although the
# program ended with its own code. The code written down decides. A run ends in one of four
# ways, each judged here and nowhere else:
#   ended           with the code written down;
#   killed-after-end  the same, and Wine's server killed the process after its end (137):
#                   the code written down still decides, with a note;
#   deadline        still running at its bound or the deadline and ended by us: a failure,
#                   whatever its output says (a program that ended itself and then never
#                   left, a detach that hangs, is one);
#   not-started     Wine or cmd never got to run it, or no code was written down.

# Wine settings every Wine step shares: quiet, 64-bit, prefixes under the build folder.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
OSVER_WINE_PREFIXES=${OSVER_WINE_PREFIXES:-$OSVER_BUILD/wine}

# Bounds, in seconds, generous for a busy machine; each wait ends as soon as its state is
# there, and each is cut to the deadline.
OSVER_WINE_COMMAND_BOUND=60  # one short Wine command such as reg add, start to end
OSVER_WINEBOOT_BOUND=180     # the first start of a prefix
# Waiting for another caller that makes the same prefix.
OSVER_PREFIX_LOCK_BOUND=300
# The window inspector's bound on its whole run (its --within; its own waits add up to
# 150 to 270 s, by action, and are cut to this), and its caller's bound on it: as much
# again for Wine to start it and to see it end.
OSVER_INSPECTOR_WITHIN=180
OSVER_INSPECTOR_BOUND=$((OSVER_INSPECTOR_WITHIN + 30))

# The Windows path of Unix path $1: Wine's drive Z: is the Unix root.
windows_path() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }

# Whether cmd reads text $1 as it is inside double quotes: it expands % and ends the quote
# at ", and a careless line would take ^ & | < > as its operators.
cmd_safe() { [[ $1 != *[\"%^\&\|\<\>]* ]]; }

# Sets OSVER_WINE and OSVER_WINESERVER (unless the environment names them) or fails.
# Looked up on use, never when this file is sourced: on a new machine Wine arrives only
# with ensure_packages, which runs later.
require_wine() {
  OSVER_WINE=${OSVER_WINE:-$(command -v wine || command -v wine64 || true)}
  OSVER_WINESERVER=${OSVER_WINESERVER:-$(command -v wineserver || true)}
  [ -n "$OSVER_WINE" ] || fail "wine is not installed (scripts/run or scripts/test installs it)"
  [ -n "$OSVER_WINESERVER" ] || fail "wineserver is not installed (scripts/run or scripts/test installs it)"
}

# --- Running a program ---
# Per run name: the launcher's id, its prefix, how it ended, the code Windows gave, and
# what to say.
declare -A wine_pid=() wine_prefix=() wine_outcome=() wine_code=() wine_said=()
osver_wine_work=

# Starts Windows program $2 (a Unix path, relative or not) with arguments $3... as run $1,
# in WINEPREFIX and DISPLAY as they are, in the background and with the caller's
# redirections. wine_finish waits for it. Fails, with the run not started, on what cmd
# cannot be given.
wine_start() {
  local name=$1 program=$2 argument line batch
  shift 2
  require_wine
  wine_outcome[$name]=not-started wine_code[$name]= wine_pid[$name]=
  if [ -z "$osver_wine_work" ]; then
    temporary_folder
    osver_wine_work=$osver_made
  fi
  if [ ! -f "$program" ]; then
    wine_said[$name]="$name never started: no program at $program"
    return 1
  fi
  program=$(realpath "$program")
  for argument in "$program" "$osver_wine_work" "$@"; do
    if ! cmd_safe "$argument"; then
      wine_said[$name]="$name never started: cmd cannot be given \" % ^ & | < or >, as in: $argument"
      return 1
    fi
  done
  line="\"$(windows_path "$program")\""
  for argument in "$@"; do line+=" \"$argument\""; done
  batch=$osver_wine_work/$name.bat
  rm -f "$osver_wine_work/$name.started" "$osver_wine_work/$name.code"
  # The redirections go first: "echo 1>file" would redirect handle 1 and write no code.
  printf '@echo off\r\n>"%s" echo started\r\n%s\r\n>"%s" echo %%errorlevel%%\r\n' \
    "$(windows_path "$osver_wine_work/$name.started")" "$line" "$(windows_path "$osver_wine_work/$name.code")" >"$batch"
  # OSVER_WINE_DESKTOP (NAME,WIDTHxHEIGHT) runs it in a Wine desktop of that name, which
  # draws the frames a display without a window manager lacks.
  start_child wine_launch "$osver_wine_work/$name.started" \
    "$OSVER_WINE" ${OSVER_WINE_DESKTOP:+explorer "/desktop=$OSVER_WINE_DESKTOP"} cmd /c "$(windows_path "$batch")"
  wine_pid[$name]=$osver_started
  wine_prefix[$name]=${WINEPREFIX:-}
}

# Runs launcher "$2..." once more when it ended before cmd ran the batch file (no start
# marker $1): on a busy machine Wine can fail to start a process at all ("failed to map the
# shared user data"), before anything of the program ran, so a second start is the same
# run. Once only: a Wine that cannot start at all still fails.
wine_launch() {
  local marker=$1 status
  shift
  "$@"
  status=$?
  [ ! -f "$marker" ] || return "$status"
  printf 'note: Wine ended with status %s before cmd ran the batch file; it is started once more\n' "$status" >&2
  "$@"
}

# Runs a short Wine command ("$@", such as reg add) in WINEPREFIX within bound $1, once
# more should Wine have failed to start its process (as wine_launch explains, told by
# Wine's own message in the output file $2, which holds the command's output).
wine_command() {
  local bound=$1 log=$2 status
  shift 2
  timeout "$(bounded "$bound")" "$OSVER_WINE" "$@" >"$log.command" 2>&1
  status=$?
  cat "$log.command"
  if [ "$status" -ne 0 ] && grep -q 'failed to map the shared user data' "$log.command"; then
    printf 'note: Wine failed to start %s (status %s); it is started once more\n' "$1" "$status"
    timeout "$(bounded "$bound")" "$OSVER_WINE" "$@"
    status=$?
  fi
  rm -f "$log.command"
  return "$status"
}

# Whether a run other than $2 started in prefix $1 still runs.
wine_run_left_in() {
  local other
  for other in "${!wine_pid[@]}"; do
    [ "$other" != "$2" ] && [ "${wine_prefix[$other]}" = "$1" ] && [ -n "${wine_pid[$other]}" ] &&
      own_child "${wine_pid[$other]}" && return 0
  done
  return 1
}

# Waits for run $1 at most $2 seconds (cut to the deadline), ends it if it still runs, and
# judges how it ended (wine_outcome, wine_code, and wine_said for what went wrong). Returns 0
# only when it ended with exit code 0.
wine_finish() {
  local name=$1 pid=${wine_pid[$1]} bound status code
  [ -n "$pid" ] || return 1
  bound=$(bounded "$2")
  if wait_for_exit "$pid" "$bound"; then
    wait "$pid"
    status=$?
  else
    end_tree "$pid"
    wait "$pid" 2>/dev/null
    # Its Windows process is not below the launcher, and it keeps the session on: the
    # session is ended at once, as waiting for it to end by itself would be in vain; but
    # not while another run there is still to be judged, which that would end too.
    wine_run_left_in "${wine_prefix[$name]}" "$name" || end_wine_session "${wine_prefix[$name]}" at-once
    wine_outcome[$name]=deadline
    wine_said[$name]="$name still ran after $bound s; it was ended"
    return 1
  fi
  code=$( { tr -d '\r\n' <"$osver_wine_work/$name.code"; } 2>/dev/null)
  if [[ $code =~ ^-?[0-9]+$ ]]; then
    wine_code[$name]=$code
    if [ "$status" -eq 137 ]; then
      wine_outcome[$name]=killed-after-end
      printf "note: Wine's server killed %s after its end (SIGKILL, as it does to a process whose exit lags); Windows gave it exit code %s\n" \
        "$name" "$code"
    else
      wine_outcome[$name]=ended
    fi
    [ "$code" -eq 0 ] && return 0
    wine_said[$name]="$name ended with exit code $code"
    return 1
  fi
  wine_outcome[$name]=not-started
  if [ -f "$osver_wine_work/$name.started" ]; then
    wine_said[$name]="$name ended with no exit code written down: cmd, which ran it, ended with status $status"
  else
    wine_said[$name]="$name never started: Wine ended with status $status before cmd ran it"
  fi
  [ "$status" -ne 137 ] || wine_said[$name]+=" (SIGKILL)"
  return 1
}

# Runs Windows program $3 with arguments $4... as run $1 and waits for it at most $2
# seconds: wine_start and wine_finish.
wine_run() {
  local name=$1 bound=$2
  shift 2
  wine_start "$name" "$@" || return 1
  wine_finish "$name" "$bound"
}

# --- Prefixes ---
# Creates the shared base prefix once (wineboot takes a few seconds).
wine_base_prefix() {
  local base=$OSVER_WINE_PREFIXES/base log=$OSVER_WINE_PREFIXES/base.log line
  require_wine
  [ -f "$base/.osver-ready" ] && return 0
  mkdir -p "$OSVER_WINE_PREFIXES"
  (
    flock -w "$(bounded "$OSVER_PREFIX_LOCK_BOUND")" 9 ||
      fail "could not create the Wine prefix $base: another maker held it for $(bounded "$OSVER_PREFIX_LOCK_BOUND") s"
    if [ ! -f "$base/.osver-ready" ]; then
      exec >"$log" 2>&1
      rm -rf "$base"
      step "wineboot -i"
      WINEPREFIX=$base WINEDEBUG=-all,err+all wine_command "$OSVER_WINEBOOT_BOUND" "$log" wineboot -i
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
      WINEPREFIX=$base WINEDEBUG=-all,err+all wine_command "$OSVER_WINE_COMMAND_BOUND" "$log" \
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
# kept in the prefix's log beside it, which a failure shows. A named prefix that exists is
# made afresh when $3 is "fresh".
wine_prefix_for() {
  local version=$1 name=${2:-$1} fresh=${3:-}
  local prefix=$OSVER_WINE_PREFIXES/$name log=$OSVER_WINE_PREFIXES/$name.log
  # Also looks Wine up for the steps below.
  wine_base_prefix
  (
    flock -w "$(bounded "$OSVER_PREFIX_LOCK_BOUND")" 9 ||
      fail "could not prepare the Wine prefix $name: another preparation held it for $(bounded "$OSVER_PREFIX_LOCK_BOUND") s"
    if [ "$fresh" = fresh ] && [ -d "$prefix" ]; then
      end_wine_session "$prefix"
      rm -rf "$prefix"
    fi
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
      WINEPREFIX=$prefix WINEDEBUG=-all,err+all wine_command "$OSVER_WINE_COMMAND_BOUND" "$log" \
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

# Makes the prefix for Windows version $1 (named $2 when given; made afresh when $3 is
# "fresh") the one the next programs run in: WINEPREFIX is exported, and the clean-up ends
# its session whichever step fails.
use_wine_prefix() {
  local name=${2:-$1}
  osver_sessions+=("$OSVER_WINE_PREFIXES/$name")
  step "prepare the Wine prefix $name ($1 personality)"
  run_child wine_prefix_for "$1" "$name" "${3:-}" >/dev/null || exit 1
  export WINEPREFIX=$OSVER_WINE_PREFIXES/$name
}
