#!/usr/bin/env bash
# The process control of scripts/lib/processes.sh, driven from outside: small scripts that
# source the library are generated, each held in a step, then sent TERM or INT (or let end),
# and each must end as its case says, within a bound made of the library's own bounds:
# its exit code, its caller's clean-up run to its last line, and nothing it started left,
# children that ignore TERM and processes reparented away from it included. The scan by the
# mark must find what a script started and nothing of its own. A table of deadlines checks
# what `bounded` gives while a script works, while it cleans up, and what deadline a child
# script gets. The cases share nothing and run side by side.
#   process-control.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# For the library's processes_with, the scan its clean-up relies on.
. "$root/scripts/lib/common.sh"
# What a caller passes down, which the generated scripts start without: they are the
# scripts a user starts. The bounds wanted are theirs, read from the library so.
given=(-u OSVER_DEADLINE -u OSVER_TIME_LIMIT -u OSVER_SIGNAL_GRACE)
library_value() { env "${given[@]}" "${@:2}" bash -c '. "$0/scripts/lib/common.sh" && echo "${!1}"' "$root" "$1"; }
end_bound=$(library_value OSVER_SIGNAL_END_BOUND)
cleanup_bound=$(library_value OSVER_SIGNAL_CLEANUP_BOUND)
grace=$(library_value OSVER_SIGNAL_GRACE)
# What a script started by one of them gives what it ends.
inner_grace=$(library_value OSVER_SIGNAL_GRACE OSVER_SIGNAL_GRACE="$grace")
share=$(library_value OSVER_CLEANUP_SHARE)
deadline_margin=$(library_value OSVER_DEADLINE_MARGIN)
for value in end_bound cleanup_bound grace inner_grace share deadline_margin; do
  [[ ${!value} =~ ^[0-9]+$ ]] || { echo "FAIL cannot read the library's bounds: $value is '${!value}'"; exit 1; }
done

work=$(mktemp -d)
failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# Added to every bound the library gives: a busy machine's scheduling, a killed process's
# last moment, a scan of /proc.
margin=2
# For a generated script to reach its step: it only sources the library and starts a child.
start_bound=$((end_bound + margin))

# Every case's script runs with a tag of its own in the environment, which whatever it
# starts inherits, forked or executed; this test finds what is left by that tag, not by the
# script's mark: the mark is what the library under test looks for, the test's own
# processes carry marks of their own (this one sourced the library too), and a mark names a
# pid, which a range of 32768 pids gives out again soon on a busy machine.
run=$$
tag_of() { printf 'OSVER_PROCTEST=%s/%s' "$run" "$1"; }

