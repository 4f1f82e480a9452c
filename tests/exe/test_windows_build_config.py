"""The Windows build check in a tree of each kind of configuration, each branch of its
choice of the program to compare with. In a Release or a Debug tree it must build a
MinSizeRel program from the copied sources and compare the README's build with that, not
with the tree's own program; in a MinSizeRel tree it must compare with the tree's program
and build none. The tree's program is a stand-in that is not the program that ships, so
that comparing with it fails, and not comparing with it passes.
  test_windows_build_config.py STAND_IN SOURCE_DIR EXE TOOLCHAIN_FILE OLDEST_WINDOWS CODE...
EXE is the MinSizeRel program, which the stand-in must differ from; the rest as for
check_windows_build.py. The cases run side by side."""

import dataclasses
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "scripts" / "lib"))
from harness import common, processes  # noqa: E402

USAGE = "usage: test_windows_build_config.py STAND_IN SOURCE_DIR EXE TOOLCHAIN_FILE OLDEST_WINDOWS CODE..."
BUILT_TO_COMPARE = re.compile(r"-B \S*/reference .*-DCMAKE_BUILD_TYPE=MinSizeRel -DOSVER_BUILD_TESTS=OFF")


@dataclasses.dataclass
class Case:
    config: str
    passes: bool
    line: str          # a line the check's output must have, whole
    builds_reference: bool


def cases(stand_in):
    built_here = "ok: the README's build has the same bytes as a MinSizeRel program built from the same sources"
    return [
        Case("Release", True, f"{built_here} (this tree is Release)", True),
        Case("Debug", True, f"{built_here} (this tree is Debug)", True),
        Case("MinSizeRel", False, f"FAIL: the README's build differs from this tree's MinSizeRel program {stand_in}:",
             False),
    ]


def judged(case, child, log):
    """What is wrong with one case's run; [] when it went as it must."""
    # Two builds of the program from a cold tree and the checks, beside the other cases and
    # the rest of the suite: each case works to the test's one deadline.
    if not child.wait():
        child.end()
        return ["check_windows_build.py did not end by the test's deadline"]
    output = log.read_text(errors="replace")
    lines = output.splitlines()
    wrong = []
    if case.passes and child.status != 0:
        wrong.append(f"check_windows_build.py exited with {child.status}")
    if not case.passes and child.status != 1:
        wrong.append(f"check_windows_build.py exited with {child.status}, not 1")
    if case.passes and case.line not in lines or not case.passes and not any(
            line.startswith(case.line) for line in lines):
        wrong.append(f"no line: {case.line}")
    if case.builds_reference and not BUILT_TO_COMPARE.search(output):
        wrong.append("the check did not say it built the MinSizeRel program to compare with")
    if not case.builds_reference and BUILT_TO_COMPARE.search(output):
        wrong.append("the check built a MinSizeRel program to compare with, where the tree's own is one")
    return wrong


def body(args):
    if len(args) < 6 or not pathlib.Path(args[0]).is_file() or not pathlib.Path(args[2]).is_file():
        print(USAGE, file=sys.stderr)
        return 2
    stand_in, source_dir, exe, toolchain, oldest = args[:5]
    code = args[5:]
    if pathlib.Path(stand_in).read_bytes() == pathlib.Path(exe).read_bytes():
        common.fail(f"the stand-in {stand_in} has the bytes of {exe}: a comparison with it would pass")

    # What is judged here is which program the check compares with, not how the objects
    # are made: the five builds of the same sources compile through one cache, kept in the
    # checkout's build folder for the next run. The copies all lie in the temporary folder,
    # which the cache takes out of the paths it keys on. The bytes themselves are judged
    # by the build checks that compile for real.
    if not shutil.which("ccache"):
        common.fail("cannot look: ccache is not installed (scripts/test installs it)")
    work = processes.temporary_folder()
    started = []
    table = cases(stand_in)
    # The cases build side by side: the processors are shared out among them, or beside the
    # rest of the suite their compilers would crowd the machine's memory.
    share = str(max(1, len(os.sched_getaffinity(0)) // len(table)))
    environment = {"OSVER_BUILD_JOBS": share, "CMAKE_C_COMPILER_LAUNCHER": "ccache",
                   "CMAKE_CXX_COMPILER_LAUNCHER": "ccache", "CCACHE_DIR": str(common.BUILD / "ccache"),
                   "CCACHE_BASEDIR": tempfile.gettempdir()}
    for case in table:
        log = work / f"{case.config}.log"
        child = processes.start([sys.executable, HERE / "check_windows_build.py", source_dir, stand_in, case.config,
                                 toolchain, oldest, *code], stdout=log, stderr=subprocess.STDOUT,
                                 env=environment, name=f"check in a {case.config} tree")
        started.append((case, child, log))

    problems = common.Problems()
    for case, child, log in started:
        wrong = judged(case, child, log)
        if not wrong:
            if case.builds_reference:
                print(f"ok: in a {case.config} tree the check compares with a MinSizeRel program it builds")
            else:
                print(f"ok: in a {case.config} tree the check compares with the tree's own program, and builds none")
            continue
        problems.add(f"in a {case.config} tree: {'; '.join(wrong)}; its output:")
        for line in log.read_text(errors="replace").splitlines():
            print(f"    {line}")
    problems.check("the Windows build check's trees")
    return 0


if __name__ == "__main__":
    processes.main(body)
