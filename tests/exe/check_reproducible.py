"""Builds the program a second time, from a copy of the sources in another folder into
another build folder with the same settings, and compares the two images byte by byte:
neither the folder nor the time of a build may show in it.
  check_reproducible.py SOURCE_DIR EXE GENERATOR BUILD_TYPE TOOLCHAIN_FILE"""

import hashlib
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from harness import common, processes  # noqa: E402
from copy_sources import built, copy_sources, jobs  # noqa: E402

USAGE = "usage: check_reproducible.py SOURCE_DIR EXE GENERATOR BUILD_TYPE TOOLCHAIN_FILE"
# A configure, and a build of the program from a cold tree on a busy machine.
CONFIGURE_BOUND = 300
BUILD_BOUND = 900


def differences(first, second):
    """The offsets where two images differ, with their bytes, over their common length."""
    return [(offset, a, b) for offset, (a, b) in enumerate(zip(first, second)) if a != b]


def body(args):
    if len(args) != 5 or not os.path.isdir(args[0]) or not os.path.isfile(args[1]):
        print(USAGE, file=sys.stderr)
        return 2
    source_dir, exe, generator, build_type, toolchain = args
    cmake = os.environ.get("CMAKE") or "cmake"
    work = processes.temporary_folder()
    copy = work / "elsewhere" / "osver"
    toolchain = copy_sources(source_dir, copy, toolchain)

    print(f"second build: {copy} -> {work / 'build'} ({generator}, {build_type})", flush=True)
    configure = [cmake, "-S", copy, "-B", work / "build", "-G", generator, f"-DCMAKE_BUILD_TYPE={build_type}",
                 f"-DCMAKE_CONFIGURATION_TYPES={build_type}"]
    if toolchain:
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={toolchain}")
    configure.append("-DOSVER_BUILD_TESTS=OFF")
    if not built(work / "configure.log", configure, CONFIGURE_BOUND, what="cmake -S"):
        common.fail("the second configure failed")
    if not built(work / "build.log", [cmake, "--build", work / "build", "--config", build_type, "--target", "osver",
                                      "-j", jobs()], BUILD_BOUND, what="cmake --build"):
        common.fail("the second build failed")

    # A multi-configuration generator puts it in a folder of the configuration's name.
    second = work / "build" / "osver.exe"
    if not second.is_file():
        second = work / "build" / build_type / "osver.exe"
    if not second.is_file():
        common.fail(f"the second build made no osver.exe in {work / 'build'}")
    first_bytes = pathlib.Path(exe).read_bytes()
    second_bytes = second.read_bytes()
    if first_bytes == second_bytes:
        print(f"ok: same bytes from another folder at another time ({hashlib.sha256(first_bytes).hexdigest()})")
        return 0
    differing = differences(first_bytes, second_bytes)
    problems = common.Problems()
    problems.add(f"{exe} and the second build differ:")
    print(f"     sizes {len(first_bytes)} and {len(second_bytes)}, {len(differing)} bytes differ, first at:")
    for offset, a, b in differing[:8]:
        print(f"       offset {offset:#x}: {a:o} vs {b:o} (octal)")
    problems.check("the second build's bytes")
    return 1


if __name__ == "__main__":
    processes.main(body)
