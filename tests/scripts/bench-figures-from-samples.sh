#!/usr/bin/env bash
# The figures scripts/bench prints: median, minimum and maximum of each program's times and
# the median of the per-pair ratios, in milliseconds, and whether the ratio meets its goal.
# `scripts/bench --row` makes the row a run makes from its samples, with no Wine and no
# build, so the committed samples can show what once came out wrong: times of differing
# numbers of digits, an even count whose median has a fraction and seven digits, and a
# locale with a decimal comma. Samples that are no times must stop it.
#   bench-figures-from-samples.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"
fixtures=$here/fixtures/bench

clean_up_on_exit
temporary_folder
work=$osver_made

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# case; personality; samples; the row. The expected figures are worked out by hand from
# the samples: digits.samples sorted is 105000 200000 1000000 (by text it would be 1000000
# 105000 200000) against 90000 100000 100000, ratios 1.05 2 11.1; about-a-second.samples
# has the middle pair 1000054 1000055 (median 1000054.5 µs, 1000.1 ms), references 979000 to
# 981000 (middle 980000 980100) and ratios 1.019423 to 1.021543 (middle 1.020360 1.020429).
cases=(
  "times of five to seven digits;win2003;digits.samples;| win2003 (5.2) | 200.0 (105.0–1000.0) | 100.0 (90.0–100.0) | 2.000 | ≤ 1.5: missed |"
  "an even count of times of about a second;win7;about-a-second.samples;| win7 (6.1) | 1000.1 (1000.0–1000.1) | 980.0 (979.0–981.0) | 1.020 | ≤ 1.05: met |"
)

# Prints the row for personality $1 and samples $2, with the environment given after them.
bench_row() {
  local personality=$1 samples=$2
  shift 2
  env "$@" bash "$root/scripts/bench" --row "$personality" "$samples" 2>&1
}

check_row() {
  local name=$1 personality=$2 samples=$3 want=$4
  shift 4
  local got status
  [ -s "$samples" ] || { fault "$name: fixture $samples is missing or empty"; return; }
  got=$(bench_row "$personality" "$samples" "$@")
  status=$?
  if [ "$status" -eq 0 ] && [ "$got" = "$want" ]; then
    pass "$name: $got"
  else
    fault "$name: exit $status, '$got', not '$want'"
  fi
}

for entry in "${cases[@]}"; do
  IFS=';' read -r name personality samples want <<<"$entry"
  check_row "$name" "$personality" "$fixtures/$samples" "$want" LC_ALL=C
done

# The same rows in a locale whose decimal point is a comma, made here from the system's
# locale sources; a locale that does not take, or keeps the point, could not show a fault.
locales=$work/locales
mkdir -p "$locales"
if ! made=$(localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" 2>&1); then
  fault "cannot make the locale de_DE.UTF-8 with localedef (package locales): $made"
elif [ "$(LOCPATH=$locales LC_ALL=de_DE.UTF-8 locale decimal_point 2>&1)" != "," ]; then
  fault "the locale made in $locales does not take or has no decimal comma: $(LOCPATH=$locales LC_ALL=de_DE.UTF-8 locale decimal_point 2>&1)"
else
  for entry in "${cases[@]}"; do
    IFS=';' read -r name personality samples want <<<"$entry"
    check_row "$name, in a locale with a decimal comma" "$personality" "$fixtures/$samples" "$want" \
      LOCPATH="$locales" LC_ALL=de_DE.UTF-8
  done
fi

# case; samples; what the error names
refusals=(
  "no samples;empty.samples;no samples in $fixtures/empty.samples"
  "lines that are not two times;not-two-times.samples;$fixtures/not-two-times.samples: lines that are not two times in microseconds: 2:105000	100000;3:105000 0;"
)
for entry in "${refusals[@]}"; do
  IFS=';' read -r name samples want <<<"$entry"
  [ -f "$fixtures/$samples" ] || { fault "$name: fixture $fixtures/$samples is missing"; continue; }
  got=$(bench_row win7 "$fixtures/$samples" LC_ALL=C)
  status=$?
  if [ "$status" -ne 0 ] && [ "$got" = "error: $want" ]; then
    pass "$name: refused, naming them"
  else
    fault "$name: exit $status, '$got', not 'error: $want'"
  fi
done

got=$(bench_row win95 "$fixtures/digits.samples" LC_ALL=C)
status=$?
if [ "$status" -ne 0 ] && [[ $got == *"usage: scripts/bench --row PERSONALITY SAMPLES"* ]]; then
  pass "a personality the bench does not measure is refused with the usage"
else
  fault "--row win95: exit $status, '$got'"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
