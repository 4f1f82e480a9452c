"""scripts/run installs and builds only what showing the window needs; scripts/test adds the
test tiers' tools and turns the tests on. A package counts as installed only when dpkg has it
fully installed, and a failed install stops the script before its next step.

Nothing is installed or built: dpkg-query, apt-get and cmake are stubs at the front of the
PATH that record what they are asked and answer as each case says, and the stubbed Windows
build fails, so that neither script goes on to Wine. Every case's run starts at once; each
test judges its own.
"""

import os
import pathlib
import re
import subprocess

import pytest

from harness import processes

ROOT = pathlib.Path(__file__).resolve().parents[2]
DPKG_QUERY = ROOT / "tests" / "scripts" / "fixtures" / "packages" / "dpkg-query"
TOOLCHAIN = ROOT / "cmake" / "mingw-w64-x86_64.cmake"
# A run stops at its stubbed build, after a few stub calls.
RUN_BOUND = 120


def toolchain_compiler():
    """The C++ compiler the tool chain file accepts, as Debian names its package: the program
    <triplet>-g++-<thread model> comes with g++-mingw-w64-<arch>-<thread model>, the arch
    written with dashes. Any other mingw-w64 compiler package (the posix model, or the plain
    one that pulls in both) would be a compiler the build refuses."""
    text = TOOLCHAIN.read_text(encoding="utf-8")
    triplet = re.search(r"^set\(MINGW_PREFIX ([A-Za-z0-9_-]*)\)$", text, re.M)
    model = re.search(r"^find_program\(OSVER_MINGW_CXX NAMES \$\{MINGW_PREFIX\}-g\+\+-([a-z0-9]*) ", text, re.M)
    assert triplet and model and triplet.group(1) and model.group(1), \
        f"cannot read the compiler from {TOOLCHAIN} (triplet {triplet and triplet.group(1)!r}, " \
        f"thread model {model and model.group(1)!r})"
    arch = triplet.group(1).split("-")[0].replace("_", "-")
    compiler = f"g++-mingw-w64-{arch}-{model.group(1)}"
    return compiler, (compiler, f"gcc-mingw-w64-{arch}-{model.group(1)}")


COMPILER, ACCEPTED_COMPILERS = toolchain_compiler()
# What showing the window needs, and what only the tests do.
NEEDED = ("cmake", "make", COMPILER, "mingw-w64-x86-64-dev", "binutils-mingw-w64-x86-64", "wine", "wine64",
          "fonts-wine", "xvfb", "xauth", "imagemagick")
TEST_ONLY = ("g++", "clang", "clang-tidy", "libclang-rt-14-dev", "libgtest-dev", "googletest", "python3-pefile",
             "strace", "ccache", "python3-pytest")
INSTALLED_OK = "install ok installed"
# What keeps apt-get to the packages named and what they depend on.
NO_RECOMMENDS = "--no-install-recommends"

# apt-get fails the subcommand named in $OSVER_TEST_APT_FAILS.
APT_GET = r"""#!/bin/bash
echo "apt-get $*" >>"$OSVER_TEST_CALLS"
for argument in "$@"; do
  if [ "$argument" = "$OSVER_TEST_APT_FAILS" ]; then
    echo "E: the stubbed apt-get $argument fails"
    exit 100
  fi
done
"""
# dpkg-query as the fixture answers, each call recorded as the other stubs record theirs.
DPKG_QUERY_CALLS = f"""#!/bin/bash
echo "dpkg-query $*" >>"$OSVER_TEST_CALLS"
exec {DPKG_QUERY} "$@"
"""
# The Windows build stops the script before anything runs under Wine.
CMAKE = r"""#!/bin/bash
echo "cmake $*" >>"$OSVER_TEST_CALLS"
[[ " $* " != *" --build "*" windows "* ]]
"""


