#!/usr/bin/env python3
"""osver writes nothing: a run of it leaves a Wine prefix's registry as a bare window program
leaves it. Each runs under PERSONALITY in a fresh prefix of its own, made from the same base, and
is closed the same way by the window inspector; once the prefix's Wine server has ended (and so
saved the registry), the two prefixes' registry files must be equal.
  run_registry_compare.py PERSONALITY OSVER_EXE REFERENCE_EXE INSPECTOR_EXE
  run_registry_compare.py --normalised BEFORE AFTER
                             a registry file after a run as the comparison reads it
The reference program is osver's own window layer with fixed texts: the same window class, title
and labels, and no identification.
"""
import difflib
import os
import pathlib
import re
import shutil
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
from harness import common, display, processes, records, wine  # noqa: E402

import run_case  # noqa: E402

USAGE = "usage: run_registry_compare.py PERSONALITY OSVER_EXE REFERENCE_EXE INSPECTOR_EXE"
NORMALISED_USAGE = "usage: run_registry_compare.py --normalised BEFORE AFTER"
REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")

# The key under which Wine's network driver makes its volatile key as a session starts; Wine
# lets programs run before every driver got there, so each run waits for it, and the parent's
# last-write time is then the same in both sessions.
DRIVER_KEY = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards"
# Between two questions to reg while the driver's key is not there yet.
DRIVER_KEY_PAUSE = 0.5

# Wine's own words when a process of the session crashed: its debugger then starts in a console
# of its own and writes that console's settings, and what the crashed process was still to write
# is lost, so the registry is Wine's crash's, not the program's. Seen under load after the
# program had ended with exit code 0.
WINE_CRASH = re.compile(r"^wine: Unhandled .*, starting debugger", re.MULTILINE)

KEY_LINE = re.compile(r"\[.*\] ([0-9]+)")
DRIVER_DATE = re.compile(r'^("DriverDate(Data)?")=.*')
WRITTEN_KEY = re.compile(r"\[.*\] written")


def read_lines(path):
    # Wine escapes what is not ASCII; any other byte is carried through as it is.
    with open(path, encoding="utf-8", errors="surrogateescape", newline="\n") as file:
        return file.read().splitlines()


def stamps(lines):
    """Each key's last-write time as its file says it: the seconds after "]" and its #time= line."""
    stamp, key = {}, ""
    for line in lines:
        match = KEY_LINE.fullmatch(line)
        if match:
            key = line[: match.start(1) - 1]
            stamp[key] = match.group(1)
        elif line.startswith("#time="):
            stamp[key] = stamp.get(key, "") + " " + line
    return stamp


def normalised(before_path, after_path):
    """The registry file AFTER a run as the comparison reads it, against the same file BEFORE.

    What Wine writes differently at every start, and only that, is evened out:
    - a key's last-write time (seconds after "]" and, to 100 ns, the "#time=" line below it)
      becomes " written" when it differs from the time the key had before the run, and nothing
      when it is the same: which keys were written is kept, when is not;
    - "DriverDate" and "DriverDateData" of the display adapter are the day and time at which this
      session's display driver was registered.
    A file that was empty before the run reads as nothing: what was written cannot be told.
    """
    before, after = read_lines(before_path), read_lines(after_path)
    if not before:
        return []
    old = stamps(before)
    new = stamps(after)
    out, pending = [], None

    def flush():
        nonlocal pending
        if pending is not None:
            out.append(pending + ("" if old.get(pending, "") == new.get(pending, "") else " written"))
            pending = None

    for line in after:
        match = KEY_LINE.fullmatch(line)
        if match:
            flush()
            pending = line[: match.start(1) - 1]
            continue
        if line.startswith("#time="):
            continue
        flush()
        out.append(DRIVER_DATE.sub(r"\1=(when the display driver was registered)", line))
    flush()
    return out


