# Cases that a check runs side by side in the background and judges once they have ended:
# each one's exit, the lines its output must have, its time against its limit, and that
# nothing of its Wine prefix is left. Source it after common.sh; cases_folder must name a
# folder of the check's own.

declare -A case_pid=() case_started=()

# Starts case $1: "$2..." as a child of the clean-up, its output in the case's log.
start_case() {
  local index=$1
  shift
  case_started[$index]=$EPOCHSECONDS
  start_child timed_case "$index" "$@" >"$cases_folder/$index.log" 2>&1
  case_pid[$index]=$osver_started
}
timed_case() {
  local index=$1 status
  shift
  "$@"
  status=$?
  printf '%s\n' "$EPOCHSECONDS" >"$cases_folder/$index.ended"
  return "$status"
}

# Waits for case $1 and judges it, named $2: its exit ($3: 0, or "fail" for any other), the
# lines its log must have ($4, ';'-separated), its time limit ($5 s) and its prefix ($6),
# of which nothing may be left. Fails, with the log shown, when anything is amiss.
judge_case() {
  local index=$1 name=$2 expected=$3 lines=$4 limit=$5 prefix=$6 status took line left said=() wanted=()
  local log=$cases_folder/$index.log
  wait "${case_pid[$index]}"
  status=$?
  took=$(($(cat "$cases_folder/$index.ended" 2>/dev/null || echo "$EPOCHSECONDS") - case_started[$index]))
  if [ "$expected" = 0 ]; then
    [ "$status" -eq 0 ] || said+=("exit code $status, expected 0")
  else
    [ "$status" -ne 0 ] || said+=("exit code 0, expected a failure")
  fi
  IFS=';' read -ra wanted <<<"$lines"
  for line in "${wanted[@]}"; do
    grep -qF -- "$line" "$log" || said+=("no line with '$line'")
  done
  [ "$took" -le "$limit" ] || said+=("it took $took s; its time limit was $limit s")
  left=$(processes_with "WINEPREFIX=$prefix")
  [ -z "$left" ] || said+=("left running: $(tr '\n' ' ' <<<"$left")")
  if [ "${#said[@]}" -eq 0 ]; then
    step "ok: $name: exit code $status in $took s, nothing of its prefix left"
    return 0
  fi
  problem "$name: $(printf '%s; ' "${said[@]}")its output:"
  sed 's/^/  | /' "$log"
  return 1
}
