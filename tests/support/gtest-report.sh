# What a GoogleTest run must show in its XML report before its exit code 0 counts.
# Source it; it needs common.sh's problem().

# Checks report $1 of a run given arguments $2...: each pattern of its --gtest_filter (or
# "*" without one) must have run a test to the end. GoogleTest passes a filter that matches
# nothing, so a renamed suite would otherwise pass on nothing checked. Reports each pattern
# that ran none; fails when one did not.
gtest_report_covers() {
  local report=$1 ran filter='*' argument pattern test patterns covered=0
  shift
  ran=$(sed -n 's/.*<testcase name="\([^"]*\)".* status="run" result="completed".* classname="\([^"]*\)".*/\2.\1/p' "$report")
  for argument in "$@"; do
    [[ $argument != --gtest_filter=* ]] || filter=${argument#--gtest_filter=}
  done
  IFS=: read -ra patterns <<<"${filter%%-*}"
  for pattern in "${patterns[@]:-*}"; do
    while read -r test; do
      # shellcheck disable=SC2053 # the pattern is GoogleTest's glob
      [[ -n $test && $test == $pattern ]] && continue 2
    done <<<"$ran"
    problem "$(basename "${program:-the program}") ran no test of $pattern: the filter matches none, so nothing was checked"
    covered=1
  done
  return "$covered"
}