def write_lines(lines, stream=None):
    stream = stream or sys.stdout
    stream.flush()
    stream.buffer.write("".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape"))
    stream.buffer.flush()


def differences(reference, osver):
    """Each line that differs, with the key it is in: the key of a value written is named."""
    marked = []
    matcher = difflib.SequenceMatcher(None, reference, osver, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            marked += [" " + line for line in reference[i1:i2]]
        else:
            marked += ["-" + line for line in reference[i1:i2]]
            marked += ["+" + line for line in osver[j1:j2]]
    shown, key = [], ""
    for line in marked:
        if line[1:2] == "[":
            key = line[1:]
            end = key.find("] ")
            if end >= 0:
                key = key[: end + 1]
        if line[0] in "-+":
            shown.append("  " + line if line[1:2] == "[" else f"  {line[0]} {key} {line[1:]}")
    return shown


def driver_key_seen(which, work):
    """Waits, bounded, until the session has the network driver's key."""
    until = time.monotonic() + processes.deadline.bounded(wine.WINE_COMMAND_BOUND)
    while True:
        bound = max(1.0, until - time.monotonic())
        if wine.command(["reg", "query", DRIVER_KEY], bound, log=work / f"{which}.reg-query.log") == 0:
            return True
        if time.monotonic() >= until:
            return False
        time.sleep(DRIVER_KEY_PAUSE)


def copy_registry(prefix, folder, what):
    folder.mkdir(parents=True, exist_ok=True)
    for name in REGISTRY_FILES:
        try:
            shutil.copyfile(prefix / name, folder / name)
        except OSError:
            common.fail(f"{prefix} {what} a registry file")


def run_and_close(which, program, prefix_name, personality, inspector, work, problems):
    """Runs PROGRAM in a fresh prefix, waits for the driver's key, has the inspector close the
    window, and waits until the prefix's Wine server has gone. Keeps the registry files of before
    and after in work/WHICH. A run in whose session Wine crashed after the program had ended
    well is run once more, in a fresh prefix: its registry is the crash's."""
    crashed = run_once(which, program, prefix_name, personality, inspector, work, problems)
    if crashed:
        said = f"{which}: Wine crashed in its session after it had ended with exit code 0"
        common.note(f"{said}; its registry is Wine's debugger's, and it is run once more in a fresh prefix; "
                    f"Wine said: {crashed}")
        records.record("retry", said)
        crashed = run_once(which, program, prefix_name, personality, inspector, work, problems)
        if crashed:
            problems.add(f"Wine crashed in the {which} session at both runs, after it had ended with exit code 0 "
                         f"(its registry cannot be compared): {crashed}")


def run_once(which, program, prefix_name, personality, inspector, work, problems):
    """One run of run_and_close; Wine's line when it crashed in a session whose program had
    ended with exit code 0 (nothing else judged of the run is lost), else None."""
    found = len(problems)
    prefix = wine.use_prefix(personality, prefix_name, fresh=True)
    copy_registry(prefix, work / which / "before", "lacks")

    common.step(f"{which} as {personality} in {prefix} (DISPLAY={os.environ['DISPLAY']})")
    run = wine.start(which, program)
    # A program Wine could not start has no window to wait for.
    if not run.started:
        common.fail(run.said)
    if not driver_key_seen(which, work):
        problems.add(f"the {which} session never had {DRIVER_KEY}: the driver's time cannot be evened out")
    inspector_run, report = run_case.inspect(inspector, "sc-close")
    if not inspector_run.ok:
        problems.add(f"the inspector did not close the {which} window: {inspector_run.said}")
    for line in report:
        if line.startswith("action "):
            print(line)
    run_case.saw_window_go(report, which)
    ended_well = wine.finish(run, wine.WINE_EXIT_BOUND)
    if not ended_well:
        problems.add(f"{run.said}, expected exit code 0")
    # The server writes the registry files when it ends.
    if not wine.end_session(prefix):
        problems.add(f"the Wine session of {prefix} had to be ended after {which} had ended")
    copy_registry(prefix, work / which / "after", "lost")
    crash = WINE_CRASH.search(run.wine_output())
    if crash and ended_well and len(problems) == found:
        return crash.group(0)
    return None


def registry_problems(work, problems):
    """What differs between the registry files the two runs left in WORK (WORK/WHICH/before and
    WORK/WHICH/after, WHICH osver or reference-window), and what the comparison could not see,
    added to PROBLEMS; the differing lines are written out as they are found."""
    system = []
    for name in REGISTRY_FILES:
        readings = {which: normalised(work / which / "before" / name, work / which / "after" / name)
                    for which in ("osver", "reference-window")}
        # An empty file before a run makes the whole run read as nothing, for both alike.
        if not readings["osver"] or not readings["reference-window"]:
            problems.add(f"{name} reads as nothing around a run: the comparison sees none of it")
        if readings["osver"] != readings["reference-window"]:
            write_lines(differences(readings["reference-window"], readings["osver"]))
            problems.add(f"osver left {name} other than the bare window program did "
                         "(above: - reference window, + osver)")
        if name == "system.reg":
            system = readings["osver"]
    # Equal files would also come from a comparison that saw nothing.
    if not any(WRITTEN_KEY.fullmatch(line) for line in system):
        problems.add("no key of system.reg was written during the run: the comparison sees none of Wine's own writes")


def compare(argv):
    if len(argv) != 4:
        common.fail(USAGE)
    personality, osver, reference, inspector = argv
    wine.require_wine()
    for program in (osver, reference, inspector):
        if not os.path.isfile(program):
            common.fail(f"no program at {program}")

    problems = common.Problems()
    work = processes.temporary_folder()
    display.start_display()
    run_and_close("osver", osver, f"registry-osver-{personality}", personality, inspector, work, problems)
    run_and_close("reference-window", reference, f"registry-reference-{personality}", personality, inspector, work,
                  problems)

    registry_problems(work, problems)

    problems.check(f"{personality}/registry-unchanged")
    common.step(f"passed: {personality}/registry-unchanged, osver left the registry as the bare window program did")


def body(argv):
    if argv[:1] == ["--normalised"]:
        if len(argv) != 3 or not all(os.path.isfile(path) for path in argv[1:]):
            common.fail(NORMALISED_USAGE)
        write_lines(normalised(argv[1], argv[2]))
        return 0
    return compare(argv)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    processes.main(body)