class Run:
    """scripts/SCRIPT as case NAME, with what dpkg says of the packages ("package status" lines),
    a default status and the apt-get subcommand that fails."""

    def __init__(self, work, script, name, statuses="", default_status="", apt_fails="", arguments=()):
        self.script, self.name, self.arguments = script, name, list(arguments)
        self.calls = work / f"{name}.calls"
        self.log = work / f"{name}.log"
        self.build = work / f"build-{name}"
        self.calls.write_text("", encoding="utf-8")
        (work / f"{name}.dpkg").write_text(statuses, encoding="utf-8")
        self.env = {"DISPLAY": None, "OSVER_TEST_CALLS": str(self.calls), "OSVER_TEST_STATUS": str(work / f"{name}.dpkg"),
                    "OSVER_TEST_DEFAULT_STATUS": default_status, "OSVER_TEST_APT_FAILS": apt_fails,
                    "OSVER_BUILD": str(self.build), "OSVER_WINE_PREFIXES": str(work / f"wine-{name}")}

    def start(self, bin_folder):
        self.env["PATH"] = f"{bin_folder}:{os.environ['PATH']}"
        self.child = processes.start(["bash", str(ROOT / "scripts" / self.script), *self.arguments], stdout=self.log,
                                     stderr=subprocess.STDOUT, env=self.env, name=f"scripts/{self.script} ({self.name})")

    def finish(self):
        if not self.child.wait(RUN_BOUND):
            self.child.end()
            pytest.fail(f"{self.name}: scripts/{self.script} still ran after {RUN_BOUND} s: {self.tail()}")
        self.status = self.child.status
        self.output = self.log.read_text(encoding="utf-8", errors="replace")
        return self

    def tail(self, count=4):
        return " | ".join(self.log.read_text(encoding="utf-8", errors="replace").splitlines()[-count:])

    def lines(self):
        return self.calls.read_text(encoding="utf-8").splitlines()

    def install_calls(self):
        """apt-get's install calls, each as its words."""
        return [call.split() for call in self.lines() if call.split()[:1] == ["apt-get"] and "install" in call.split()]

    def installed(self):
        """The packages apt-get was asked to install without the packages they recommend: an
        install that would pull those in too installs more than is needed, and counts for none."""
        packages = []
        for words in self.install_calls():
            if NO_RECOMMENDS in words:
                packages += [word for word in words[words.index("install") + 1:] if not word.startswith("-")]
        return packages

    def cmake_calls(self, pattern):
        return [call for call in self.lines() if re.match(pattern, call)]

    def stopped_at_build(self):
        assert "step failed: build" in self.output, \
            f"{self.name}: the script did not stop at the stubbed Windows build: {self.tail(3)}"


STATE_CASES = [
    # Only "install ok installed" is a package that is there: removed with its configuration
    # left, half-installed, unpacked but not configured and unknown are all missing. Everything
    # else is installed here, so the install asks for exactly the missing ones, and for nothing
    # when none is.
    ("removed-config", "wine deinstall ok config-files", "wine"),
    ("half-installed", "xvfb install ok half-installed", "xvfb"),
    ("unpacked", "imagemagick install ok unpacked", "imagemagick"),
    ("unknown", "xauth", "xauth"),
    ("all-present", "", ""),
]
# More arguments than the one personality, the first a good one: the rest is not ignored.
EXTRA_ARGUMENTS = [["win7", "extra"], ["win7", "extra", "more"]]
APT_CASES = [(script, failing) for script in ("run", "test") for failing in ("update", "install")]


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    work = tmp_path_factory.mktemp("needs")
    bin_folder = work / "bin"
    bin_folder.mkdir()
    for tool, text in (("dpkg-query", DPKG_QUERY_CALLS), ("apt-get", APT_GET), ("cmake", CMAKE),
                       ("sudo", '#!/bin/bash\necho "sudo $*" >>"$OSVER_TEST_CALLS"\nexec "$@"\n')):
        (bin_folder / tool).write_text(text, encoding="utf-8")
        (bin_folder / tool).chmod(0o755)
    runs = [Run(work, "run", "run"), Run(work, "test", "test")]
    runs += [Run(work, script, f"{script}-state-{case}", f"{line}\n" if line else "", INSTALLED_OK)
             for script in ("run", "test") for case, line, _ in STATE_CASES]
    runs += [Run(work, script, f"{script}-apt-{failing}-fails", apt_fails=failing) for script, failing in APT_CASES]
    runs += [Run(work, "run", f"run-arguments-{number}", arguments=arguments)
             for number, arguments in enumerate(EXTRA_ARGUMENTS)]
    for run in runs:
        run.start(bin_folder)
    return {run.name: run.finish() for run in runs}


def only_the_toolchains_compiler(run):
    others = [package for package in run.installed()
              if re.match(r"^(gcc|g\+\+)-mingw-w64", package) and package not in ACCEPTED_COMPILERS]
    assert not others, f"{run.name}: asks for {' '.join(others)}, which the tool chain file does not use " \
                       f"(it names {COMPILER})"


def test_run_installs_what_showing_the_window_needs(runs):
    run = runs["run"]
    run.stopped_at_build()
    missing = [package for package in NEEDED if package not in run.installed()]
    assert not missing, f"scripts/run does not install {' '.join(missing)}: {run.lines()}"


