#!/usr/bin/env bash
# Checks the built program: PE32+ for AMD64, GUI subsystem 5.2, system DLL imports only,
# narrow Windows calls only, the manifest as its only resource, and the exploit mitigations.
#   check-exe.sh EXE [OBJECT_OR_ARCHIVE...]
# The optional files are the program's own code before linking: each archive must carry
# the stack protector, and none may call a wide Windows function outside the COM boundary,
# which the import table alone cannot tell apart from what the C runtime brings along.
set -u
here=$(cd "$(dirname "$0")" && pwd)
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
NM=${NM:-x86_64-w64-mingw32-nm}
PYTHON=${PYTHON:-python3}

[ $# -ge 1 ] && [ -f "$1" ] || { echo "usage: check-exe.sh EXE [OBJECT_OR_ARCHIVE...]" >&2; exit 2; }
exe=$1
shift

failures=0
pass() { printf 'ok   %s\n' "$*"; }
fault() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }
# check NAME DETAIL-ON-FAILURE COMMAND...
check() {
  local name=$1 detail=$2
  shift 2
  if "$@"; then pass "$name"; else fault "$name: $detail"; fi
}

headers=$("$OBJDUMP" -p "$exe") || { echo "FAIL $OBJDUMP cannot read $exe"; exit 1; }
header() { sed -n "s/^$1[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p" <<<"$headers" | head -n 1; }

# --- format and subsystem
has_line() { grep -Eq "$1" <<<"$headers"; }
check "PE32+ image" "magic $(header Magic)" has_line '^Magic[[:space:]]+020b'
check "AMD64 machine" "$("$OBJDUMP" -f "$exe" | grep -o 'file format .*')" \
  bash -c '"$0" -f "$1" | grep -q "file format pei-x86-64"' "$OBJDUMP" "$exe"
check "GUI subsystem" "Subsystem $(header Subsystem)" has_line '^Subsystem[[:space:]]+00000002'
subsystem_version="$(header MajorSubsystemVersion).$(header MinorSubsystemVersion)"
check "subsystem version 5.2" "found $subsystem_version" test "$subsystem_version" = "5.2"

