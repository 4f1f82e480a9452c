"""scripts/run as a user runs it, in this checkout and its build/: without a display it prints
the window's two lines, writes build/osver.png and exits with the program's exit code; with
a display the window stays until it is closed, and then the program's exit code is the
script's; an unknown personality starts nothing. Nothing a run started may outlive it.

The program exits 0 whenever it is closed, so that a lost exit code would not show: Wine is a
wrapper (OSVER_WINE, tests/scripts/fixtures/run-as-a-user/wine) that answers with another
code, on the path each way takes.

Each run is made once, by a fixture that also looks at what it left right after its end;
each of its tests then judges one thing of it.
"""

import os
import pathlib
import subprocess
import time

import pytest

from harness import common, display, processes, wine

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN = ROOT / "scripts" / "run"
WRAPPER = ROOT / "tests" / "scripts" / "fixtures" / "run-as-a-user" / "wine"
EXPECTED_LINES = ROOT / "tests" / "e2e" / "expected-lines.tsv"
SCREENSHOT = common.BUILD / "osver.png"
INSPECTOR = common.BUILD / "windows" / "inspector" / "window_inspector.exe"

# Generous bounds for a busy machine; each wait ends as soon as its state is there.
RUN_BOUND = 15 * 60  # one scripts/run: build, prefix, window, clean-up
LEFTOVER_BOUND = display.DISPLAY_STOP_BOUND  # for what a run started to be gone after it
# Tools that read the screenshot.
IMAGE_TOOL_BOUND = wine.WINE_COMMAND_BOUND

# Every process a run starts carries its mark in the environment, Xvfb's and Wine's too:
# the test's, and the run's own.
MARK_BASE = f"osver-run-as-a-user-{os.getpid()}"


def tail(path, count):
    try:
        lines = pathlib.Path(path).read_text(errors="replace").splitlines()
    except OSError as error:
        return f"(no output: {error})"
    return "|".join(lines[-count:])


def expected_pair(personality):
    """The two lines personality's window shows, as scripts/run prints them."""
    for row in EXPECTED_LINES.read_text().split("\n"):
        fields = row.split("\t")
        if fields[0] == personality and len(fields) >= 3:
            version, capabilities = (field.removeprefix("[").removesuffix("]") for field in fields[1:3])
            return [f"OS version : {version}", f"Capabilities : {capabilities}"]
    pytest.fail(f"no expected lines for {personality} in {EXPECTED_LINES}")
    return None


def label_texts(report):
    texts = {}
    for line in report.split("\n"):
        if line.startswith("label ") and " text=[" in line and line.endswith("]"):
            number, text = line[len("label "):].split(" text=[", 1)
            texts.setdefault(number, text[:-1])
    return texts


def real_wine():
    return wine.require_wine()[0]


def start_run(personality, code, mark, log, **env):
    """scripts/run with `personality` (none for "default") under the wrapper answering `code`,
    the environment's DISPLAY as it is unless `env` says otherwise, marked `mark`."""
    argv = ["bash", str(RUN)] + ([] if personality == "default" else [personality])
    return processes.start(argv, stdout=log, stderr=subprocess.STDOUT, env={
        "OSVER_TEST_MARK": MARK_BASE, "OSVER_TEST_MARK_RUN": mark, "OSVER_TEST_REAL_WINE": real_wine(),
        "OSVER_TEST_CODE": str(code), "OSVER_WINE": str(WRAPPER), **env})


def finish_run(run):
    """Its exit code once it has ended within RUN_BOUND s; None when it had to be ended."""
    if run.wait(RUN_BOUND):
        return run.status
    run.end(processes.SIGNAL_END_BOUND)
    return None


def left_after(mark, prefix):
    """What is still running LEFTOVER_BOUND s after a run: of its mark, or of prefix (its Wine
    session: programs, server)."""
    return processes.wait_until_none_left([f"OSVER_TEST_MARK_RUN={mark}", f"WINEPREFIX={prefix}"], LEFTOVER_BOUND)


