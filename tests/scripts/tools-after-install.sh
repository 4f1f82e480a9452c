#!/usr/bin/env bash
# The scripts' library on a new machine: Wine is not there when common.sh is sourced and
# appears only once the install step has run. Its Wine steps must find it then.
# Nothing is installed: apt-get, dpkg-query, wine and wineserver are stubs on a PATH of
# their own, which holds only the few system tools the library needs.
#   tools-after-install.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
library=$here/../../scripts/lib/common.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
calls=$work/calls
mkdir -p "$bin" "$work/build"

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

for tool in bash env id grep mkdir rm cp touch flock tail cat dirname chmod tr timeout; do
  real=$(command -v "$tool") || { echo "FAIL no $tool on this machine"; exit 1; }
  ln -s "$real" "$bin/$tool"
done
# Nothing counts as installed; the install puts the Wine stubs on the PATH, as apt would.
cat >"$bin/dpkg-query" <<'STUB'
#!/bin/bash
exit 1
STUB
cat >"$bin/apt-get" <<STUB
#!/bin/bash
echo "apt-get \$*" >>"$calls"
[ "\$1" = install ] || exit 0
for tool in wine wineserver; do
  printf '#!/bin/bash\necho "%s WINEPREFIX=\$WINEPREFIX \$*" >>"%s"\n' "\$tool" "$calls" >"$bin/\$tool"
  chmod +x "$bin/\$tool"
done
# Like the real one, wineboot makes the prefix with its registry files.
echo '[ "\$1" != wineboot ] || { mkdir -p "\$WINEPREFIX/drive_c/windows/Fonts" && touch "\$WINEPREFIX/system.reg" "\$WINEPREFIX/user.reg"; }' >>"$bin/wine"
STUB
# A non-root run would ask sudo; here it only passes the command on.
printf '#!/bin/bash\nexec "$@"\n' >"$bin/sudo"
chmod +x "$bin/dpkg-query" "$bin/apt-get" "$bin/sudo"

export PATH=$bin
unset OSVER_WINE OSVER_WINESERVER
export OSVER_BUILD=$work/build OSVER_WINE_PREFIXES=$work/build/wine
: >"$calls"

# shellcheck source=../../scripts/lib/common.sh
. "$library"

if command -v wine >/dev/null || command -v wineserver >/dev/null; then
  echo "FAIL the test's PATH already has Wine: $PATH"
  exit 1
fi
message=$( (require_wine) 2>&1 ) && status=0 || status=$?
if [ "$status" -ne 0 ] && grep -q 'wine is not installed' <<<"$message"; then
  pass "before the install: a clear error ($message)"
else
  fault "before the install: status $status, message '$message', expected a failure naming wine"
fi

(ensure_packages) >"$work/install.log" 2>&1 || { cat "$work/install.log"; fault "the stubbed install failed"; }
if grep -q '^apt-get install .* wine ' "$calls" && [ -x "$bin/wine" ]; then
  pass "the install step put wine on the PATH"
else
  fault "the stubbed install did not run: $(cat "$calls")"
fi

: >"$calls"
base=$OSVER_WINE_PREFIXES/base
if (wine_base_prefix) >"$work/base.out" 2>&1 && [ -f "$base/.osver-ready" ]; then
  pass "the base prefix is made after the install"
else
  fault "the base prefix failed after the install: $(cat "$work/base.out")"
fi
for expected in "wine WINEPREFIX=$base wineboot -i" "wineserver WINEPREFIX=$base -w"; do
  if grep -qxF "$expected" "$calls"; then
    pass "ran: $expected"
  else
    fault "did not run '$expected'; calls: $(tr '\n' ';' <"$calls")"
  fi
done

: >"$calls"
prefix=$( (wine_prefix_for win7) 2>"$work/prefix.err") || fault "wine_prefix_for win7 failed: $(cat "$work/prefix.err")"
if [ "$prefix" = "$OSVER_WINE_PREFIXES/win7" ] &&
   grep -qF "wine WINEPREFIX=$prefix reg add HKCU\\Software\\Wine /v Version /d win7 /f" "$calls" &&
   grep -qxF "wineserver WINEPREFIX=$prefix -w" "$calls"; then
  pass "the win7 prefix is made with the installed wine"
else
  fault "the win7 prefix ('$prefix'): calls: $(tr '\n' ';' <"$calls")"
fi

# The scripts call require_wine after their install step and then use the two paths.
if (require_wine && [ "$OSVER_WINE" = "$bin/wine" ] && [ "$OSVER_WINESERVER" = "$bin/wineserver" ]); then
  pass "require_wine finds the installed wine and wineserver"
else
  fault "require_wine after the install: wine '${OSVER_WINE:-}', wineserver '${OSVER_WINESERVER:-}'"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