# --- exploit mitigations
hex() { local value=${1#0x}; echo $((16#${value:-0})); }
dll_flags=$(hex "$(header DllCharacteristics)")
file_flags=$(hex "$(header Characteristics)")
has_flag() { (( dll_flags & $1 )); }
check "DYNAMIC_BASE" "DllCharacteristics $(header DllCharacteristics)" has_flag 0x0040
check "HIGH_ENTROPY_VA" "DllCharacteristics $(header DllCharacteristics)" has_flag 0x0020
check "NX_COMPAT" "DllCharacteristics $(header DllCharacteristics)" has_flag 0x0100
# ASLR can only move an image that still has its relocations.
relocations=$(sed -n 's/^Entry 5 [0-9a-f]* \([0-9a-f]*\) Base Relocation.*/\1/p' <<<"$headers")
check "relocations kept for ASLR" "Characteristics $(header Characteristics), relocation size ${relocations:-none}" \
  test $((file_flags & 0x0001)) -eq 0 -a "$(hex "$relocations")" -gt 0

sections=$("$PYTHON" "$here/pe_read.py" sections "$exe") || { echo "FAIL cannot read the section table"; exit 1; }
writable_code=$(while read -r name flags; do
  (( (flags & 0x20000000) && (flags & 0x80000000) )) && printf '%s ' "$name"
done <<<"$sections")
check "no section both writable and executable" "$writable_code" test -z "$writable_code"

# libssp's handler is linked in only when protected code calls it; its message survives stripping.
check "stack protector handler linked in" "no '*** stack smashing detected ***' in the image" \
  grep -aqF '*** stack smashing detected ***' "$exe"
# A stripped image has no symbol table; the handler and archive checks stand for it then.
defined=$("$NM" "$exe" 2>/dev/null | awk '$2 ~ /^[TtBbDd]$/ {print $3}')
if [ -n "$defined" ]; then
  check "stack protector symbols" "no __stack_chk_fail/__stack_chk_guard defined" \
    bash -c 'grep -qx __stack_chk_fail <<<"$0" && grep -qx __stack_chk_guard <<<"$0"' "$defined"
fi
for code in "$@"; do
  case $code in
    *.a)
      check "stack protector in $(basename "$code")" "no member references __stack_chk_fail" \
        bash -c '"$0" -u "$1" 2>/dev/null | grep -qw __stack_chk_fail' "$NM" "$code" ;;
  esac
done

# --- imports
imports=$(awk '
  /^The / { dll = "" }
  /^[[:space:]]*DLL Name:/ { dll = toupper($3); sub(/\.DLL$/, "", dll); print dll; next }
  dll != "" && /^\t[0-9a-f]+\t/ { n = split($0, f, /[[:space:]]+/); print dll "!" f[n] }
' <<<"$headers")
dlls=$(grep -v '!' <<<"$imports" | sort -u)
functions=$(grep '!' <<<"$imports" | sort -u)

system_dlls=" KERNEL32 USER32 GDI32 COMCTL32 ADVAPI32 OLE32 OLEAUT32 MSVCRT "
foreign=$(for dll in $dlls; do [[ $system_dlls == *" $dll "* ]] || printf '%s ' "$dll"; done)
runtime=$(grep -Eio 'libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1|libssp-0' <<<"$dlls" | tr '\n' ' ')
check "imports only system DLLs" "imports ${foreign}${runtime:+(a runtime DLL: link statically)}" test -z "$foreign"
check "imports from KERNEL32 and USER32" "found: $(echo $dlls)" \
  bash -c 'grep -qx KERNEL32 <<<"$0" && grep -qx USER32 <<<"$0"' "$dlls"

# Wide forms: the Win32 "...W" names, the wide-text converters, the BSTR calls and the
# C runtime's wide-string functions.
is_wide() {
  local name=${1#*!}
  [[ $name =~ [a-z0-9]W$ || $name == *WideChar* || $name =~ ^Sys.*String ||
     $name =~ (^|_)(wcs|wmem)|wchar|^_?w(printf|scanf)|^_w(fopen|open|getenv|stat|system|spawn|exec) ]]
}
# The COM boundary: WMI takes BSTRs, which the caption query makes from narrow text.
com_boundary=" OLEAUT32!SysAllocString OLEAUT32!SysFreeString KERNEL32!MultiByteToWideChar "
# Brought in by the statically linked mingw-w64 runtime, never by the program's own code
# (the object check below holds that):
#   KERNEL32!GetModuleHandleW, KERNEL32!LoadLibraryW: libmsvcrt's rand_s shim, which looks
#     up msvcrt's rand_s or advapi32's RtlGenRandom; pulled in by libstdc++'s
#     std::random_device, which its string and exception objects drag along.
#   KERNEL32!WideCharToMultiByte, MSVCRT!wcslen: wcrtomb and "%ls" in mingw's printf,
#     which libstdc++'s terminate handler reaches through its demangler.
runtime_wide=" KERNEL32!GetModuleHandleW KERNEL32!LoadLibraryW KERNEL32!WideCharToMultiByte MSVCRT!wcslen "
wide_imports=$(for function in $functions; do
  is_wide "$function" && [[ $com_boundary$runtime_wide != *" $function "* ]] && printf '%s ' "$function"
done)
check "imports only narrow forms outside the COM boundary" "wide imports: $wide_imports" test -z "$wide_imports"
ordinals=$(awk '/^The / {dll = ""} /^[[:space:]]*DLL Name:/ {dll = $3}
  dll != "" && /^\t[0-9a-f]+\t/ && /<none>/ {print dll}' <<<"$headers" | sort -u)
check "imports by name only" "ordinal imports from: $(echo $ordinals)" test -z "$ordinals"

for code in "$@"; do
  own_wide=$("$NM" -u "$code" 2>/dev/null | awk '{print $NF}' | sed 's/^__imp_//' | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' |
    grep -v '^_Z' | sort -u | while read -r name; do
      is_wide "$name" && [[ $com_boundary != *"!$name "* ]] && printf '%s ' "$name"
    done)
  check "own code in $(basename "$code") calls only narrow forms outside the COM boundary" "calls $own_wide" \
    test -z "$own_wide"
done

# --- resources: the manifest and nothing else (no icon, no version resource)
resources=$("$PYTHON" "$here/pe_read.py" resources "$exe") || { echo "FAIL cannot read the resources"; exit 1; }
kinds=$(awk '{print $1}' <<<"$resources")
check "no icon resource" "$(grep -E '^(3|14) ' <<<"$resources" | tr '\n' ';')" bash -c '! grep -Eqx "3|14" <<<"$0"' "$kinds"
check "no version resource" "$(grep -E '^16 ' <<<"$resources" | tr '\n' ';')" bash -c '! grep -qx 16 <<<"$0"' "$kinds"
check "manifest as type 24, id 1, language 1033, alone" "resources: $(tr '\n' ';' <<<"$resources")" \
  bash -c '[ "$(wc -l <<<"$0")" -eq 1 ] && grep -Eq "^24 1 1033 [1-9][0-9]*$" <<<"$0"' "$resources"
manifest=$(mktemp)
trap 'rm -f "$manifest"' EXIT
if ! "$PYTHON" "$here/pe_read.py" resource "$exe" 24 1 1033 >"$manifest" 2>/dev/null; then
  fault "manifest fields: no manifest resource 24/1/1033 to read"
elif manifest_faults=$("$PYTHON" "$here/check_manifest.py" <"$manifest"); then
  pass "manifest fields"
else
  fault "manifest fields:"
  sed 's/^/       /' <<<"$manifest_faults"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed for $exe"
  exit 1
fi
echo "all checks passed for $exe"
