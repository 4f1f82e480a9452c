#!/usr/bin/env python3
"""The window that cannot be opened: starts osver.exe under Wine with no display at all, so that
user32 has no display driver and creating the main window fails. Wine's relay trace shows what
the program itself asked for: the main window tried and refused, its class unregistered, no
label, none of OS identification's calls, no message loop; and the program must still end with
exit code 0.
  run_without_display.py OSVER_EXE
The prefix is this case's own: a process without a display that joined a session whose desktop
had one would load the X11 driver after all.
"""
import os
import pathlib
import re
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
from harness import common, processes, wine  # noqa: E402

USAGE = "usage: run_without_display.py OSVER_EXE"
# The program's own bound: without a display it ends at once.
PROGRAM_BOUND = 120

# The calls worth seeing: the window layer's, every query OS identification makes, and the end
# of the process.
WINDOW_CALLS = ("RegisterClassA", "UnregisterClassA", "CreateWindowExA", "ShowWindow", "GetMessageA",
                "DispatchMessageA", "DestroyWindow")
PROBE_CALLS = ("GetVersionExA", "GetNativeSystemInfo", "GetSystemMetrics", "GetWindowsDirectoryA", "CharUpperA",
               "LoadLibraryA", "GetProcAddress", "GetProductInfo", "RegOpenKeyA", "RegQueryValueExA",
               "CoInitializeEx", "CoCreateInstance")
TRACED = WINDOW_CALLS + PROBE_CALLS + ("ExitProcess",)
MISSING_DRIVER = "no driver could be loaded"


def ere_escape(text):
    """TEXT as a POSIX extended regular expression that matches it alone."""
    return re.sub(r"([\\.\[\](){}*+?|^$])", r"\\\1", text)


def filter_pattern(exe_name):
    """The lines of the trace kept: the traced calls and their answers, the program's load, and
    Wine's word on the display driver."""
    return (f"(Call|Ret) +[A-Za-z0-9_]+\\.({'|'.join(TRACED)})\\(|"
            f"Loaded L\".*\\\\\\\\{ere_escape(exe_name)}\" at |{MISSING_DRIVER}")


def image_size(path):
    """SizeOfImage of the PE optional header."""
    with open(path, "rb") as file:
        head = file.read(4096)
    try:
        (pe_header,) = struct.unpack_from("<I", head, 60)
        (size,) = struct.unpack_from("<I", head, pe_header + 24 + 56)
    except struct.error:
        common.fail(f"{path} has no PE header where its DOS header points")
    return size


def own_calls(trace_lines, exe_name, size):
    """The program's own calls: those of its process whose return address lies in its image, up
    to its end (a later process may get the same id)."""
    own, pid, base = [], None, 0
    loaded = f'\\{exe_name}" at '
    for line in trace_lines:
        at = re.search(r" at ([0-9A-Fa-f]+)", line) if loaded in line else None
        if at:
            pid = line.split(":", 1)[0]
            base = int(at.group(1), 16)
            continue
        if pid is None or not line.startswith(pid + ":"):
            continue
        ret = re.search(r" ret=([0-9A-Fa-f]+)$", line)
        if not ret:
            continue
        call = re.sub(r"^[0-9a-f]+:", "", line[len(pid) + 1:], count=1)
        call = call[: len(call) - len(ret.group(0))]
        if base <= int(ret.group(1), 16) < base + size:
            own.append(call)
        if re.match(r"Call +[A-Za-z0-9_]+\.ExitProcess\(", call):
            break
    return own


def count_calls(own, names):
    call = re.compile(rf"Call +[A-Za-z0-9_]+\.({'|'.join(names)})\(")
    return sum(1 for line in own if call.match(line))


