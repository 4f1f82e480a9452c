#!/usr/bin/env python3
"""A compiler for the import lookup's own test: it runs the real compiler and rewrites its
answer in one way, so that the lookup's reading of compiler output meets answers it must
refuse.

  fake_compiler.py MODE REAL_COMPILER ARGUMENT...

MODE is one of MODES. The last argument is the lookup's source, one probe a line. A mode
that finds nothing to rewrite says so on stderr and fails, which the lookup reports.
"""
import os
import re
import signal
import subprocess
import sys

PROBE = re.compile(r"\(void\)&([A-Za-z_][A-Za-z0-9_]*);")
NEWEST = "-D_WIN32_WINNT=0x0A00"


def probe_lines(source):
    """{name: line number} of the probes in the lookup's source."""
    with open(source, encoding="ascii") as text:
        return {match.group(1): number for number, line in enumerate(text, 1) if (match := PROBE.search(line))}


def undeclared(where, line, name):
    return f"{where}:{line}:5: error: '{name}' undeclared (first use in this function)"


def rewrite(mode, arguments, stderr, returncode):
    """(stderr, returncode) as `mode` makes them; None when there is nothing to rewrite."""
    source = arguments[-1]
    lines = probe_lines(source)
    if mode == "as-is":
        return stderr, returncode
    if mode == "exit-zero":
        return (stderr, 0) if returncode else None
    if mode == "present-undeclared":
        # The control every Windows NT declares, reported missing.
        return (stderr + undeclared(source, lines["GetVersionExA"], "GetVersionExA") + "\n", 1) \
            if "GetVersionExA" in lines else None
    if mode == "later-declared":
        # The later control's error dropped, as headers without version guards would answer.
        kept = [line for line in stderr.splitlines() if "'GetTickCount64'" not in line]
        return ("".join(f"{line}\n" for line in kept), returncode) if len(kept) < len(stderr.splitlines()) else None
    if mode == "later-undeclared-newest":
        if NEWEST not in arguments or "GetTickCount64" not in lines:
            return stderr, returncode
        return stderr + undeclared(source, lines["GetTickCount64"], "GetTickCount64") + "\n", 1
    if mode == "error-outside-probes":
        # An undeclared name on a line of the source that is no probe (an include).
        return stderr + undeclared(source, 1, "GetTickCount64") + "\n", 1
    if mode == "error-in-header":
        # An undeclared name in a header, on the line number of a probe.
        if "GetVersionExA" not in lines:
            return None
        header = "/usr/share/mingw-w64/include/winbase.h"
        return stderr + undeclared(header, lines["GetVersionExA"], "GetVersionExA") + "\n", 1
    if mode == "other-name-on-probe":
        # A probe's line, another name than the one it looks up.
        if "GetVersionExA" not in lines:
            return None
        return stderr + undeclared(source, lines["GetVersionExA"], "GetVersionExW") + "\n", 1
    return None


MODES = ("as-is", "exit-zero", "present-undeclared", "later-declared", "later-undeclared-newest",
         "error-outside-probes", "error-in-header", "other-name-on-probe", "signal")


def main(argv):
    if len(argv) < 4 or argv[1] not in MODES:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    mode, compiler, arguments = argv[1], argv[2], argv[3:]
    if mode == "signal":
        os.kill(os.getpid(), signal.SIGTERM)
    result = subprocess.run([compiler, *arguments], capture_output=True, text=True, check=False)
    rewritten = rewrite(mode, arguments, result.stderr, result.returncode)
    if rewritten is None:
        sys.stderr.write(f"fake compiler: mode {mode} found nothing to rewrite in: {result.stderr[:200]}\n")
        return 3
    sys.stdout.write(result.stdout)
    sys.stderr.write(rewritten[0])
    return rewritten[1]


if __name__ == "__main__":
    sys.exit(main(sys.argv))
