"""Runs the README's MinGW-w64 commands for building on Windows, from a copy of the sources,
with the cross tool chain standing in for MinGW-w64 on Windows, and requires the program
that ships: the checks of a shipped build pass on it and on the code it was linked from,
and the bytes are those of the MinSizeRel program. That is EXE when CONFIG is MinSizeRel;
in a tree of another configuration it is one built here from the same sources.
  check_windows_build.py SOURCE_DIR EXE CONFIG TOOLCHAIN_FILE OLDEST_WINDOWS CODE...
CODE: the program's objects and libraries in the tree of EXE; the same ones of the
README's build are checked."""

import os
import pathlib
import shlex
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "scripts" / "lib"))
sys.path.insert(0, str(HERE))
from harness import common, processes  # noqa: E402
from copy_sources import built, copy_sources, jobs  # noqa: E402

USAGE = "usage: check_windows_build.py SOURCE_DIR EXE CONFIG TOOLCHAIN_FILE OLDEST_WINDOWS CODE..."
SECTION = "## Building on Windows"
MINGW = '-G "MinGW Makefiles"'
SHIPPED = "MinSizeRel"
# A configure or a build of the program from a cold tree on a busy machine, the checks:
# each cut to the deadline, which is what ends them in practice.
STEP_BOUND = 900
CHECK_BOUND = 300


def readme_commands(readme):
    """The cmake lines of the first code block under "## Building on Windows" that names the
    MinGW generator; [] when there is none."""
    section = in_block = mingw = False
    lines = []
    for line in readme.splitlines():
        if line.startswith("## "):
            section = line == SECTION
        if not section:
            continue
        if line.startswith("```"):
            if in_block:
                if mingw:
                    return lines
                in_block = False
                lines = []
            else:
                in_block, mingw = True, False
            continue
        if in_block and line.startswith("cmake "):
            lines.append(line)
            mingw = mingw or MINGW in line
    return lines if mingw else []


def stand_in(command, toolchain):
    """The README's command with MinGW-w64 on Windows become the cross tool chain: its
    generator and its compiler. Nothing else of the command changes. The command is read
    as words, never run by a shell."""
    words = shlex.split(command)
    if MINGW not in command:
        return words
    for at in range(len(words) - 1):
        if words[at] == "-G" and words[at + 1] == "MinGW Makefiles":
            return words[:at] + ["-G", "Unix Makefiles", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"] + words[at + 2:]
    common.fail(f"the README's command names the MinGW generator in a form not read here: {command}")


def body(args):
    if (len(args) < 6 or not os.path.isfile(os.path.join(args[0], "README.md")) or not os.path.isfile(args[1])
            or not os.path.isfile(args[3])):
        print(USAGE, file=sys.stderr)
        return 2
    source_dir = pathlib.Path(args[0]).resolve()
    exe, config, toolchain, oldest = args[1:5]
    code = args[5:]
    python = os.environ.get("PYTHON") or sys.executable
    cmake = os.environ.get("CMAKE") or "cmake"
    problems = common.Problems()

    commands = readme_commands((source_dir / "README.md").read_text())
    if len(commands) != 2:
        common.fail(f'the README\'s Windows build names no MinGW generator in two cmake lines under "{SECTION}"')

    work = processes.temporary_folder()
    copy = work / "osver"
    toolchain = copy_sources(source_dir, copy, toolchain)

    for command in commands:
        argv = stand_in(command, toolchain)
        print(f"$ {shlex.join(argv)}", flush=True)
        # The README's commands as they are: make takes its jobs from the environment.
        if not built(work / "build.log", argv, STEP_BOUND, cwd=copy, what=argv[0], env={"MAKEFLAGS": f"-j{jobs()}"}):
            common.fail(f"the README's command failed: {command}")

    program = copy / "build" / "osver.exe"
    if not program.is_file():
        common.fail(f"the README's commands built no {program}")

    # The same code in the README's build, a single-configuration tree: the libraries in its
    # top folder, the program's own objects in its target folder.
    libraries = [str(copy / "build" / pathlib.Path(file).name) for file in code if file.endswith(".a")]
    objects = len(code) - len(libraries)
    own = sorted(str(path) for path in (copy / "build" / "CMakeFiles" / "osver.dir").rglob("*.obj"))
    if not objects or not libraries:
        common.fail(f"the code given names {objects} objects and {len(libraries)} libraries of the program: "
                    "the README's build would be checked without them")
    if len(own) != objects:
        common.fail(f"the README's build has {len(own)} objects of its own for osver, {objects} expected")

    check_log = work / "check.log"
    checked = processes.run([python, HERE / "check_exe.py", "--config", SHIPPED, "--oldest-windows", oldest,
                             "--compile-commands", copy / "build" / "compile_commands.json", program,
                             *libraries, *own], CHECK_BOUND, stdout=check_log, stderr=subprocess.STDOUT)
    for line in check_log.read_text(errors="replace").splitlines():
        print(f"  {line}")
    if checked.status == 0:
        print("ok: the checks of a shipped build pass on the README's build", flush=True)
    elif checked.timed_out:
        problems.add(f"the checks of a shipped build did not end within {CHECK_BOUND} s on the README's build")
    else:
        problems.add(f"the checks of a shipped build fail on the README's build (exit code {checked.status})")

    if config == SHIPPED:
        reference, what = pathlib.Path(exe), f"this tree's {SHIPPED} program {exe}"
    else:
        # This tree builds another configuration; the program that ships is built beside it.
        reference = work / "reference" / "osver.exe"
        what = f"a {SHIPPED} program built from the same sources (this tree is {config})"
        configure = [cmake, "-S", copy, "-B", work / "reference", "-G", "Unix Makefiles",
                     f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", f"-DCMAKE_BUILD_TYPE={SHIPPED}", "-DOSVER_BUILD_TESTS=OFF"]
        print(f"$ {shlex.join(str(word) for word in configure)}", flush=True)
        if not (built(work / "reference.log", configure, STEP_BOUND, what="cmake -S")
                and built(work / "reference-build.log", [cmake, "--build", work / "reference", "--target", "osver",
                                                         "-j", jobs()], STEP_BOUND, what="cmake --build")):
            common.fail(f"the {SHIPPED} program to compare with could not be built")
        if not reference.is_file():
            common.fail(f"the {SHIPPED} program to compare with could not be built: no {reference}")

    if reference.read_bytes() == program.read_bytes():
        print(f"ok: the README's build has the same bytes as {what}")
    else:
        problems.add(f"the README's build differs from {what}: sizes {program.stat().st_size} and "
                     f"{reference.stat().st_size}")
    problems.check("the README's Windows build")
    return 0


if __name__ == "__main__":
    processes.main(body)
