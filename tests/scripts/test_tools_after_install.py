"""The scripts' library on a new machine: Wine is not there when the library is imported and
appears only once the install step has run. Its Wine steps must find it then.

Nothing is installed: apt-get, dpkg-query, wine and wineserver are stubs on a PATH of their
own, which holds only the few system tools the library may need. The library runs in a
Python of its own, started with that PATH, which imports it first and then takes its steps
one by one, as scripts/run and scripts/test do; each step's outcome is judged by a test here.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from harness import processes

ROOT = pathlib.Path(__file__).resolve().parents[2]
DPKG_QUERY = ROOT / "tests" / "scripts" / "fixtures" / "packages" / "dpkg-query"
SYSTEM_TOOLS = ("bash", "env", "id", "grep", "mkdir", "rm", "cp", "touch", "flock", "tail", "cat", "dirname",
                "chmod", "tr", "timeout")
# The steps take a few stub calls each.
STEPS_BOUND = 120

# The install puts the Wine stubs on the PATH, as apt would; like the real one, wineboot makes
# the prefix with its registry files.
APT_GET = textwrap.dedent("""\
    #!/bin/bash
    echo "apt-get $*" >>"{calls}"
    [ "$1" = install ] || exit 0
    for tool in wine wineserver; do
      printf '#!/bin/bash\\necho "%s WINEPREFIX=$WINEPREFIX $*" >>"%s"\\n' "$tool" "{calls}" >"{bin}/$tool"
      chmod +x "{bin}/$tool"
    done
    echo '[ "$1" != wineboot ] || {{ mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" && touch "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg"; }}' >>"{bin}/wine"
    """)

# The library imported before anything is installed, then its steps in the scripts' order.
STEPS = textwrap.dedent("""\
    import json, sys
    sys.path.insert(0, sys.argv[1])
    from harness import common, processes, wine
    outcomes = []
    def step(name, action):
        try:
            value = action()
            outcomes.append([name, "ok", [str(item) for item in value] if isinstance(value, tuple) else str(value)])
        except common.Failure as failure:
            outcomes.append([name, "failed", str(failure)])
        except Exception as error:
            outcomes.append([name, "error", f"{type(error).__name__}: {error}"])
        with open(sys.argv[2], "w") as report:
            json.dump(outcomes, report)
    with processes.session():
        step("before", wine.require_wine)
        step("install", common.ensure_packages)
        step("base", wine.base_prefix)
        step("win7", lambda: wine.prefix_for("win7"))
        step("after", wine.require_wine)
    """)


@pytest.fixture(scope="module")
def machine(tmp_path_factory):
    work = tmp_path_factory.mktemp("tools")
    bin_folder, build, calls = work / "bin", work / "build", work / "calls"
    bin_folder.mkdir()
    build.mkdir()
    for tool in SYSTEM_TOOLS:
        real = shutil.which(tool)
        assert real, f"no {tool} on this machine"
        (bin_folder / tool).symlink_to(real)
    (bin_folder / "dpkg-query").symlink_to(DPKG_QUERY)
    (bin_folder / "apt-get").write_text(APT_GET.format(calls=calls, bin=bin_folder), encoding="utf-8")
    # A non-root run would ask sudo; here it only passes the command on.
    (bin_folder / "sudo").write_text('#!/bin/bash\nexec "$@"\n', encoding="utf-8")
    for tool in ("apt-get", "sudo"):
        (bin_folder / tool).chmod(0o755)
    calls.write_text("", encoding="utf-8")
    # Nothing counts as installed: dpkg knows none of the packages.
    (work / "dpkg").write_text("", encoding="utf-8")
    for tool in ("wine", "wine64", "wineserver"):
        assert not (bin_folder / tool).exists(), f"the test's PATH already has Wine: {bin_folder}"

    script, report, log = work / "steps.py", work / "steps.json", work / "steps.log"
    script.write_text(STEPS, encoding="utf-8")
    result = processes.run([sys.executable, str(script), str(ROOT / "scripts" / "lib"), str(report)],
                           STEPS_BOUND, stdout=log, stderr=subprocess.STDOUT,
                           env={"PATH": str(bin_folder), "OSVER_WINE": None, "OSVER_WINESERVER": None,
                                "OSVER_BUILD": str(build), "OSVER_WINE_PREFIXES": str(build / "wine"),
                                "OSVER_TEST_STATUS": str(work / "dpkg"), "OSVER_TEST_DEFAULT_STATUS": ""})
    output = log.read_text(encoding="utf-8", errors="replace")
    assert not result.timed_out, f"the library's steps still ran after {STEPS_BOUND} s: {output}"
    assert report.exists(), f"the library's steps ended with {result.status} before any step: {output}"
    outcomes = {name: (verdict, value) for name, verdict, value in json.loads(report.read_text(encoding="utf-8"))}
    return {"outcomes": outcomes, "calls": calls, "bin": bin_folder, "prefixes": build / "wine", "output": output,
            "status": result.status}


def outcome(machine, name):
    assert name in machine["outcomes"], \
        f"the step '{name}' was never taken (exit code {machine['status']}): {machine['output'][-2000:]}"
    return machine["outcomes"][name]


def calls_of(machine):
    return machine["calls"].read_text(encoding="utf-8").splitlines()


def test_before_the_install_a_clear_error(machine):
    verdict, message = outcome(machine, "before")
    assert verdict == "failed" and "wine is not installed" in message, \
        f"before the install: {verdict}, message '{message}', expected a failure naming wine"


def test_the_install_step_puts_wine_on_the_path(machine):
    verdict, message = outcome(machine, "install")
    assert verdict == "ok", f"the stubbed install failed: {message}: {machine['output'][-2000:]}"
    installs = [call for call in calls_of(machine) if call.startswith("apt-get install ")]
    assert any(" wine " in f"{call} " for call in installs) and os.access(machine["bin"] / "wine", os.X_OK), \
        f"the stubbed install did not run: {calls_of(machine)}"


def test_the_base_prefix_is_made_after_the_install(machine):
    base = machine["prefixes"] / "base"
    verdict, message = outcome(machine, "base")
    assert verdict == "ok" and (base / ".osver-ready").is_file(), \
        f"the base prefix failed after the install: {verdict}: {message}: {machine['output'][-2000:]}"


@pytest.mark.parametrize("expected", ["wine WINEPREFIX={base} wineboot -i", "wineserver WINEPREFIX={base} -w"])
def test_the_base_prefix_runs_the_installed_wine(machine, expected):
    expected = expected.format(base=machine["prefixes"] / "base")
    assert expected in calls_of(machine), f"did not run '{expected}'; calls: {';'.join(calls_of(machine))}"


def test_the_win7_prefix_is_made_with_the_installed_wine(machine):
    verdict, prefix = outcome(machine, "win7")
    expected = machine["prefixes"] / "win7"
    # The base prefix's own calls come first; the clone's are those that name it.
    calls = [call for call in calls_of(machine) if f"WINEPREFIX={expected} " in call]
    reg = f"wine WINEPREFIX={expected} reg add HKCU\\Software\\Wine /v Version /d win7 /f"
    server = f"wineserver WINEPREFIX={expected} -w"
    assert verdict == "ok" and prefix == str(expected) and any(reg in call for call in calls) \
        and server in calls, f"the win7 prefix ('{prefix}', {verdict}): calls: {';'.join(calls_of(machine))}"


def test_require_wine_finds_the_installed_wine_and_wineserver(machine):
    verdict, found = outcome(machine, "after")
    assert verdict == "ok" and found == [str(machine["bin"] / "wine"), str(machine["bin"] / "wineserver")], \
        f"require_wine after the install: {verdict}: {found}"
