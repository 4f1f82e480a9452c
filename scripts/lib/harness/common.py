"""Shared by the scripts: where things are, progress output, problems, and the tool
chain's install. No tool is looked up here at import: each is looked up where it is used,
after ensure_packages may have installed it."""

import os
import pathlib
import re
import shutil
import sys

from . import processes
from .messages import Failure, fail, note  # noqa: F401  (the scripts' names for them)

ROOT = pathlib.Path(os.environ.get("OSVER_ROOT") or pathlib.Path(__file__).resolve().parents[3])
BUILD = pathlib.Path(os.environ.get("OSVER_BUILD") or ROOT / "build")

# Debian packages that building osver.exe and showing it under Wine need (scripts/run): the
# cross tool chain, Wine with its fonts, the virtual display and the screenshot tool.
RUN_PACKAGES = (
    "cmake", "make",
    "g++-mingw-w64-x86-64-win32", "mingw-w64-x86-64-dev", "binutils-mingw-w64-x86-64",
    "wine", "wine64", "fonts-wine", "xvfb", "xauth", "imagemagick",
)
# And what only the test tiers, the lint, the fuzzing and the benchmark add to those: the
# host compilers and their sanitizer runtime, clang-tidy, GoogleTest for the host and its
# sources for the Windows build, the executable checks' PE reader, pytest for the harness's
# own tests, strace, with which the lint sees what its preprocessor looked at and the check
# of the Windows tests' driver makes a program's exit lag, and ccache, through which the check
# of the entry points compiles its copies.
TEST_PACKAGES = (
    "g++", "clang", "clang-tidy", "libclang-rt-14-dev", "libgtest-dev", "googletest", "python3-pefile",
    "python3-pytest", "strace", "ccache",
)

PERSONALITY_FILE = ROOT / "scripts" / "lib" / "personalities.txt"


def step(text):
    print(f"==> {text}", flush=True)


class Problems:
    """Problems a check reports as it finds them, so that it shows all it finds."""

    def __init__(self):
        self.found = []

    def add(self, text):
        print(f"FAIL: {text}", flush=True)
        self.found.append(text)

    def __len__(self):
        return len(self.found)

    def check(self, what):
        if self.found:
            fail(f"{len(self.found)} problem(s) in {what}")


def personalities():
    """The personalities Wine 8.0 answers to for a 64-bit program, oldest first; "default"
    (no Version value: Wine's own) is not among them. The tests' CMake reads the same file,
    and a test checks that the README names exactly these."""
    lines = PERSONALITY_FILE.read_text().splitlines()
    return [line for line in lines if re.fullmatch(r"[a-z0-9]+", line)]


def run_step(name, action):
    """Runs a named step; on failure says which one and ends the script."""
    step(name)
    status = action()
    if status is False or (status is not True and status not in (0, None)):
        fail(f"step failed: {name}")


def logged(log, argv, bound=None, **options):
    """Runs a step with its output in file `log`, shown in part when it fails; its status
    (None when it was ended at its bound)."""
    log = pathlib.Path(log)
    log.parent.mkdir(parents=True, exist_ok=True)
    result = processes.run(argv, bound, stdout=log, stderr=processes.subprocess.STDOUT, **options)
    if result.status == 0:
        return 0
    lines = log.read_text(errors="replace").splitlines()[-30:]
    for line in lines:
        print(line, file=sys.stderr)
    if result.timed_out:
        print(f"(still running after its bound; it was ended; full log: {log})", file=sys.stderr, flush=True)
    else:
        print(f"(full log: {log})", file=sys.stderr, flush=True)
    return 1 if result.status is None else result.status


def missing_packages(packages):
    """Those of the packages named that are not fully installed."""
    missing = []
    for package in packages:
        result = processes.run(["dpkg-query", "-W", "-f=${Status}\n", package], 60, capture=True,
                               stderr=processes.subprocess.DEVNULL)
        if result.status != 0 or "install ok installed" not in (result.output or "").splitlines():
            missing.append(package)
    return missing


def ensure_packages(packages=None):
    """Installs those of the packages named that are missing; with none named, everything the
    test tiers need."""
    packages = list(packages or RUN_PACKAGES + TEST_PACKAGES)
    if shutil.which("dpkg-query") is None:
        fail(f"this script installs its tools with apt on Debian; install {' '.join(packages)} by hand elsewhere")
    missing = missing_packages(packages)
    if not missing:
        step("tools: all present")
        return
    step(f"tools: installing {' '.join(missing)}")
    sudo = []
    if os.geteuid() != 0:
        if shutil.which("sudo") is None:
            fail(f"missing packages ({' '.join(missing)}) and not root: install them as root")
        sudo = ["sudo"]
    BUILD.mkdir(parents=True, exist_ok=True)
    log = BUILD / "apt.log"
    apt = [*sudo, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get"]
    with open(log, "wb") as output:
        result = processes.run([*apt, "update", "-q"], 1800, stdout=output, stderr=processes.subprocess.STDOUT)
    if result.status != 0:
        _apt_failed("update", result, log)
    with open(log, "ab") as output:
        result = processes.run([*apt, "install", "-y", "-q", "--no-install-recommends", *missing], 3600,
                               stdout=output, stderr=processes.subprocess.STDOUT)
    if result.status != 0:
        _apt_failed(f"install of {' '.join(missing)}", result, log)


def _apt_failed(what, result, log):
    for line in log.read_text(errors="replace").splitlines()[-20:]:
        print(line, file=sys.stderr)
    code = "no exit code: it was ended at its bound" if result.status is None else f"exit code {result.status}"
    fail(f"apt-get {what} failed with {code} (log: {log})")


def configure_fuzz_build():
    """Configures build/fuzz, the libFuzzer targets' build, with clang: scripts/fuzz builds
    it and scripts/lint reads its compile commands, so both must configure it the same way."""
    compiler = shutil.which("clang++-14") or shutil.which("clang++")
    if compiler is None:
        fail("clang++ not found")
    fuzz = BUILD / "fuzz"
    fuzz.mkdir(parents=True, exist_ok=True)
    run_step(f"fuzz: configure ({compiler})",
             lambda: logged(fuzz / "configure.log",
                            ["cmake", "-S", ROOT / "fuzz", "-B", fuzz, f"-DCMAKE_CXX_COMPILER={compiler}"]))
