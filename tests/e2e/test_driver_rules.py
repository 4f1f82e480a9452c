"""The rules by which the end-to-end drivers judge what they saw, fed with fixtures instead of a
run under Wine: a report and an inspector's run for the case driver, the registry files of two
runs for the registry comparison, a relay trace for the run without a display. Each rule must
fire with its own words on what breaks it, and none may fire on what a correct program shows."""

import pathlib
import sys
import types

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import run_case  # noqa: E402
import run_registry_compare  # noqa: E402
import run_without_display  # noqa: E402
from harness import common  # noqa: E402

# --- The case driver: the inspector's report and its run ---

LAYOUT = "the window differs from the expected layout or lines (above: - expected, + actual)"
INSPECTOR_SAID = "inspector ended with exit code 1"


def win7_report():
    """The report the inspector prints for a correct window under win7, with the lines of its
    action around the layout."""
    lines = run_case.expected_report(*run_case.expected_lines("win7"))
    return lines + ["action sc-close sent", run_case.WINDOW_GONE + "120 ms"]


def inspector(ok):
    # A run that started, printed its report and ended: with code 0 (ok), or with code 1.
    return types.SimpleNamespace(started=True, ok=ok, said="" if ok else INSPECTOR_SAID)


def wrong_last_font(report):
    at = max(index for index, line in enumerate(report) if line.startswith("label 3 font="))
    return report[:at] + ["label 3 font=SYSTEM_FONT"] + report[at + 1:]


# case, the report (from the correct one), whether the inspector's run was ok, the problems
INSPECTIONS = [
    ("the right report of a run that ended with code 0", lambda report: report, True, []),
    ("the right report of a run that ended with code 1", lambda report: report, False,
     [f"the inspector failed: {INSPECTOR_SAID}"]),
    ("a report whose last line, label 3's font, is wrong", wrong_last_font, True, [LAYOUT]),
    ("a report without its first window line", lambda report: report[1:], True, [LAYOUT]),
]


@pytest.mark.parametrize(("change", "ok", "want"), [case[1:] for case in INSPECTIONS],
                         ids=[case[0] for case in INSPECTIONS])
def test_the_case_driver_judges_the_report_and_the_inspector(change, ok, want):
    expected = run_case.expected_report(*run_case.expected_lines("win7"))
    report = change(win7_report())
    problems = common.Problems()
    run_case.inspection_problems(report, inspector(ok), expected, problems)
    assert problems.found == want


# --- The registry comparison: the files of two runs ---

NOTHING_WRITTEN = ("no key of system.reg was written during the run: "
                   "the comparison sees none of Wine's own writes")
BEFORE = ["WINE REGISTRY Version 2", "", "[Software\\\\Wine] 1700000000", "#time=1d9f0000aaaaaaa",
          '"Version"="win7"', ""]
# The same key written during the run: another last-write time, the same value.
WRITTEN = ["WINE REGISTRY Version 2", "", "[Software\\\\Wine] 1700000100", "#time=1d9f0000bbbbbbb",
           '"Version"="win7"', ""]


def registry_work(tmp_path, system_after):
    """A work folder as the comparison leaves it: both runs' files before and after, user.reg and
    userdef.reg unwritten, system.reg after the run as `system_after`."""
    for which in ("osver", "reference-window"):
        for name in run_registry_compare.REGISTRY_FILES:
            for when, lines in (("before", BEFORE), ("after", system_after if name == "system.reg" else BEFORE)):
                folder = tmp_path / which / when
                folder.mkdir(parents=True, exist_ok=True)
                (folder / name).write_text("\n".join(lines) + "\n")
    return tmp_path


# case, system.reg after both runs, the problems
REGISTRIES = [
    ("a key of system.reg written by both runs", WRITTEN, []),
    ("no stamp of system.reg changed by either run", BEFORE, [NOTHING_WRITTEN]),
]


@pytest.mark.parametrize(("system_after", "want"), [case[1:] for case in REGISTRIES],
                         ids=[case[0] for case in REGISTRIES])
def test_the_registry_comparison_sees_whether_wine_wrote(tmp_path, system_after, want):
    problems = common.Problems()
    run_registry_compare.registry_problems(registry_work(tmp_path, system_after), problems)
    assert problems.found == want


# --- The run without a display: the relay trace ---

EXE = "osver.exe"
IMAGE_SIZE = 0x20000
# Wine's relay trace of a correct run, as the filter keeps it: the program loaded at
# 140000000, its calls returning into its image, a call of Wine's own (returning elsewhere)
# and another process's.
TRACE = [
    '0024:trace:loaddll:build_module Loaded L"C:\\\\windows\\\\osver.exe" at 0000000140000000: native',
    "0024:0028:Call user32.RegisterClassA(0012fe00) ret=140001010",
    "0024:0028:Ret  user32.RegisterClassA() retval=0000c001 ret=140001010",
    '0024:0028:Call user32.CreateWindowExA(00000000,1400050a0 "WindowClass_0",1400050b0 "Windows version",'
    "00cf0000) ret=140001020",
    "0024:0028:Call KERNEL32.GetVersionExA(0012fa00) ret=7b012345",
    "0024:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver could be loaded.",
    "0024:0028:Ret  user32.CreateWindowExA() retval=00000000 ret=140001020",
    '0024:0028:Call user32.UnregisterClassA(1400050a0 "WindowClass_0",140000000) ret=140001030',
    "0030:0034:Call KERNEL32.GetVersionExA(0012fa00) ret=140001040",
    "0024:0028:Call KERNEL32.ExitProcess(00000000) ret=140001050",
]
PROBE = "0024:0028:Call KERNEL32.GetVersionExA(0012fa00) ret=140001018"
ASKED = "OS identification asked the system although no window opened"


def with_line(line, after):
    """The trace with LINE put after the first line that begins with AFTER."""
    at = next(index for index, traced in enumerate(TRACE) if traced.startswith(after)) + 1
    return TRACE[:at] + [line] + TRACE[at:]


# case, the trace, the problems
TRACES = [
    ("a correct run", TRACE, []),
    ("one GetVersionExA call of the program's own", with_line(PROBE, "0024:0028:Ret  user32.RegisterClassA"),
     [ASKED]),
    ("one ShowWindow call of the program's own",
     with_line("0024:0028:Call user32.ShowWindow(00010020,00000005) ret=140001034", "0024:0028:Call user32.Unreg"),
     ["ShowWindow was called although no window opened"]),
]


@pytest.mark.parametrize(("trace", "want"), [case[1:] for case in TRACES], ids=[case[0] for case in TRACES])
def test_the_run_without_a_display_judges_the_programs_own_calls(trace, want):
    own = run_without_display.own_calls(trace, EXE, IMAGE_SIZE)
    # A trace the driver read nothing of the program from would pass every rule idly.
    assert any(call.startswith("Call user32.RegisterClassA(") for call in own), f"no own calls read from {trace}"
    problems = common.Problems()
    run_without_display.call_problems(trace, own, problems)
    assert problems.found == want, f"own calls: {own}"
