"""Installs what is missing, builds build/windows/osver.exe and shows it under Wine, answering
as the Windows version PERSONALITY (a Wine name such as win7 or winxp; default: Wine's own).
  scripts/run [PERSONALITY]
With a display: the window stays until you close it; then its exit code is reported.
Without one: a virtual display, a screenshot in build/osver.png, the two lines as the
window shows them, the window closed, and the program's exit code as this script's.

Whichever step fails, nothing of the run is left: the program, the rest of the prefix's
Wine session, the virtual display. A TERM or INT ends the running step first. All of that is
the library's one clean-up, around the whole body (processes.main).
"""

import os
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[0]))

from harness import common, display, processes, wine  # noqa: E402  (after the path it needs)

USAGE = "usage: scripts/run [PERSONALITY]"
# The Wine desktop the window is shown in when there is no display of the user's.
DESKTOP = "osver"
DESKTOP_SIZE = "640x480"
# The screenshot of the root window takes well under a second; this is for a stuck X server.
SCREENSHOT_BOUND = 60
# As long as the user keeps the window open.
SHOWN_BOUND = 86400


def label_texts(report):
    """The text of each label in the inspector's report, by number."""
    texts = {}
    for line in report.split("\n"):
        found = re.fullmatch(r"label ([0-9]+) text=\[(.*)\]", line)
        if found:
            texts.setdefault(int(found.group(1)), found.group(2))
    return texts


def inspector_arguments(action):
    within = int(processes.deadline.bounded(wine.INSPECTOR_WITHIN))
    return ["--within", str(within), "--desktop", DESKTOP, action]


def body(args):
    os.chdir(common.ROOT)
    common.BUILD.mkdir(parents=True, exist_ok=True)

    # The names Wine 8.0 answers to for a 64-bit program, and "default" for no Version value.
    personalities = ["default", *common.personalities()]
    if len(args) > 1:
        common.fail(USAGE)
    personality = args[0] if args else "default"
    if personality not in personalities:
        common.fail(f"unknown personality '{personality}'; one of: {' '.join(personalities)}")

    # The processors this run may use, as nproc counts them (a taskset narrows them).
    jobs = len(os.sched_getaffinity(0)) or 2
    windows = common.BUILD / "windows"
    program = windows / "osver.exe"
    inspector = windows / "inspector" / "window_inspector.exe"
    screenshot = common.BUILD / "osver.png"

    # Only what building and showing the window needs; the test tiers' tools are scripts/test's.
    common.run_step("install tools", lambda: common.ensure_packages(common.RUN_PACKAGES))
    # A new build folder gets the tests off, so that nothing of the test tiers is needed; one
    # already configured keeps its setting, so that the tree scripts/test, scripts/bench or
    # scripts/lint set up stays whole. The setting changes no flag of osver.exe: it is the same
    # file whichever script built it.
    configure = ["cmake", "--preset", "windows"]
    if not (windows / "CMakeCache.txt").is_file():
        configure.append("-DOSVER_BUILD_TESTS=OFF")
    common.run_step("configure the Windows build",
                    lambda: common.logged(common.BUILD / "windows-configure.log", configure) == 0)
    build = ["cmake", "--build", "--preset", "windows", "-j", str(jobs), "--target", "osver", "window_inspector"]
    common.run_step("build osver.exe and the window inspector",
                    lambda: common.logged(common.BUILD / "windows-build.log", build) == 0)
    wine.require_wine()

    # The display's start first: what starts once WINEPREFIX is set counts as the prefix's session.
    shown_by_user = bool(os.environ.get("DISPLAY"))
    if not shown_by_user:
        common.run_step("start a virtual display", display.ensure_display)
    wine.use_prefix(personality)

    if shown_by_user:
        common.step(f"show the window on {os.environ['DISPLAY']}; close it to finish")
        shown = wine.run("osver.exe", program, bound=SHOWN_BOUND)
        if not shown.ended_by_itself:
            common.fail(shown.said)
        common.step(f"osver.exe exited with code {shown.code}")
        return shown.code

    # Wine's own desktop draws the frame and the title, which a bare X server would not.
    common.step(f"start osver.exe in a {DESKTOP_SIZE} Wine desktop on {os.environ['DISPLAY']}")
    shown = wine.start("osver.exe", program, desktop=f"{DESKTOP},{DESKTOP_SIZE}")
    # Told at once when Wine could not start it, twice: there is no window to wait for.
    if not shown.started:
        common.fail(shown.said)

    common.step("wait for the window and its four labels")
    report = wine.run("inspector", inspector, inspector_arguments("report"), bound=wine.INSPECTOR_BOUND)
    if not report.ok:
        common.fail(f"step failed: the window did not show: {report.said}")
    texts = label_texts(report.output)
    # A label the report lacks would print as an empty line.
    for label in range(4):
        if label not in texts:
            common.fail(f"step failed: the window's report has no text of label {label}")
    print(f"{texts[0]}{texts[2]}", flush=True)
    print(f"{texts[1]}{texts[3]}", flush=True)

    screenshot_argv = ["import", "-window", "root", "-crop", f"{DESKTOP_SIZE}+0+0", "+repage", str(screenshot)]
    common.run_step(f"save the screenshot {screenshot}",
                    lambda: processes.run(screenshot_argv, SCREENSHOT_BOUND).status == 0)

    common.step("close the window (close button)")
    closing = wine.run("inspector", inspector, inspector_arguments("sc-close"), bound=wine.INSPECTOR_BOUND)
    if not closing.ok:
        common.fail(f"step failed: the window did not close: {closing.said}")
    wine.finish(shown, wine.WINE_EXIT_BOUND)
    if not shown.ended_by_itself:
        common.fail(f"step failed: {shown.said}")
    common.step(f"osver.exe exited with code {shown.code}")
    return shown.code


if __name__ == "__main__":
    processes.main(body)