# The live processes whose environment has line $1 exactly, as "pid name", one a line; a
# zombie's environment reads empty.
carrying() {
  local environ pid
  for environ in $(grep -lxzF -- "$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    printf '%s %s\n' "$pid" "$(cat /proc/"$pid"/comm 2>/dev/null)"
  done
}
# Kills whatever this run's scripts left, a faulty library's leftovers.
kill_carrying() {
  local pid
  for pid in $(carrying "$1" | cut -d ' ' -f 1); do kill -KILL "$pid" 2>/dev/null; done
}

# The test's own clean-up is its own: the library's may be the faulty one.
case_pids=()
clean_up() {
  local id
  [ "${#case_pids[@]}" -eq 0 ] || kill "${case_pids[@]}" 2>/dev/null
  for id in "$work"/*/; do
    [ -d "$id" ] && kill_carrying "$(tag_of "$(basename "$id")")"
  done
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

now_ms() { local t=${EPOCHREALTIME//[.,]/}; printf '%s\n' $((t / 1000)); }
seconds_of() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

# Whether the tag can be seen at all: a process started with one must be found by it.
env "$(tag_of probe)" sleep 600 &
probe=$!
deadline=$((SECONDS + start_bound))
until carrying "$(tag_of probe)" | grep -q "^$probe " || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
if ! carrying "$(tag_of probe)" | grep -q "^$probe "; then
  kill "$probe"
  echo "FAIL cannot look: a process's environment is not readable in /proc/$probe/environ, so nothing left could be seen"
  exit 1
fi
kill "$probe"
wait "$probe" 2>/dev/null

# What every generated script starts with. `held` is its step: the process writes its id
# down, tells the test it runs, and becomes "$@". `orphaner` is a step that leaves two
# sleeps reparented away from the script (one in a session of its own, one double-forked),
# their ids in $dir/orphans, and ends. caller_clean_up is the caller's own clean-up; its
# last line writes down whether the step still ran when it began.
cat >"$work/prelude.sh" <<'PRELUDE'
set -u
. "$OSVER_PROCTEST_ROOT/scripts/lib/common.sh"
dir=$OSVER_PROCTEST_DIR
printf '%s\n' "$$" >"$dir/pid"
watch() { printf '%s\n' "$@" >>"$dir/watch"; }
held() {
  bash -c 'printf "%s\n" "$$" >"$0/step"; printf "%s\n" "$$" >>"$0/watch"; touch "$0/ready"; exec "$@"' "$dir" "$@"
}
orphaner() {
  bash -c 'setsid sleep 600 & printf "%s\n" "$!" >>"$0/orphans"; (sleep 600 & printf "%s\n" "$!" >>"$0/orphans")' "$dir"
}
caller_clean_up() {
  local step state='step gone'
  if [ -s "$dir/step" ]; then
    step=$(<"$dir/step")
    kill -0 "$step" 2>/dev/null && [ "$(process_state "$step")" != Z ] && state='step running'
  fi
  printf '%s\n' "$state" >"$dir/cleaned"
}
PRELUDE

# One case, its script's body on stdin, run in the background with its report in
# $work/$1.result:
#   $1 id, $2 what it is (named in each line), $3 how it is started: plain, or terminal
#   (INT not ignored, as an interactive shell starts it), $4 what the test does once the
#   step runs: term (a TERM to the script), int-group (an INT to its process group, as ^C
#   does) or go (lets it end by itself), $5 the exit code wanted, $6 and $7 the least and
#   most time from then to its end (expressions of the library's bounds), $8 more checks:
#   step-ended (the step had ended when the caller's clean-up began), reparented (the
#   processes watched were reparented away from the script before the test acted),
#   inner-cleaned (the script that was its step cleaned up too).
order=()
run_case() {
  local id=$1
  order+=("$id")
  mkdir -p "$work/$id"
  { cat "$work/prelude.sh"; cat; } >"$work/$id/script.sh"
  (one_case "$@") >"$work/$id.result" 2>&1 &
  case_pids+=($!)
}

one_case() {
  local id=$1 what=$2 start=$3 action=$4 want=$5 least=$(($6)) most=$(($7)) checks=$8
  local dir=$work/$id tag launcher deadline spid mark pid ppid t0 took status left problems=()
  tag=$(tag_of "$id")
  local launch=(setsid -f -w)
  [ "$start" != terminal ] || launch=(env --default-signal=INT setsid -f -w)
  # setsid -w gives the script's exit code, or the signal that killed it with a message.
  env "${given[@]}" "$tag" OSVER_PROCTEST_DIR="$dir" OSVER_PROCTEST_ROOT="$root" "${launch[@]}" bash "$dir/script.sh" >"$dir/log" 2>&1 &
  launcher=$!
  deadline=$((SECONDS + start_bound))
  until [ -e "$dir/ready" ] || ! kill -0 "$launcher" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do
    sleep 0.1
  done
  if [ ! -e "$dir/ready" ]; then
    fault "$what: never reached its step within $start_bound s: $(tail -n 5 "$dir/log" | tr '\n' ' ')"
    kill_carrying "$tag"
    return
  fi
  spid=$(<"$dir/pid")
  mark=OSVER_RUN_MARK_$spid=1

  # What the checks after the end rely on: each process watched runs now, the library's
  # scan finds it by the script's mark, and the test finds it by the tag.
  local by_mark by_tag
  by_mark=$(processes_with "$mark" | cut -d ' ' -f 1)
  by_tag=$(carrying "$tag" | cut -d ' ' -f 1)
  for pid in $(cat "$dir/watch" "$dir/orphans" 2>/dev/null); do
    if ! grep -qx "$pid" <<<"$by_mark"; then
      problems+=("cannot look: process $pid it started is not found by its mark $mark")
    elif ! grep -qx "$pid" <<<"$by_tag"; then
      problems+=("cannot look: process $pid it started is not found by the tag $tag")
    fi
    if [[ ,$checks, == *,reparented,* ]] && grep -qx "$pid" "$dir/orphans"; then
      # Up its parents to the first process: the script must not be among them.
      ppid=$pid
      while [ "$ppid" -gt 1 ] && [ "$ppid" != "$spid" ]; do
        ppid=$(awk '{ sub(/.*\) /, ""); print $2 }' /proc/"$ppid"/stat 2>/dev/null) || ppid=0
        [ -n "$ppid" ] || ppid=0
      done
      [ "$ppid" != "$spid" ] || problems+=("cannot check a reparented process: $pid is still below the script")
    fi
  done

  case $action in
    term) kill -TERM "$spid" ;;
    int-group)
      if [ "$(awk '{ sub(/.*\) /, ""); print $3 }' /proc/"$spid"/stat)" != "$spid" ]; then
        problems+=("cannot send INT as a terminal does: the script does not lead a process group of its own")
        kill -TERM "$spid"
      else
        kill -INT -- "-$spid"
      fi
      ;;
    go) touch "$dir/go" ;;
  esac
  t0=$(now_ms)
  while kill -0 "$launcher" 2>/dev/null && [ $(($(now_ms) - t0)) -lt $(((most + margin) * 1000)) ]; do
    sleep 0.1
  done
  took=$(($(now_ms) - t0))
  if kill -0 "$launcher" 2>/dev/null; then
    left=$(carrying "$tag" | tr '\n' ' ')
    fault "$what: still running $((most + margin)) s after the $action (the library's bound $most s): ${left% }"
    kill_carrying "$tag"
    wait "$launcher" 2>/dev/null
    return
  fi
  wait "$launcher"
  status=$?

  if [ "$status" -ne "$want" ]; then
    if grep -q 'did not exit normally' "$dir/log"; then
      problems+=("killed by signal $status instead of exiting with $want")
    else
      problems+=("exit $status, not $want")
    fi
  fi
  [ "$took" -ge $((least * 1000 - 1000)) ] ||
    problems+=("ended $(seconds_of "$took") s after the $action, before the $least s what it started is given to end by itself")
  if [ ! -e "$dir/cleaned" ]; then
    problems+=("its caller's clean-up did not run to its last line")
  elif [[ ,$checks, == *,step-ended,* ]] && [ "$(<"$dir/cleaned")" != 'step gone' ]; then
    problems+=("the step still ran when the caller's clean-up began")
  fi
  [[ ,$checks, != *,inner-cleaned,* ]] || [ -e "$dir/inner-cleaned" ] ||
    problems+=("the clean-up of the script that was its step did not run: killed before it could")
  # Nothing of it may be left; what was killed is given the margin to be gone.
  deadline=$(($(now_ms) + margin * 1000))
  while left=$(carrying "$tag") && [ -n "$left" ] && [ "$(now_ms)" -lt "$deadline" ]; do
    sleep 0.1
  done
  if [ -n "$left" ]; then
    left=$(tr '\n' ' ' <<<"$left")
    problems+=("left running: ${left% }")
    kill_carrying "$tag"
  fi

  if [ "${#problems[@]}" -eq 0 ]; then
    pass "$what: exit $want $(seconds_of "$took") s after the $action, its clean-up ran, nothing left"
  else
    for left in "${problems[@]}"; do fault "$what: $left"; done
    tail -n 5 "$dir/log" | sed 's/^/     | /'
  fi
}

# The table.
run_case term-step "a TERM during a step" plain term 143 0 end_bound step-ended <<'BODY'
clean_up_on_exit caller_clean_up
run_child held sleep 600
BODY

run_case int-terminal "an INT to the process group, as from a terminal" terminal int-group 130 0 \
  end_bound step-ended <<'BODY'
clean_up_on_exit caller_clean_up
run_child held sleep 600
BODY

# Its caller's clean-up waits on a child of its own and would take 600 s; a child started in
# the background must still be ended after it.
run_case term-clean-up "a TERM during its caller's slow clean-up" plain term 3 0 end_bound '' <<'BODY'
slow_clean_up() {
  run_child held sleep 600
  caller_clean_up
}
clean_up_on_exit slow_clean_up
start_child sleep 600
watch "$osver_started"
exit 3
BODY

run_case term-ignored "a TERM during a step that ignores TERM" plain term 143 grace cleanup_bound step-ended <<'BODY'
clean_up_on_exit caller_clean_up
run_child held bash -c 'trap "" TERM; sleep 600'
BODY

# Its step is a script of the library too, whose own step ignores TERM: that script must be
# given the time to kill its step and still clean up before its caller kills it. Its own
# clean-up takes a second, as ending a display does, well within the share it keeps.
run_case term-nested "a TERM to a script whose step is a script whose step ignores TERM" plain term 143 \
  inner_grace cleanup_bound inner-cleaned <<'BODY'
cat >"$dir/inner.sh" <<'INNER'
set -u
. "$OSVER_PROCTEST_ROOT/scripts/lib/common.sh"
inner_clean_up() {
  sleep 1
  touch "$OSVER_PROCTEST_DIR/inner-cleaned"
}
clean_up_on_exit inner_clean_up
run_child bash -c 'printf "%s\n" "$$" >>"$0/watch"; touch "$0/ready"; trap "" TERM; sleep 600' "$OSVER_PROCTEST_DIR"
INNER
clean_up_on_exit caller_clean_up
run_child bash "$dir/inner.sh"
BODY

run_case orphans-exit "a normal end after a step left processes reparented" plain go 0 0 \
  cleanup_bound reparented <<'BODY'
clean_up_on_exit caller_clean_up
run_child orphaner
touch "$dir/ready"
until [ -e "$dir/go" ]; do sleep 0.1; done
BODY

run_case orphans-term "a TERM after a step left processes reparented" plain term 143 0 \
  end_bound reparented,step-ended <<'BODY'
clean_up_on_exit caller_clean_up
run_child orphaner
run_child held sleep 600
BODY

# Its caller's clean-up reads the caller's own variables, by names as common as prefix, pid
# and status, under set -u; and a child it started must still be ended after it.
run_case own-variables "a normal end whose caller's clean-up reads the caller's variables" plain go 0 0 \
  cleanup_bound '' <<'BODY'
prefix=$dir/prefix pid=$$ status=mine left=none
reads_own() {
  printf '%s %s %s %s\n' "$prefix" "$pid" "$status" "$left" >"$dir/read"
  caller_clean_up
}
clean_up_on_exit reads_own
start_child sleep 600
watch "$osver_started"
touch "$dir/ready"
until [ -e "$dir/go" ]; do sleep 0.1; done
BODY

# --- What the scan finds ---
# By its mark a script finds what it started, and nothing of the scan's own making: what a
# pipe after the scan starts carries the mark (or the WINEPREFIX) too. Its clean-up, traced,
# must signal only what it started.
cat >"$work/scan.sh" <<'SCRIPT'
set -u
. "$OSVER_PROCTEST_ROOT/scripts/lib/common.sh"
dir=$OSVER_PROCTEST_DIR
clean_up_on_exit :
export WINEPREFIX=$dir/prefix
{ processes_with "$osver_mark=1"; processes_with "WINEPREFIX=$WINEPREFIX"; } >"$dir/found-alone"
start_child sleep 600
printf '%s\n' "$osver_started" >"$dir/started"
processes_with "$osver_mark=1" >"$dir/found"
end_child "$osver_started" 1
wait_until_none_left "$osver_mark=1" "$WINEPREFIX" 1 >"$dir/left"
printf '%s\n' "$?" >"$dir/left-status"
SCRIPT

scan_case() {
  local what="the scan by the mark" dir=$work/scan tag script started took sleeper signalled problems=() line
  tag=$(tag_of scan)
  mkdir -p "$dir"
  if ! command -v strace >/dev/null; then
    fault "$what: cannot look: strace is not installed, so what the clean-up signals cannot be seen"
    return
  fi
  started=$(now_ms)
  env "${given[@]}" "$tag" OSVER_PROCTEST_DIR="$dir" OSVER_PROCTEST_ROOT="$root" \
    strace -f --seccomp-bpf -qq -e trace=kill -e signal=none -o "$dir/kills" bash "$work/scan.sh" >"$dir/log" 2>&1 &
  script=$!
  while kill -0 "$script" 2>/dev/null && [ $(($(now_ms) - started)) -lt $(((cleanup_bound + margin) * 1000)) ]; do
    sleep 0.1
  done
  took=$(($(now_ms) - started))
  if kill -0 "$script" 2>/dev/null; then
    fault "$what: the script still ran after $((cleanup_bound + margin)) s: $(carrying "$tag" | tr '\n' ' ')"
    kill_carrying "$tag"
    return
  fi
  wait "$script" || problems+=("exit $?: $(tail -n 3 "$dir/log" | tr '\n' ' ')")
  sleeper=$(cat "$dir/started" 2>/dev/null)
  if [ -z "$sleeper" ] || [ ! -s "$dir/kills" ]; then
    fault "$what: cannot look: the script wrote down no child, or strace no trace: $(tail -n 3 "$dir/log" | tr '\n' ' ')"
    return
  fi
  [ ! -s "$dir/found-alone" ] ||
    problems+=("with nothing started, the scan found: $(tr '\n' ' ' <"$dir/found-alone")")
  line=$(cat "$dir/found" 2>/dev/null)
  [ "$line" = "$sleeper sleep" ] || problems+=("with one child started ($sleeper), the scan found: ${line//$'\n'/ }")
  [ "$(cat "$dir/left-status" 2>/dev/null)" = 0 ] ||
    problems+=("wait_until_none_left saw processes once the child had gone: $(cat "$dir/left" 2>/dev/null)")
  # Every TERM or KILL the run sent, by target: the child's end, and nothing else.
  signalled=$(grep -oE 'kill\(-?[0-9]+, SIG(TERM|KILL)' "$dir/kills" | grep -oE -- '-?[0-9]+' | sort -u | tr '\n' ' ')
  [ "$signalled" = "$sleeper " ] ||
    problems+=("the run signalled ${signalled:-nothing}instead of its one child $sleeper alone")
  line=$(carrying "$tag" | tr '\n' ' ')
  [ -z "$line" ] || { problems+=("left running: $line"); kill_carrying "$tag"; }
  if [ "${#problems[@]}" -eq 0 ]; then
    pass "$what: finds the one child and nothing of its own; the clean-up signals nothing else ($(seconds_of "$took") s)"
  else
    for line in "${problems[@]}"; do fault "$what: $line"; done
  fi
}
order+=(scan)
(scan_case) >"$work/scan.result" 2>&1 &
case_pids+=($!)

# --- The deadline ---
# A script under OSVER_TIME_LIMIT writes down what bounded gives while it works and while
# it cleans up; its child script writes down the OSVER_DEADLINE (and any OSVER_TIME_LIMIT)
# it got, and what bounded gives it in turn. Each figure comes with the second it was asked
# at, and the script writes down the second it sourced the library at: what bounded must
# give follows from those alone, however slow the machine.
cat >"$work/deadline.sh" <<'SCRIPT'
set -u
start=$EPOCHSECONDS
. "$OSVER_PROCTEST_ROOT/scripts/lib/common.sh"
say() { printf '%s %s %s\n' "$1" "$2" "${3:-}" >>"$OSVER_PROCTEST_DIR/out"; }
measure() { local at=$EPOCHSECONDS; say "$1" "$(bounded "$2")" "$at"; }
say start "$start"
own_clean_up() {
  measure clean-up 1000
  measure clean-up-zero 0
}
clean_up_on_exit own_clean_up
measure work 1000
measure work-own 10
measure work-zero 0
if deadline_passed; then say passed yes; else say passed no; fi
run_child bash "$OSVER_PROCTEST_CHILD"
SCRIPT
cat >"$work/deadline-child.sh" <<'SCRIPT'
set -u
printf 'child-got-deadline %s\nchild-got-limit %s\n' "${OSVER_DEADLINE:-none}" "${OSVER_TIME_LIMIT:-none}" \
  >>"$OSVER_PROCTEST_DIR/out"
. "$OSVER_PROCTEST_ROOT/scripts/lib/common.sh"
say() { printf '%s %s %s\n' "$1" "$2" "${3:-}" >>"$OSVER_PROCTEST_DIR/out"; }
measure() { local at=$EPOCHSECONDS; say "$1" "$(bounded "$2")" "$at"; }
own_clean_up() { measure child-clean-up 1000; }
clean_up_on_exit own_clean_up
measure child-work 1000
SCRIPT

clamp() { local x=$1; [ "$x" -le 1000 ] || x=1000; [ "$x" -ge 1 ] || x=1; printf '%s' "$x"; }
# The range bounded $1 may print when $2 s are left (none: no deadline), give or take the
# second the library was sourced in and the second it was asked in: "low|high".
bound_range() {
  local bound=$1 left=$2 low high
  if [ "$left" = none ]; then
    printf '%s|%s' "$(clamp "$bound")" "$(clamp "$bound")"
    return
  fi
  high=$((left + 1)) low=$((left - 1))
  [ "$high" -le "$bound" ] || high=$bound
  [ "$low" -le "$bound" ] || low=$bound
  printf '%s|%s' "$(clamp "$low")" "$(clamp "$high")"
}

# One deadline: $1 the OSVER_TIME_LIMIT, or none.
deadline_case() {
  local limit=$1 id=deadline-$1 dir tag started script status problems=() key why ends bound got at low high
  dir=$work/$id
  mkdir -p "$dir"
  tag=$(tag_of "$id")
  local limited=()
  [ "$limit" = none ] || limited=("OSVER_TIME_LIMIT=$limit")
  started=$(now_ms)
  env "${given[@]}" "${limited[@]}" "$tag" OSVER_PROCTEST_DIR="$dir" \
    OSVER_PROCTEST_ROOT="$root" OSVER_PROCTEST_CHILD="$work/deadline-child.sh" \
    bash "$work/deadline.sh" >"$dir/log" 2>&1 &
  script=$!
  # Nothing to end: its clean-up is over within the bound it has after a signal.
  while kill -0 "$script" 2>/dev/null && [ $(($(now_ms) - started)) -lt $(((cleanup_bound + margin) * 1000)) ]; do
    sleep 0.1
  done
  if kill -0 "$script" 2>/dev/null; then
    fault "deadline $limit: the script still ran after $((cleanup_bound + margin)) s"
    kill_carrying "$tag"
    return
  fi
  wait "$script"
  status=$?
  [ "$status" -eq 0 ] || problems+=("exit $status: $(tail -n 3 "$dir/log" | tr '\n' ' ')")

  # Seconds from the script's start: its deadline is the limit less what the test runner
  # needs; its working time ends the clean-up's share before; a child's, a share before that.
  local start end=none working=none child_working=none
  start=$(awk '$1 == "start" { print $2 }' "$dir/out" 2>/dev/null)
  if ! [[ $start =~ ^[0-9]+$ ]]; then
    fault "deadline $limit: cannot check: the script did not write down when it started: $(tail -n 3 "$dir/log" | tr '\n' ' ')"
    return
  fi
  if [ "$limit" != none ]; then
    end=$((limit - deadline_margin))
    working=$((end - share))
    child_working=$((working - share))
  fi
  # Each line: what is written down, why, when its time ends (s from the start), and the
  # bound asked for; or "deadline" for a deadline given, "word" for a word as it is.
  while IFS='|' read -r key why ends bound; do
    got=$(awk -v k="$key" '$1 == k { print $2 }' "$dir/out" 2>/dev/null)
    at=$(awk -v k="$key" '$1 == k { print $3 }' "$dir/out" 2>/dev/null)
    case $bound in
      word) low=$ends high=$ends ;;
      deadline)
        low=none high=none
        [ "$ends" = none ] || low=$((start + ends)) high=$((start + ends + 1))
        ;;
      *)
        left=none
        [ "$ends" = none ] || left=$((start + ends - ${at:-0}))
        IFS='|' read -r low high <<<"$(bound_range "$bound" "$left")"
        ;;
    esac
    if [ -z "$got" ]; then
      problems+=("$key: nothing written down ($why)")
    elif [ "$low" = "$high" ] && [ "$got" != "$low" ]; then
      problems+=("$key: $got, not $low ($why)")
    elif [ "$low" != "$high" ] && ! { [ "$got" -ge "$low" ] && [ "$got" -le "$high" ]; } 2>/dev/null; then
      problems+=("$key: $got, not within $low..$high ($why)")
    fi
  done <<EOF
work|bounded 1000 while working: cut to the time left less the clean-up's share|$working|1000
work-own|a bound smaller than the time left is kept|$working|10
work-zero|bounded never prints less than 1|$working|0
passed|deadline_passed once the working time is over|$(if [ "$working" = none ] || [ "$working" -gt 1 ]; then echo no; else echo yes; fi)|word
clean-up|bounded 1000 in the clean-up: the whole time left|$end|1000
clean-up-zero|bounded never prints less than 1, in the clean-up too|$end|0
child-got-deadline|a child's deadline leaves the script its clean-up's share|$working|deadline
child-got-limit|the limit is not passed on: a child would start its clock again|none|word
child-work|the child keeps a clean-up share of its own|$child_working|1000
child-clean-up|the child's clean-up ends before the script's share begins|$working|1000
EOF
  left=$(carrying "$tag" | tr '\n' ' ')
  [ -z "$left" ] || { problems+=("left running: ${left% }"); kill_carrying "$tag"; }
  if [ "${#problems[@]}" -eq 0 ]; then
    pass "deadline $limit: bounded and the child's deadline as the limit, the margin and the clean-up's share give"
  else
    for key in "${problems[@]}"; do fault "deadline $limit: $key"; done
  fi
}

# No deadline; one with time for a child's share too; one whose working time is over but
# whose clean-up has time left; one over before the script starts.
for limit in none $((deadline_margin + 2 * share + 100)) \
  $((deadline_margin + share / 2)) 1; do
  order+=("deadline-$limit")
  (deadline_case "$limit") >"$work/deadline-$limit.result" 2>&1 &
  case_pids+=($!)
done

# A child's id the clean-up still holds after the child was waited for may by then be
# another process's, of another test on a busy machine: the clean-up must not end it. The
# stranger stands in for that process, its id put where a waited-for child's id stays.
stale_case() {
  local tag stranger status
  tag=$(tag_of stale-id)
  env "$tag" sleep 600 &
  stranger=$!
  env "${given[@]}" bash -c '. "$0/scripts/lib/common.sh"
    clean_up_on_exit
    start_child true
    wait "$osver_started"
    osver_children+=("$1")' "$root" "$stranger"
  status=$?
  sleep 0.5
  if [ "$status" -eq 0 ] && kill -0 "$stranger" 2>/dev/null; then
    pass "a child's id held after the child was waited for: the process that has it now is left alone"
  else
    fault "a child's id held after the child was waited for: the clean-up ended the process that has it now (exit $status)"
  fi
  kill "$stranger" 2>/dev/null
  wait "$stranger" 2>/dev/null
}
order+=(stale-id)
(stale_case) >"$work/stale-id.result" 2>&1 &
case_pids+=($!)

wait "${case_pids[@]}"
case_pids=()
for id in "${order[@]}"; do
  cat "$work/$id.result"
  failures=$((failures + $(grep -c '^FAIL' "$work/$id.result")))
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
