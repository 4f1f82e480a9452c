"""The drivers of the executable checks that build the program a second time judge what those
builds and checks give: a build step that fails or never ends, a second build whose bytes
differ anywhere, the checks failing on the README's build, an object count other than the
program's, a program of other bytes. The builds are a stand-in cmake that writes a given
file as the program, and the checks are true or false: each case runs in a second or two."""

import os
import pathlib
import shlex
import shutil
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import processes  # noqa: E402

import copy_sources  # noqa: E402

# A driver with stand-ins for its builds and its checks, on a busy machine.
DRIVER_BOUND = 60
# Longer than a program: its offsets past the first page must be compared as well.
PROGRAM = bytes(range(256)) * 32
PAST_THE_FIRST_PAGE = 4096 + 100

README = """# a copy of osver's sources, as far as the Windows build check reads them

## Building on Windows

```
cmake -G "MinGW Makefiles" -S . -B build -DCMAKE_BUILD_TYPE=MinSizeRel
cmake --build build
```

## Something else
"""


def tool(name):
    found = shutil.which(name)
    assert found, f"no {name} in PATH to stand in for a tool"
    return found


@pytest.fixture
def stand_ins(tmp_path):
    """A folder with a cmake that builds nothing but the files the drivers read."""
    folder = tmp_path / "bin"
    folder.mkdir()
    cmake = folder / "cmake"
    cmake.write_text(f"#!/bin/sh\nexec {shlex.quote(sys.executable)} {shlex.quote(str(HERE / 'stand_in_cmake.py'))}"
                     ' "$@"\n')
    cmake.chmod(0o755)
    return folder


@pytest.fixture
def sources(tmp_path):
    """Sources as the drivers copy them: a README with the Windows build and a tool chain file."""
    folder = tmp_path / "sources"
    folder.mkdir()
    (folder / "README.md").write_text(README)
    (folder / "toolchain.cmake").write_text("# read by the stand-in cmake never\n")
    return folder


def write_program(path, flip=None):
    program = bytearray(PROGRAM)
    if flip is not None:
        program[flip] ^= 0xFF
    path.write_bytes(program)
    return path


def missing(lines, beginnings):
    """Those of beginnings that begin no line (their indent aside)."""
    return [text for text in beginnings if not any(line.strip().startswith(text) for line in lines)]


def run_driver(argv, stand_ins, env):
    """The driver's exit code and its output (stdout and stderr)."""
    environment = {"PATH": f"{stand_ins}{os.pathsep}{os.environ.get('PATH', '')}", "CMAKE": stand_ins / "cmake",
                   "OSVER_STAND_IN_FLIP": None, "OSVER_STAND_IN_OBJECTS": None, **env}
    result = processes.run([sys.executable, *argv], DRIVER_BOUND, capture=True, env=environment)
    assert not result.timed_out, f"{argv[0]} did not end within {DRIVER_BOUND} s; its output:\n{result.output}"
    return result.status, result.output


@pytest.mark.parametrize("argv, status, said", [
    (["true"], True, None),
    (["sh", "-c", "echo the compiler broke; exit 3"], False, "sh -c echo the compiler broke; exit 3: exit code 3"),
    (["sleep", "30"], False, "sleep 30: did not end within 1 s"),
], ids=["passes", "fails", "never-ends"])
def test_a_build_step_passes_only_when_it_ends_with_0(tmp_path, capsys, argv, status, said):
    log = tmp_path / "step.log"
    judged = copy_sources.built(log, argv, 1)
    output = capsys.readouterr().out
    wrong = [] if judged is status else [f"built() judged {shlex.join(argv)} {'a pass' if judged else 'a failure'}"]
    if said and said not in output.splitlines():
        wrong.append(f"no line {said!r}")
    if not said and output:
        wrong.append("it said something of a step that passed")
    assert not wrong, f"{'; '.join(wrong)}; its output:\n{output}"