def traced_run(exe_name, osver, work):
    """Runs the program with its session traced; the run, whether it ended with code 0, whether its
    session had to be ended, and the filter's child."""
    # Every process of the session is traced; only the lines of interest are kept, and the pipe
    # ends when the last of them has gone.
    pipe = work / "trace-pipe"
    os.mkfifo(pipe)
    # Opened here without waiting for a writer, then handed to the filter as it is.
    read_end = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    os.set_blocking(read_end, True)
    # This end keeps the pipe open between the two starts of a retry; it is closed once the run
    # has been judged, and the session's processes then hold the pipe open until they have gone.
    write_end = os.open(pipe, os.O_WRONLY)
    try:
        # Not of the prefix: what is left of the session is counted by its prefix.
        trace_filter = processes.start(["grep", "-aE", filter_pattern(exe_name)], stdin=read_end,
                                       stdout=work / "trace", env={"WINEPREFIX": None}, name="trace filter")
    finally:
        os.close(read_end)
    try:
        # Wine writes the trace where the session's processes have their standard error.
        run = wine.start(exe_name, osver, env={"WINEDEBUG": "+pid,+relay,+loaddll"}, stderr=write_end)
        ended = wine.finish(run, PROGRAM_BOUND)
    finally:
        os.close(write_end)
    session_ended = not wine.end_session(os.environ["WINEPREFIX"])
    return run, ended, session_ended, trace_filter


def call_problems(trace, own, problems):
    """What is wrong with the program's OWN calls, and with the TRACE they were read from, for
    a program that found no display, added to PROBLEMS."""
    if not any(MISSING_DRIVER in line for line in trace):
        problems.add("Wine did not report a missing display driver: the case does not test what it means to")
    # Without these the trace saw nothing of the program, and the checks below would pass idly.
    if count_calls(own, ("RegisterClassA",)) != 1:
        problems.add("the trace shows no single registration of the window class")
    main_window = re.compile(
        r'Call +[A-Za-z0-9_]+\.CreateWindowExA\([^,]*,[^,]* "WindowClass_0",[^,]* "Windows version"')
    tried = [index for index, line in enumerate(own) if main_window.match(line)]
    if len(tried) != 1:
        problems.add("the main window was not tried exactly once")
    else:
        # The program's next traced line is the answer: nothing it calls meanwhile is its own.
        answer = own[tried[0] + 1] if tried[0] + 1 < len(own) else ""
        if not re.fullmatch(r"Ret +[A-Za-z0-9_]+\.CreateWindowExA\(\) retval=0+", answer):
            problems.add(f"creating the main window did not fail as it should without a display: {answer}")
    if not any(re.match(r'Call +[A-Za-z0-9_]+\.UnregisterClassA\([^,]* "WindowClass_0",', line) for line in own):
        problems.add("the window class was not unregistered after the failed creation")
    if count_calls(own, ("CreateWindowExA",)) != 1:
        problems.add("windows other than the main one were created (labels?)")
    if count_calls(own, PROBE_CALLS) != 0:
        problems.add("OS identification asked the system although no window opened")
    for call in ("ShowWindow", "GetMessageA", "DispatchMessageA", "DestroyWindow"):
        if count_calls(own, (call,)) != 0:
            problems.add(f"{call} was called although no window opened")
    if not any(re.fullmatch(r"Call +[A-Za-z0-9_]+\.ExitProcess\(00000000\)", line) for line in own):
        problems.add("the program did not end itself with ExitProcess(0)")


def body(argv):
    if len(argv) != 1:
        common.fail(USAGE)
    osver = argv[0]
    wine.require_wine()
    if not os.path.isfile(osver):
        common.fail(f"no program at {osver}")

    problems = common.Problems()
    work = processes.temporary_folder()
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    prefix = wine.use_prefix("default", "no-display")
    # A session left over in this prefix must not be joined.
    if not wine.end_session(prefix):
        common.step(f"a Wine session left over in {prefix} was ended")

    exe_name = pathlib.Path(osver).name
    common.step("osver.exe without a display (relay trace of its own calls)")
    run, ended, session_ended, trace_filter = traced_run(exe_name, osver, work)
    if not trace_filter.wait(wine.WINE_KILL_BOUND):
        problems.add("the trace's filter still read after the session's end")

    with open(work / "trace", encoding="utf-8", errors="replace") as file:
        trace = file.read().splitlines()
    own = own_calls(trace, exe_name, image_size(osver))
    print("--- the program's own calls")
    for line in own:
        print(line)
    print("---")

    # However the trace reads: a run that did not end, or ended with no code written down, fails.
    if not ended:
        problems.add(f"{run.said}, expected exit code 0 (a program that finds no display ends at once)")
    if session_ended:
        problems.add(f"the Wine session of {prefix} still ran after osver.exe had ended; it was ended")
    call_problems(trace, own, problems)

    problems.check("without a display")
    common.step("passed: no display, no window, nothing asked, exit code 0")


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    processes.main(body)