def assert_nothing_left(name, left):
    assert not left, f"{name}: still running {LEFTOVER_BOUND} s after it had ended: {processes.describe(left)}"


def status_text(status):
    return f"none: still running after {RUN_BOUND} s" if status is None else str(status)


# --- Without a display, for the default and a named personality: each its own exit code ---

@pytest.fixture(scope="module", params=[("default", 3), ("winxp", 4)], ids=["default", "winxp"])
def without_display(request, tmp_path_factory):
    personality, code = request.param
    work = tmp_path_factory.mktemp(f"without-display-{personality}")
    name = f"scripts/run {'(no personality)' if personality == 'default' else personality} without a display"
    expected = expected_pair(personality)
    # An old screenshot must not pass for this run's.
    before = work / "before-run"
    before.touch()
    mark = f"{MARK_BASE}-{personality}"
    log = work / "run.log"
    status = finish_run(start_run(personality, code, mark, log, DISPLAY=None))
    left = left_after(mark, wine.prefixes() / personality)
    return {"name": name, "code": code, "expected": expected, "before": before, "log": log, "status": status,
            "left": left}


def test_without_display_exits_with_the_programs_code(without_display):
    run = without_display
    assert run["status"] == run["code"], (
        f"{run['name']}: exit code '{status_text(run['status'])}', expected {run['code']}; "
        f"output: {tail(run['log'], 5)}")


def test_without_display_prints_the_windows_two_lines(without_display):
    run = without_display
    first, second = run["expected"]
    lines = run["log"].read_text(errors="replace").split("\n")
    found = [lines[index:index + 2] for index, line in enumerate(lines) if line == first]
    printed = "|".join(line for line in lines if line.startswith(("OS version :", "Capabilities :")))
    assert found == [[first, second]], f"{run['name']}: does not print the two lines {first}|{second}; it printed: {printed}"


def test_without_display_writes_the_screenshot_anew(without_display):
    run = without_display
    name = run["name"]
    assert SCREENSHOT.is_file() and SCREENSHOT.stat().st_mtime_ns > run["before"].stat().st_mtime_ns, (
        f"{name}: {SCREENSHOT} was not written by this run")
    size = processes.run(["identify", "-format", "%wx%h", str(SCREENSHOT)], IMAGE_TOOL_BOUND, capture=True)
    colours = processes.run(["convert", str(SCREENSHOT), "-format", "%k", "info:"], IMAGE_TOOL_BOUND, capture=True)
    assert size.status == 0 and colours.status == 0 and colours.output.strip().isdigit(), (
        f"{name}: {SCREENSHOT} cannot be read: {size.output} {colours.output}")
    assert size.output.strip() == "640x480" and int(colours.output) > 1, (
        f"{name}: {SCREENSHOT} is {size.output.strip()} with {colours.output.strip()} colour(s), "
        "expected 640x480 with more than one")


def test_without_display_leaves_nothing_running(without_display):
    assert_nothing_left(without_display["name"], without_display["left"])


# --- A report of the window that lacks a label's text: scripts/run must fail and say so, ---
# --- not print an empty line for it ---

INCOMPLETE = "scripts/run winxp without a display, the report lacking label 3's text"


@pytest.fixture(scope="module")
def incomplete_report(tmp_path_factory):
    work = tmp_path_factory.mktemp("incomplete-report")
    mark = f"{MARK_BASE}-incomplete"
    log = work / "run.log"
    status = finish_run(start_run("winxp", 0, mark, log, DISPLAY=None, OSVER_TEST_DROP="label 3 text="))
    left = left_after(mark, wine.prefixes() / "winxp")
    return {"log": log, "status": status, "left": left}


