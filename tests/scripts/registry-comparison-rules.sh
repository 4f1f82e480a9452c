#!/usr/bin/env bash
# The registry comparison's reading of a registry file after a run, on small fixtures: a
# key whose data stayed but whose time moved reads as written, wherever it is (the key
# under which Wine's network driver works included); a key that stayed reads as it was;
# the display driver's registration date is evened out and nothing else.
#   registry-comparison-rules.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
fixtures=$root/tests/scripts/fixtures/registry
compare=$root/tests/e2e/run-registry-compare.sh

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# name | file after the run (before is before.reg) | lines the reading must have, ';'-separated
# | lines it must not have
cases=(
  'a value rewritten with the same data|after-same-data.reg|[Software\\Microsoft\\Windows NT\\CurrentVersion] written;"ProductName"="Microsoft Windows 7"|'
  'nothing written|before.reg|[Software\\Microsoft\\Windows NT\\CurrentVersion];[System\\Adapter]|written'
  'the display driver registered again|after-driver-date.reg|[System\\Adapter] written;"DriverDate"=(when the display driver was registered);"DriverDateData"=(when the display driver was registered)|1-1-2026'
)
for row in "${cases[@]}"; do
  IFS='|' read -r name after wanted unwanted <<<"$row"
  if ! reading=$(bash "$compare" --normalised "$fixtures/before.reg" "$fixtures/$after" 2>&1) || [ -z "$reading" ]; then
    fault "$name: no reading: $reading"
    continue
  fi
  said=()
  IFS=';' read -ra lines <<<"$wanted"
  for line in "${lines[@]}"; do
    grep -qxF -- "$line" <<<"$reading" || said+=("no line '$line'")
  done
  if [ -n "$unwanted" ] && grep -qF -- "$unwanted" <<<"$reading"; then said+=("a line with '$unwanted'"); fi
  if [ "${#said[@]}" -eq 0 ]; then
    pass "$name"
  else
    fault "$name: $(printf '%s; ' "${said[@]}")it read:"
    sed 's/^/    /' <<<"$reading"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