@pytest.mark.parametrize("flip, status, said", [
    (None, 0, "ok: same bytes from another folder at another time"),
    (10, 1, "offset 0xa: 12 vs 365 (octal)"),
    (PAST_THE_FIRST_PAGE, 1, f"offset {PAST_THE_FIRST_PAGE:#x}: 144 vs 233 (octal)"),
], ids=["same-bytes", "differ-in-the-first-page", "differ-past-the-first-page"])
def test_the_second_build_must_have_every_byte_of_the_first(tmp_path, stand_ins, sources, flip, status, said):
    exe = write_program(tmp_path / "osver.exe")
    code, output = run_driver(
        [HERE / "check_reproducible.py", sources, exe, "Unix Makefiles", "MinSizeRel", sources / "toolchain.cmake"],
        stand_ins, {"OSVER_STAND_IN_PROGRAM": exe, "OSVER_STAND_IN_FLIP": flip})
    lines = output.splitlines()
    wrong = [] if code == status else [f"check_reproducible.py exited with {code}, not {status}"]
    wrong += [f"no line {line!r}" for line in missing(lines, [said])]
    if status:
        wrong += [f"no line {line!r}" for line in missing(lines, [f"FAIL: {exe} and the second build differ:",
                                                                  "sizes 8192 and 8192, 1 bytes differ, first at:"])]
    assert not wrong, f"{'; '.join(wrong)}; its output:\n{output}"


@pytest.mark.parametrize("objects, given, checks, reference_flip, status, lines", [
    (2, 2, "true", None, 0, ["ok: the checks of a shipped build pass on the README's build",
                             "ok: the README's build has the same bytes as this tree's MinSizeRel program {exe}"]),
    (2, 2, "false", None, 1, ["FAIL: the checks of a shipped build fail on the README's build (exit code 1)",
                              "ok: the README's build has the same bytes as this tree's MinSizeRel program {exe}",
                              "error: 1 problem(s) in the README's Windows build"]),
    (3, 2, "true", None, 1, ["error: the README's build has 3 objects of its own for osver, 2 expected"]),
    (1, 2, "true", None, 1, ["error: the README's build has 1 objects of its own for osver, 2 expected"]),
    (2, 2, "true", 0, 1, ["ok: the checks of a shipped build pass on the README's build",
                          "FAIL: the README's build differs from this tree's MinSizeRel program {exe}: "
                          "sizes 8192 and 8192",
                          "error: 1 problem(s) in the README's Windows build"]),
], ids=["passes", "checks-fail", "more-objects-than-given", "fewer-objects-than-given", "same-size-other-bytes"])
def test_the_readme_build_must_pass_the_checks_and_be_the_program(tmp_path, stand_ins, sources, objects, given,
                                                                   checks, reference_flip, status, lines):
    built = write_program(tmp_path / "built.exe")
    (tmp_path / "tree").mkdir()
    exe = write_program(tmp_path / "tree" / "osver.exe", reference_flip)
    # The tree's code: its objects of osver, and two libraries.
    code = [tmp_path / "tree" / f"part{number}.cpp.obj" for number in range(given)]
    code += [tmp_path / "tree" / "libosid_logic.a", tmp_path / "tree" / "libapp_shell.a"]
    code_seen, output = run_driver(
        [HERE / "check_windows_build.py", sources, exe, "MinSizeRel", sources / "toolchain.cmake", "0x0501", *code],
        stand_ins, {"PYTHON": tool(checks), "OSVER_STAND_IN_PROGRAM": built, "OSVER_STAND_IN_OBJECTS": objects})
    wrong = [] if code_seen == status else [f"check_windows_build.py exited with {code_seen}, not {status}"]
    wrong += [f"no line {line!r}" for line in missing(output.splitlines(), [line.format(exe=exe) for line in lines])]
    assert not wrong, f"{'; '.join(wrong)}; its output:\n{output}"


def test_the_configuration_cases_cannot_look_without_their_compiler_cache(tmp_path, stand_ins, sources):
    stand_in = write_program(tmp_path / "stand_in.exe", 0)
    exe = write_program(tmp_path / "osver.exe")
    # A PATH of the stand-ins alone: no ccache in it.
    status, output = run_driver(
        [HERE / "test_windows_build_config.py", stand_in, sources, exe, sources / "toolchain.cmake", "0x0501",
         tmp_path / "part0.cpp.obj"], stand_ins, {"PATH": str(stand_ins)})
    wrong = [] if status == 1 else [f"test_windows_build_config.py exited with {status}, not 1"]
    wrong += [f"no line {line!r}" for line in missing(
        output.splitlines(), ["error: cannot look: ccache is not installed (scripts/test installs it)"])]
    assert not wrong, f"{'; '.join(wrong)}; its output:\n{output}"