def test_report_lacking_a_label_fails_and_names_it(incomplete_report):
    status, output = incomplete_report["status"], incomplete_report["log"].read_text(errors="replace")
    lines = output.split("\n")
    assert (status not in (None, 0) and "the window's report has no text of label 3" in output
            and not any(line.startswith("Capabilities : ") for line in lines)), (
        f"{INCOMPLETE}: exit code '{'none' if status is None else status}'; "
        f"output: {tail(incomplete_report['log'], 4)}")


def test_report_lacking_a_label_leaves_nothing_running(incomplete_report):
    assert_nothing_left(INCOMPLETE, incomplete_report["left"])


# --- An unknown personality: a clear error, and nothing started ---

def test_unknown_personality_starts_nothing(tmp_path):
    # Every tool it could start is a stub on the PATH that records its call.
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    started = tmp_path / "started"
    started.write_text("")
    for tool in ("cmake", "wine", "wine64", "wineserver", "Xvfb", "import", "apt-get", "dpkg-query"):
        stub = stubs / tool
        stub.write_text(f'#!/bin/bash\necho "{tool} $*" >>"{started}"\n')
        stub.chmod(0o755)
    result = processes.run(["bash", str(RUN), "win3000"], RUN_BOUND, capture=True, env={
        "DISPLAY": None, "OSVER_WINE": None, "OSVER_WINESERVER": None, "PATH": f"{stubs}:{os.environ['PATH']}"})
    output = result.output.split("\n")
    calls = started.read_text()
    assert (result.status not in (None, 0) and "unknown personality 'win3000'" in result.output
            and not calls), (
        f"scripts/run win3000: exit code {result.status}, output '{'|'.join(output[:3])}', "
        f"started: {calls.replace(chr(10), ';')}")


# --- With a display: one of the test's own. The window stays until the test closes it ---

DISPLAYED, DISPLAYED_CODE = "win2003", 5
ON_A_DISPLAY = f"scripts/run {DISPLAYED} with a display"


def launcher_below(run):
    """Whether the program's launcher (cmd /c and its batch file) runs below scripts/run."""
    for pid, _ in run.descendants():
        try:
            command = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if " cmd /c " in command and ".bat" in command.split(" cmd /c ", 1)[1]:
            return True
    return False


def inspect(prefix, action):
    """The window inspector in the run's prefix, on the display, joining the run's session."""
    saved = os.environ.get("WINEPREFIX")
    os.environ["WINEPREFIX"] = str(prefix)
    try:
        within = int(processes.deadline.bounded(wine.INSPECTOR_WITHIN))
        return wine.run("inspector", INSPECTOR, ["--within", str(within), action], bound=wine.INSPECTOR_BOUND)
    finally:
        if saved is None:
            os.environ.pop("WINEPREFIX", None)
        else:
            os.environ["WINEPREFIX"] = saved


