#!/usr/bin/env python3
"""The import check of check_exe.py can fail: a program that imports a Windows Vista
function is flagged, one that imports only NT 5.2 functions passes, and a compiler that
cannot look the imports up (fails, answers nothing, has no SDK headers) fails the check
with its cause.

  test_import_check.py CHECK_EXE NT52_PROGRAM VISTA_PROGRAM

$CC is the cross compiler whose SDK headers the check reads; the host's gcc stands for a
compiler without them.
"""
import os
import shutil
import subprocess
import sys

OLDEST = "0x0502"
VERDICT = f"imports only functions Windows {OLDEST} exports"


def verdict(check_exe, program, compiler):
    """The import check's line and its continuation lines, or None when it printed none."""
    result = subprocess.run([sys.executable, check_exe, "--oldest-windows", OLDEST, program],
                            capture_output=True, text=True, check=False, env=dict(os.environ, CC=compiler))
    lines = result.stdout.splitlines()
    for index, line in enumerate(lines):
        if line[5:].startswith(VERDICT):
            following = [more.strip() for more in lines[index + 1:] if more.startswith("       ")]
            return " ".join([line, *following])
    return None


def main(argv):
    if len(argv) != 4 or not all(os.path.isfile(path) for path in argv[1:]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    check_exe, nt52, vista = argv[1:]
    cross = os.environ.get("CC", "")
    host_gcc = shutil.which("gcc") or "no host gcc"
    cases = (
        ("a program of NT 5.2 calls, the SDK headers", nt52, cross, "ok", f"ok   {VERDICT}"),
        ("a program with a Vista call, the SDK headers", vista, cross, "FAIL",
         "KERNEL32!GetTickCount64: the headers declare it only for a Windows later than 0x0502"),
        ("a compiler that fails", nt52, shutil.which("false") or "/bin/false", "FAIL",
         "exited with code 1 for 0x0502 having reported 0 undeclared name(s)"),
        ("a compiler that answers nothing", vista, shutil.which("true") or "/bin/true", "FAIL",
         "control failed: GetTickCount64, which came with Windows 0x0600, is declared for 0x0502"),
        ("the host's gcc, no SDK headers", vista, host_gcc, "FAIL",
         "fatal error: windows.h: No such file or directory"),
    )
    failed = 0
    for name, program, compiler, expected, cause in cases:
        line = verdict(check_exe, program, compiler)
        holds = line is not None and line.startswith(expected) and cause in line
        print(f"{'ok  ' if holds else 'FAIL'} {name} ({os.path.basename(compiler)}): {line or 'no verdict printed'}")
        if not holds:
            print(f"     expected {expected} with: {cause}")
            failed += 1
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