@pytest.mark.parametrize("script", ["run", "test"])
def test_of_the_mingw_w64_compilers_only_the_toolchains(runs, script):
    only_the_toolchains_compiler(runs[script])


def test_run_installs_none_of_the_test_tools(runs):
    run = runs["run"]
    unwanted = [package for package in TEST_ONLY if package in run.installed()]
    assert not unwanted and run.installed(), \
        f"scripts/run asks for test-only packages: {' '.join(unwanted) or '(none; no install request at all)'}"


@pytest.mark.parametrize("script", ["run", "test"])
def test_every_install_leaves_out_the_recommended_packages(runs, script):
    calls = runs[script].install_calls()
    pulling = [" ".join(words) for words in calls if NO_RECOMMENDS not in words]
    assert calls and not pulling, \
        f"scripts/{script}: " + (f"installs without {NO_RECOMMENDS}, which pulls in every package they recommend: "
                                 f"{'; '.join(pulling)}" if calls else "no install call at all, with nothing installed")


def test_run_configures_the_windows_build_with_the_tests_off(runs):
    configure = " ".join(runs["run"].cmake_calls(r"^cmake --preset windows( |$)"))
    assert "-DOSVER_BUILD_TESTS=OFF" in configure and "-DOSVER_BUILD_TESTS=ON" not in configure, \
        f"scripts/run configures the Windows build as: '{configure}'"


def test_run_builds_only_osver_and_the_window_inspector(runs):
    builds = runs["run"].cmake_calls(r"^cmake --build --preset windows")
    targets = [re.sub(r".*--target ", "", build) for build in builds if "--target " in build]
    assert len(builds) == 1 and targets == ["osver window_inspector"], f"scripts/run builds: {builds}"


def test_test_installs_the_runs_packages_and_the_tests_own(runs):
    run = runs["test"]
    run.stopped_at_build()
    missing = [package for package in NEEDED + TEST_ONLY if package not in run.installed()]
    assert not missing, f"scripts/test does not install {' '.join(missing)}"


def test_test_configures_the_windows_build_with_the_tests_on(runs):
    configure = " ".join(runs["test"].cmake_calls(r"^cmake --preset windows( |$)"))
    assert "-DOSVER_BUILD_TESTS=ON" in configure, f"scripts/test configures the Windows build as: '{configure}'"


@pytest.mark.parametrize("script", ["run", "test"])
@pytest.mark.parametrize("case, line, expected", STATE_CASES)
def test_a_package_not_fully_installed_counts_as_missing(runs, script, case, line, expected):
    run = runs[f"{script}-state-{case}"]
    run.stopped_at_build()
    if not expected:
        assert not [call for call in run.lines() if call.startswith("apt-get")], \
            f"scripts/{script}: all packages installed, yet apt-get was called: {';'.join(run.lines())}"
    else:
        assert sorted(run.installed()) == [expected], \
            f"scripts/{script}, {case} (dpkg: '{line}'): the install asked for '{' '.join(sorted(run.installed()))}', expected '{expected}'"


@pytest.mark.parametrize("script, failing", APT_CASES)
def test_a_failed_apt_get_stops_the_script_before_any_build(runs, script, failing):
    """A non-zero exit, a message that names the failed step and its log, with the log's end,
    and no step after it."""
    run = runs[f"{script}-apt-{failing}-fails"]
    apt_log = run.build / "apt.log"
    said = []
    if run.status == 0:
        said.append("exit code 0")
    if f"apt-get {failing}" not in run.output:
        said.append(f"no message naming apt-get {failing}")
    if str(apt_log) not in run.output:
        said.append(f"no mention of its log {apt_log}")
    if f"E: the stubbed apt-get {failing} fails" not in run.output:
        said.append("none of the log shown")
    went_on = run.cmake_calls(r"^cmake")
    if went_on:
        said.append(f"it went on: {';'.join(went_on)}")
    assert not said, f"scripts/{script} after a failed apt-get {failing}: {'; '.join(said)}; output: {run.tail()}"


@pytest.mark.parametrize("number, arguments", list(enumerate(EXTRA_ARGUMENTS)))
def test_run_with_more_than_one_argument_stops_at_its_usage(runs, number, arguments):
    run = runs[f"run-arguments-{number}"]
    usage = "error: usage: scripts/run [PERSONALITY]"
    assert run.status == 1 and usage in run.output.splitlines() and not run.lines(), \
        f"scripts/run {' '.join(arguments)}: exit code {run.status}, expected 1 with '{usage}' before any tool " \
        f"ran; tools called: {'; '.join(run.lines()[:4]) or 'none'}; output: {run.tail()}"
