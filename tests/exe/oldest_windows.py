"""Which of a program's imports the oldest Windows it names does not export.

Wine exports every function under every personality, so running the program proves
nothing here. The offline source is the SDK headers' own version guards: every import is
looked up in one C translation unit compiled for the oldest Windows (_WIN32_WINNT), and
what the headers do not declare there is looked up again for the newest Windows they know.
Declared only then: the function came later, and the loader of the oldest Windows refuses
the program. Declared by no header at all: a runtime entry point, which must be on the
reviewed list below.

The C runtime's functions are guarded by the msvcrt.dll version the headers target
(__MSVCRT_VERSION__), not by Windows; that is the headers' own notion of the system
msvcrt.dll. The headers guard most, not all, of what later Windows added, so this is a
floor, not a proof.
"""
import os
import re
import subprocess
import tempfile

HEADERS = ("windows.h", "commctrl.h", "excpt.h", "errno.h", "io.h", "locale.h", "process.h", "setjmp.h",
           "signal.h", "stdio.h", "stdlib.h", "string.h", "wchar.h")
NEWEST_WINDOWS = "0x0A00"

# Entry points no header declares, each exported by the system msvcrt.dll of every 64-bit
# Windows. Reviewed one by one; a new one fails the check until it is added here.
REVIEWED = {
    "MSVCRT!__getmainargs": "mingw-w64's start-up code (crtexe) reads argc, argv and the environment with it",
    "MSVCRT!__initenv": "crtexe hands the environment it got from __getmainargs to the runtime through it",
    "MSVCRT!__set_app_type": "crtexe tells the runtime it is a GUI or console program",
    "MSVCRT!__setusermatherr": "crtexe installs the runtime's math-error hook with it",
    "MSVCRT!_amsg_exit": "crtexe's exit on a failed start-up (runtime error message)",
    "MSVCRT!_commode": "crtexe sets the default commit mode of streams through it (data)",
    "MSVCRT!_initterm": "crtexe runs the C and C++ initializer tables with it",
}

UNDECLARED = re.compile(r":(\d+):\d+: error: .*undeclared")


def undeclared(names, compiler, windows_version):
    """The names (a list) the headers do not declare for `windows_version`; None when the
    compiler cannot run or fails for another reason."""
    lines = [f"#include <{header}>" for header in HEADERS]
    first = len(lines) + 1
    lines += [f"void osver_probe_{index}(void) {{ (void)&{name}; }}" for index, name in enumerate(names)]
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "imports.c")
        with open(source, "w", encoding="ascii") as out:
            out.write("\n".join(lines) + "\n")
        try:
            result = subprocess.run([compiler, "-fsyntax-only", "-fmax-errors=0", "-w", "-x", "c",
                                     f"-D_WIN32_WINNT={windows_version}", f"-DWINVER={windows_version}", source],
                                    capture_output=True, text=True, check=False)
        except OSError:
            return None
    missing = {names[int(match.group(1)) - first] for match in UNDECLARED.finditer(result.stderr)
               if 0 <= int(match.group(1)) - first < len(names)}
    errors = [line for line in result.stderr.splitlines() if ": error: " in line]
    if result.returncode != 0 and len(errors) != len(missing):
        return None  # an error the lookup does not understand: say so rather than guess
    return missing


def imports_missing_on(imports, compiler, oldest):
    """(missing, problem): `missing` lists "DLL!name: why" for each import of `imports`
    ("DLL!name" strings) the oldest Windows lacks; `problem` is text when the lookup failed."""
    names = sorted({entry.split("!", 1)[1] for entry in imports})
    at_oldest = undeclared(names, compiler, oldest)
    if at_oldest is None:
        return [], f"{compiler} could not look the imports up in the SDK headers"
    at_newest = undeclared(sorted(at_oldest), compiler, NEWEST_WINDOWS) if at_oldest else set()
    if at_newest is None:
        return [], f"{compiler} could not look the imports up in the SDK headers"
    missing = []
    for entry in sorted(imports):
        name = entry.split("!", 1)[1]
        if name not in at_oldest:
            continue
        if name not in at_newest:
            missing.append(f"{entry}: the headers declare it only for a Windows later than {oldest}")
        elif entry not in REVIEWED:
            missing.append(f"{entry}: no header declares it and it is not on the reviewed list")
    return missing, None