@pytest.fixture(scope="module")
def on_a_display(tmp_path_factory):
    work = tmp_path_factory.mktemp("on-a-display")
    mark = f"{MARK_BASE}-{DISPLAYED}-on-a-display"
    prefix = wine.prefixes() / DISPLAYED
    log = work / "run.log"
    expected = expected_pair(DISPLAYED)
    saved_display = os.environ.get("DISPLAY")
    try:
        try:
            display.start_display()
        except common.Failure as failure:
            pytest.fail(f"{ON_A_DISPLAY}: the test's display did not start: {failure}")
        shown_on = os.environ["DISPLAY"]
        run = start_run(DISPLAYED, DISPLAYED_CODE, mark, log)
        # The prefix is the run's to make; the inspector joins it once the run shows the window.
        processes.wait_until(lambda: not run.running or any(
            line.startswith("==> show the window") for line in log.read_text(errors="replace").split("\n")), RUN_BOUND)
        # Once the window shows, nothing has closed it; the close button then does. While it
        # is open, scripts/run must still be in its show step, waiting on the program's
        # launcher: a run that returned at once and sat in its clean-up would otherwise pass.
        report = inspect(prefix, "report")
        shown = report.ok and run.running
        looks = []
        if shown:
            # Looked at twice, the second time a while later: a run that gave up on its window
            # soon after showing it would pass a single look.
            for look in ("now", "later"):
                if look == "later":
                    time.sleep(processes.SIGNAL_END_BOUND)
                last = last_step(log.read_text(errors="replace"))
                looks.append((launcher_below(run),
                              last == f"==> show the window on {shown_on}; close it to finish", tail(log, 2)))
        own_displays = [found for found in processes.processes_with(f"OSVER_TEST_MARK_RUN={mark}") if found[1] == "Xvfb"]
        closing = None
        if shown:
            closing = inspect(prefix, "sc-close")
            status = finish_run(run)
        else:
            # Its clean-up ends what it started.
            run.end(processes.SIGNAL_END_BOUND)
            status = "none: ended by the test, with no window to close"
        left = left_after(mark, prefix)
    finally:
        display.stop_display()
        if saved_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = saved_display
    return {"log": log, "expected": expected, "report": report, "shown": shown, "looks": looks,
            "own_displays": own_displays, "closing": closing, "status": status, "left": left}


def last_step(output):
    """The last line of `output` that is not a note: a start Wine failed is started once more
    within the show step, and its note, what the failed start printed below it, comes after."""
    lines = output.rstrip("\n").split("\n")
    while len(lines) > 1 and (lines[-1].startswith("note: ") or lines[-1].startswith("  | ")):
        lines.pop()
    return lines[-1]


def test_on_a_display_the_window_stays_while_it_is_open(on_a_display):
    seen = on_a_display
    assert seen["shown"], (
        f"{ON_A_DISPLAY}: no window while scripts/run ran; output: {tail(seen['log'], 5)} "
        f"{seen['report'].said} {'|'.join(seen['report'].output.splitlines()[-3:])}")
    assert len(seen["looks"]) == 2 and all(launcher and waiting for launcher, waiting, _ in seen["looks"]), (
        f"{ON_A_DISPLAY}: the window shows, but scripts/run is not waiting on it: "
        + "; ".join(f"{output}, launcher among its processes: {'yes' if launcher else 'no'}"
                    for launcher, _, output in seen["looks"]))


def test_on_a_display_it_shows_the_lines_of_the_personality(on_a_display):
    seen = on_a_display
    texts = label_texts(seen["report"].output)
    shows = [f"{texts.get('0', '')}{texts.get('2', '')}", f"{texts.get('1', '')}{texts.get('3', '')}"]
    labels = "|".join(line for line in seen["report"].output.split("\n") if line.startswith("label ") and " text=" in line)
    assert seen["shown"] and all(str(label) in texts for label in range(4)) and shows == seen["expected"], (
        f"{ON_A_DISPLAY}: the window does not show {'|'.join(seen['expected'])}: {labels}")


def test_on_a_display_it_starts_no_display_of_its_own(on_a_display):
    assert not on_a_display["own_displays"], (
        f"{ON_A_DISPLAY}: started a display of its own although there was one: "
        f"{processes.describe(on_a_display['own_displays'])}")


def test_on_a_display_it_exits_with_the_programs_code_once_closed(on_a_display):
    seen = on_a_display
    closing = seen["closing"]
    assert closing is None or closing.ok, (
        f"{ON_A_DISPLAY}: the inspector did not close the window: {closing.said} "
        f"{'|'.join(closing.output.splitlines()[-3:])}")
    assert seen["status"] == DISPLAYED_CODE, (
        f"{ON_A_DISPLAY}: exit code '{status_text(seen['status'])}', expected {DISPLAYED_CODE}; "
        f"output: {tail(seen['log'], 5)}")


def test_on_a_display_it_leaves_nothing_running(on_a_display):
    assert_nothing_left(ON_A_DISPLAY, on_a_display["left"])
