"""The import check of check_exe.py can fail: a program that imports a Windows Vista
function is flagged, one that imports only NT 5.2 functions passes, and a compiler that
cannot look the imports up (fails, answers nothing, has no SDK headers) fails the check
with its cause. Each case is a test of its own; their checks run side by side.

  pytest test_import_check.py --nt52-program NT52_PROGRAM --vista-program VISTA_PROGRAM

$CC is the cross compiler whose SDK headers the check reads; the host's gcc stands for a
compiler without them.
"""
import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_runs  # noqa: E402

OLDEST = "0x0502"
VERDICT = f"imports only functions Windows {OLDEST} exports"

# (case, the program, the compiler, the verdict, what the verdict's line must say); the
# compiler is $CC, or a program looked up by name.
CASES = (
    ("a program of NT 5.2 calls, the SDK headers", "--nt52-program", None, "ok", f"ok   {VERDICT}"),
    ("a program with a Vista call, the SDK headers", "--vista-program", None, "FAIL",
     "KERNEL32!GetTickCount64: the headers declare it only for a Windows later than 0x0502"),
    ("a compiler that fails", "--nt52-program", "false", "FAIL",
     "exited with code 1 for 0x0502 having reported 0 undeclared name(s)"),
    ("a compiler that answers nothing", "--vista-program", "true", "FAIL",
     "control failed: GetTickCount64, which came with Windows 0x0600, is declared for 0x0502"),
    ("the host's gcc, no SDK headers", "--vista-program", "gcc", "FAIL",
     "fatal error: windows.h: No such file or directory"),
)


def verdict(stdout):
    """The import check's line and its continuation lines, or None when it printed none."""
    lines = stdout.splitlines()
    for index, line in enumerate(lines):
        if line[5:].startswith(VERDICT):
            following = [more.strip() for more in lines[index + 1:] if more.startswith("       ")]
            return " ".join([line, *following])
    return None


def compiler_of(name):
    if name is None:
        compiler = os.environ.get("CC")
        if not compiler:
            pytest.fail("no $CC: the cross compiler whose SDK headers the check reads was not given")
        return compiler
    found = shutil.which(name)
    if not found:
        pytest.fail(f"no {name} in PATH to stand in for a compiler")
    return found


@pytest.fixture(scope="module")
def runs(given, tmp_path_factory):
    """{case: its run of check_exe.py}, all side by side."""
    runs = {name: check_runs.Run(name, ["--oldest-windows", OLDEST, given(program)], {"CC": compiler_of(compiler)})
            for name, program, compiler, _, _ in CASES}
    check_runs.run_side_by_side(list(runs.values()), tmp_path_factory.mktemp("imports"))
    return runs


@pytest.mark.parametrize("name, program, compiler, expected, cause", CASES, ids=[case[0] for case in CASES])
def test_the_import_check_judges(runs, name, program, compiler, expected, cause):
    run = runs[name]
    line = verdict(run.stdout)
    assert not run.unjudged() and line is not None and line.startswith(expected) and cause in line, \
        f"{name} ({os.path.basename(run.env['CC'])}): expected {expected} with: {cause}; " \
        f"{run.unjudged() or line or 'no verdict printed'}{'' if line else ': ' + (run.stdout + run.stderr)[-600:]}"
