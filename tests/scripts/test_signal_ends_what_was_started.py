"""A TERM to scripts/run, to an end-to-end driver or to scripts/test ends what it started
within a few seconds, whatever step it is in: its Wine session, its display, its running
child. Each is held in a long step (a Wine wrapper, or a stub that waits), then sent TERM;
nothing of its run may be left after ENDED_BOUND s. scripts/test runs with a build folder
of its own and stubs for every tool but the display, held at its first step (the install)
and, once more, in its tiers' ctest.

The wrapper and the stubs are in tests/scripts/fixtures/signal.
"""

import os
import pathlib
import signal
import subprocess
import sys

import pytest

from harness import common, processes, wine

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "scripts" / "fixtures" / "signal"
WRAPPER = FIXTURES / "wine"

# Generous bounds for a busy machine; each wait ends as soon as its state is there.
HOLD_BOUND = 15 * 60  # for a script to reach the step it is held in (scripts/run builds)
# After the TERM, for everything of the run to have gone: the scripts' own bound on ending
# the running step and all it started, then on their clean-up, which after a signal ends the
# Wine session at once (wineserver -k, and its end) and the display.
ENDED_BOUND = processes.SIGNAL_CLEANUP_BOUND + 2 * wine.WINE_KILL_BOUND + processes.SIGNAL_END_BOUND

# Every process of a run carries its mark in the environment.
MARK = f"osver-signal-{os.getpid()}"


def tail(path, count):
    try:
        return "|".join(pathlib.Path(path).read_text(errors="replace").splitlines()[-count:])
    except OSError as error:
        return f"(no output: {error})"


def end_what_is_left(prefix):
    """What a faulty script left, so that the next case starts clean: every process of the
    mark, and the prefix's Wine session ended by its server. The session's clean-up would end
    them too, but only once every case has run."""
    processes.end_carrying(f"OSVER_TEST_MARK={MARK}", processes.SIGNAL_END_BOUND)
    processes.run([wine.require_wine()[1], "-k"], wine.WINE_KILL_BOUND, env={"WINEPREFIX": str(prefix)},
                  stderr=subprocess.DEVNULL)


def term_when_held(name, hold, prefix, argv, log, env):
    """Runs argv with the mark and the wrapper holding at pattern `hold`; once it is held,
    sends it TERM. Returns what is still running of the mark or of `prefix` ENDED_BOUND s
    after the TERM; fails the test when it never reached the step to be held in."""
    held = log.parent / "held"
    held.unlink(missing_ok=True)
    run = processes.start(argv, stdout=log, stderr=subprocess.STDOUT, env={
        "OSVER_TEST_MARK": MARK, "OSVER_TEST_REAL_WINE": wine.require_wine()[0], "OSVER_WINE": str(WRAPPER),
        "OSVER_TEST_HOLD": hold, "OSVER_TEST_HELD": str(held), **env})
    processes.wait_until(lambda: held.exists() or not run.running, HOLD_BOUND)
    if not held.exists():
        run.end()
        pytest.fail(f"{name}: never reached the step to be held in: {tail(log, 5)}")
    # To the script alone, as a user's kill or ctest's would be; not to its process group.
    if run.running:
        os.kill(run.pid, signal.SIGTERM)
    left = processes.wait_until_none_left([f"OSVER_TEST_MARK={MARK}", f"WINEPREFIX={prefix}"], ENDED_BOUND)
    if left:
        end_what_is_left(prefix)
    run.wait(processes.SIGNAL_END_BOUND)
    return left


def driver(tmp_path):
    """An end-to-end driver while its inspector waits, its program's window open."""
    windows = common.BUILD / "windows"
    argv = [sys.executable, str(ROOT / "tests" / "e2e" / "run_case.py"), "winxp", "sc-close",
            str(windows / "osver.exe"), str(windows / "inspector" / "window_inspector.exe")]
    return '*window_inspector.exe"*', wine.prefixes() / "winxp", argv, {}


def scripts_run(tmp_path):
    """scripts/run without a display, once the window shows: held before it is closed."""
    return '*"sc-close"*', wine.prefixes() / "default", ["bash", str(ROOT / "scripts" / "run")], {}


def scripts_test(held_in):
    """scripts/test, in a build folder of its own: every tool it would run is a stub, but for
    the display. Held at its first step, the install, where the stub dpkg-query waits; or in
    its tiers, where the stub ctest lists one test of each tier and then waits. The wrapper is
    never called: the stubs hold by themselves."""
    def case(tmp_path):
        build = tmp_path / "test-build"
        base = build / "wine" / "base"
        base.mkdir(parents=True)
        (base / ".osver-ready").touch()
        return "never", base, ["bash", str(ROOT / "scripts" / "test")], {
            "OSVER_WINE_PREFIXES": None, "PATH": f"{FIXTURES / held_in}:{os.environ['PATH']}",
            "OSVER_BUILD": str(build), "OSVER_WINESERVER": wine.require_wine()[1],
            "OSVER_TEST_TIERS": str(ROOT / "scripts" / "lib" / "tiers.txt")}
    return case


@pytest.mark.parametrize(("name", "case"), [
    ("scripts/run, its window open", scripts_run),
    ("run_case.py, its inspector waiting", driver),
    ("scripts/test, held in its install step", scripts_test("install")),
    ("scripts/test, held in its tiers", scripts_test("tiers")),
], ids=["scripts-run", "e2e-driver", "scripts-test-install", "scripts-test-tiers"])
def test_a_term_ends_it_and_all_it_started(name, case, tmp_path):
    hold, prefix, argv, env = case(tmp_path)
    # Each run starts a display of its own.
    env = {"DISPLAY": None, **env}
    left = term_when_held(name, hold, prefix, argv, tmp_path / "log", env)
    assert not left, f"{name}: {ENDED_BOUND} s after a TERM still running: {processes.describe(left)}"
