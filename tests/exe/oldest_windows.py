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
floor, not a proof. Each lookup carries controls with known answers, so that a compiler
that cannot see those guards fails the check instead of passing it.

The compiler runs within its bound, cut to the caller's deadline (the harness's session): one
that does not end by then gives no answer, and says so.
"""
import os
import re
import tempfile

from harness import processes, records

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

# Every lookup carries its own controls: a function Windows Vista (0x0600) added must come out
# undeclared for the oldest Windows and declared for the newest, and one every Windows NT has
# declared for the oldest. A compiler that finds no SDK headers, fails for another reason or
# answers nothing at all cannot pass them.
LATER_CONTROL = "GetTickCount64"
PRESENT_CONTROL = "GetVersionExA"
LATER_CONTROL_WINDOWS = 0x0600

# One syntax check of the SDK's headers takes a second or two; the bound is for a busy machine.
COMPILE_BOUND = 300

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
UNDECLARED = re.compile(r":(\d+):\d+: error: '([A-Za-z_][A-Za-z0-9_]*)' undeclared")
ERROR = re.compile(r"\berror\b", re.IGNORECASE)


def undeclared(names, compiler, windows_version):
    """(names, problem): the names (a list of C identifiers) the headers do not declare for
    `windows_version`, or None and text that says why the compiler gave no answer."""
    lines = [f"#include <{header}>" for header in HEADERS]
    first = len(lines) + 1
    lines += [f"void osver_probe_{index}(void) {{ (void)&{name}; }}" for index, name in enumerate(names)]
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "imports.c")
        with open(source, "w", encoding="ascii") as out:
            out.write("\n".join(lines) + "\n")
        bound = processes.deadline.bounded(COMPILE_BOUND)
        try:
            # The messages are parsed: the C locale keeps them English with plain quotes. Its
            # standard output is empty (-fsyntax-only): what it says is on stderr.
            result = processes.run([compiler, "-fsyntax-only", "-fmax-errors=0", "-w", "-x", "c",
                                    f"-D_WIN32_WINNT={windows_version}", f"-DWINVER={windows_version}", source],
                                   bound, capture=True, env={"LC_ALL": "C"})
        except OSError as problem:
            return None, f"cannot run {compiler}: {problem}"
    if result.timed_out:
        said = f"{compiler} still ran after {bound:.0f} s for {windows_version}; it was ended"
        records.record("timeout", said)
        return None, said
    stderr = result.output
    missing = set()
    for line in stderr.splitlines():
        match = UNDECLARED.search(line)
        index = int(match.group(1)) - first if match and line.startswith(source) else -1
        if 0 <= index < len(names) and names[index] == match.group(2):
            missing.add(names[index])
        elif ERROR.search(line):
            return None, f"{compiler} failed for {windows_version} on something other than an undeclared name: {line}"
    if result.status < 0:
        return None, f"{compiler} was ended by signal {-result.status} for {windows_version}"
    if bool(missing) != (result.status != 0):
        said = " | ".join(stderr.splitlines()[:3]) or "nothing"
        return None, (f"{compiler} exited with code {result.status} for {windows_version} having reported "
                      f"{len(missing)} undeclared name(s); it said: {said}")
    return missing, None


def imports_missing_on(imports, compiler, oldest):
    """(missing, problem): `missing` lists "DLL!name: why" for each import of `imports`
    ("DLL!name" strings) the oldest Windows lacks; `problem` is text when the lookup failed,
    a control included."""
    if int(oldest, 0) >= LATER_CONTROL_WINDOWS:
        return [], f"the controls are for a Windows older than {LATER_CONTROL_WINDOWS:#06x}, not {oldest}"
    names = sorted({entry.split("!", 1)[1] for entry in imports} | {LATER_CONTROL, PRESENT_CONTROL})
    odd = [name for name in names if not IDENTIFIER.fullmatch(name)]
    if odd:
        return [], f"imports that are no C identifier cannot be looked up: {' '.join(odd)}"
    at_oldest, problem = undeclared(names, compiler, oldest)
    if problem:
        return [], problem
    if LATER_CONTROL not in at_oldest:
        return [], (f"control failed: {LATER_CONTROL}, which came with Windows {LATER_CONTROL_WINDOWS:#06x}, "
                    f"is declared for {oldest}, so the headers' version guards are not seen")
    if PRESENT_CONTROL in at_oldest:
        return [], (f"control failed: {PRESENT_CONTROL}, which every Windows NT has, is undeclared for {oldest}, "
                    f"so these are not the SDK headers")
    at_newest, problem = undeclared(sorted(at_oldest), compiler, NEWEST_WINDOWS)
    if problem:
        return [], problem
    if LATER_CONTROL in at_newest:
        return [], (f"control failed: {LATER_CONTROL} is undeclared for the newest Windows {NEWEST_WINDOWS}, "
                    f"so a later function cannot be told from a runtime entry point")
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
