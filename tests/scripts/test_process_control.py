"""The process control of harness.processes (and the display and the Wine session's end that
lean on it), driven from outside: small Python scripts that use the library are generated,
each held in a step, then sent TERM or INT (or let end), and each must end as its case says,
within a bound made of the library's own bounds: its exit code, its caller's clean-up run to
its last line, and nothing it started left, children that ignore TERM and processes
reparented away from it included. The scan by the mark must find what a script started and
nothing of its own. A table of deadlines checks what `bounded` gives while a script works,
while it cleans up, and what deadline a child script gets; a table of waits checks that each
is cut to the deadline. A child's status must survive its id going to another process, and
a process found by a scan whose id goes to a stranger before it is read or signalled must
leave the stranger alone. Importing the library sets nothing and registers nothing, and the
clean-up runs its stages in their order.

The cases share nothing: the module's fixture starts them all at once, each driven from a
thread of its own, and each test judges one case. A case whose script dies before its
verdict line, or whose driver gives no verdict, fails.
"""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import pytest

from harness import processes

ROOT = pathlib.Path(__file__).resolve().parents[2]
PYTHON = sys.executable

# What a caller passes down, which the generated scripts start without: they are the scripts
# a user starts. The bounds wanted are theirs, read from the library so.
GIVEN = ("OSVER_DEADLINE", "OSVER_TIME_LIMIT", "OSVER_SIGNAL_GRACE")

# Added to every bound the library gives: a busy machine's scheduling, a killed process's
# last moment, a scan of /proc.
MARGIN = 2
# For the processes a held case's step started to be found, once it is held.
FOUND_BOUND = 10
# What a case does besides its waits, on a busy machine: see drive_wait.
CLEANUP_WORK = 3
# How long a test waits for its case's driver to give its verdict: past every case's own
# bounds, so that a driver that hangs is named instead of hanging the run.
VERDICT_BOUND = 150


def given_env(extra=None):
    # The drivers run in threads, while pytest names its running test in the environment.
    env = {key: value for key, value in processes.environment().items() if key not in GIVEN}
    env.update(extra or {})
    return env


def library_values(extra=None):
    code = ("import sys; sys.path.insert(0, sys.argv[1]); from harness import processes as p; "
            "print(p.SIGNAL_END_BOUND, p.SIGNAL_CLEANUP_BOUND, p.SIGNAL_GRACE, p.CLEANUP_SHARE, p.DEADLINE_MARGIN)")
    done = subprocess.run([PYTHON, "-c", code, str(ROOT / "scripts" / "lib")], env=given_env(extra),
                          capture_output=True, text=True, timeout=60, check=False)
    words = done.stdout.split()
    if done.returncode != 0 or len(words) != 5 or not all(word.isdigit() for word in words):
        pytest.fail(f"cannot read the library's bounds: exit {done.returncode}, {done.stdout!r} {done.stderr!r}")
    return [int(word) for word in words]


# --- What the test sees of processes, by its own means ---

def state_of(pid):
    """The state letter of process `pid`, its parent and its process group, or None when gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text(errors="replace")
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2])


def carries(pid, line):
    """Whether process `pid` has line `line` exactly in its environment; a zombie's reads empty."""
    try:
        return line.encode() in pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return False


def carrying(line):
    """The live processes whose environment has line `line` exactly, as {pid: name}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or not carries(entry, line):
            continue
        try:
            found[int(entry)] = pathlib.Path(f"/proc/{entry}/comm").read_text(errors="replace").strip()
        except OSError:
            continue
    return found


def shown(found):
    return " ".join(f"{pid} {name}" for pid, name in sorted(found.items()))


def kill_carrying(line):
    """Kills whatever a case's script left, a faulty library's leftovers: the test's own
    clean-up, since the library's may be the faulty one."""
    for pid in carrying(line):
        # Held, then read again through the hold: since the scan its id may have gone to
        # a process of the machine, which the pidfd of a process that has ended cannot reach.
        try:
            held = os.pidfd_open(pid)
        except OSError:
            continue
        try:
            if carries(pid, line):
                signal.pidfd_send_signal(held, signal.SIGKILL)
        except OSError:
            pass
        finally:
            os.close(held)


def until(condition, bound, step=0.05):
    """Waits at most `bound` seconds for `condition()`; its last value."""
    end = time.monotonic() + bound
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def left_after(tag):
    """What still carries `tag` once what was killed has had the margin to be gone."""
    until(lambda: not carrying(tag), MARGIN)
    return carrying(tag)


def nothing_left(problems, tag, settle=False):
    """Adds to `problems` what still carries `tag` (once what was killed has had the margin
    to be gone, with `settle`), and ends it."""
    left = left_after(tag) if settle else carrying(tag)
    if left:
        problems.append(f"left running: {shown(left)}")
        kill_carrying(tag)


def read_out(dir):
    """What a case's script wrote to its `out` file, as key: the rest of the line (the last
    line of a key counts); empty when it wrote none."""
    out = {}
    for line in (dir / "out").read_text().splitlines() if (dir / "out").exists() else []:
        key, _, rest = line.partition(" ")
        out[key] = rest
    return out


def tail(path, lines=8):
    try:
        text = pathlib.Path(path).read_text(errors="replace").splitlines()
    except OSError:
        return "(no log)"
    return " | ".join(text[-lines:]) or "(empty log)"


# --- What every generated script starts with ---
# `held` is a step: the process writes its id down, tells the test it runs, and becomes the
# command. ORPHANER is a step that leaves two sleeps reparented away from the script (one in
# a session of its own, one double-forked), their ids in orphans, and ends: small shell
# fixtures that wait for nothing. caller_clean_up is the caller's own clean-up; its last line
# writes down whether the step still ran when it began, and is the script's verdict line.
PRELUDE = r'''
import os, pathlib, sys, time
sys.path.insert(0, str(pathlib.Path(os.environ["OSVER_PROCTEST_ROOT"]) / "scripts" / "lib"))
from harness import common, display, processes
dir = pathlib.Path(os.environ["OSVER_PROCTEST_DIR"])
(dir / "pid").write_text(f"{os.getpid()}\n")


def append(name, *words):
    with open(dir / name, "a") as file:
        file.write(" ".join(str(word) for word in words) + "\n")


def watch(*pids):
    for pid in pids:
        append("watch", pid)


def verdict(text="done"):
    append("verdict", text)


def held(*argv):
    return ["sh", "-c", 'echo $$ >"$0/step"; echo $$ >>"$0/watch"; touch "$0/ready"; exec "$@"', str(dir), *argv]


ORPHANER = ["sh", "-c", 'setsid sleep 600 & echo $! >>"$0/orphans"; (sleep 600 & echo $! >>"$0/orphans")', str(dir)]


def step_state():
    try:
        pid = int((dir / "step").read_text())
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except (OSError, ValueError):
        return None
    return text[text.rindex(")") + 2:].split()[0]


def caller_clean_up():
    (dir / "cleaned").write_text("step gone\n" if step_state() in (None, "Z") else "step running\n")


def wait_for(name, bound=600, cut=True):
    """Waits for the driver's sign; `cut` to the deadline, unless what it waits for is the
    driver's own set-up, which a deadline already over must not hurry."""
    bound = processes.deadline.bounded(bound) if cut else bound
    end = time.monotonic() + bound
    while not (dir / name).exists():
        if time.monotonic() >= end:
            common.fail(f"no {name} within {bound:.0f} s")
        time.sleep(0.05)
'''

FOOTER = '''
if __name__ == "__main__":
    processes.main(body)
'''


class Bounds:
    """The library's bounds, as a user's script gets them."""

    def __init__(self):
        self.end, self.cleanup, self.grace, self.share, self.deadline_margin = library_values()
        # What a script started by one of them gives what it ends.
        self.inner_grace = library_values({"OSVER_SIGNAL_GRACE": str(self.grace)})[2]
        # For a generated script to reach its step: it only imports the library and starts a child.
        self.start = self.end + MARGIN


class Verdict:
    """One case: its driver runs in a thread of its own and adds what it finds wrong; the
    case's test waits for it and judges."""

    def __init__(self, name, drive, log=None):
        self.name = name
        self.problems = []
        self.summary = None
        self.log = log
        self._drive = drive
        self._finished = threading.Event()
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)

    def start(self):
        self._thread.start()

    def _run(self):
        try:
            self.summary = self._drive(self.problems)
        except Exception:  # noqa: BLE001  (a driver that stops gives that as its verdict)
            self.problems.append(f"its driver stopped before its verdict: {traceback.format_exc()}")
        finally:
            self._finished.set()

    def join(self, bound):
        self._finished.wait(bound)

    def judge(self, probe):
        assert probe is None, probe
        self._finished.wait(VERDICT_BOUND)
        assert self._finished.is_set(), f"{self.name}: gave no verdict within {VERDICT_BOUND} s"
        shown_log = f"\n     | {tail(self.log)}" if self.problems and self.log else ""
        assert not self.problems, "\n".join(f"FAIL {self.name}: {problem}" for problem in self.problems) + shown_log
        assert self.summary, f"{self.name}: its driver ended without a verdict"
        print(f"ok   {self.summary}")


class Work:
    """The folder and the tags of one run of this test; what its clean-up ends."""

    def __init__(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="osver-proctest."))
        self.ids = []
        self.extra = []  # processes of the test's own making: (Popen, what)
        # Set once the stale-id case has given its id to a stranger: until then no other
        # case sends the counter of ids racing round.
        self.stranger_placed = threading.Event()
        # And each set once its stranger case's script has ended: those set the counter too.
        self.placing = []

    # Every case's script runs with a tag of its own in the environment, which whatever it
    # starts inherits, forked or executed; the test finds what is left by that tag, not by the
    # script's mark: the mark is what the library under test looks for, and a mark names a
    # pid, which a range of 32768 pids gives out again soon on a busy machine.
    def tag(self, case_id):
        return f"OSVER_PROCTEST={os.getpid()}/{case_id}"

    def dir(self, case_id):
        self.ids.append(case_id)
        folder = self.folder / case_id
        folder.mkdir()
        return folder

    def env(self, case_id, extra=None):
        name, value = self.tag(case_id).split("=", 1)
        return given_env({name: value, "OSVER_PROCTEST_DIR": str(self.folder / case_id),
                          "OSVER_PROCTEST_ROOT": str(ROOT), **(extra or {})})

    def script(self, case_id, body, name="script.py", pid_file="pid"):
        """A generated script; one started by another writes its id to a file of its own."""
        path = self.folder / case_id / name
        path.write_text(PRELUDE.replace('(dir / "pid")', f'(dir / "{pid_file}")') + body + FOOTER)
        return path

    def clean_up(self):
        for process, _ in self.extra:
            if process.poll() is None:
                process.kill()
                process.wait(10)
        for case_id in self.ids:
            kill_carrying(self.tag(case_id))
        shutil.rmtree(self.folder, ignore_errors=True)


# Held while this process starts one: the stale-id case gives an id to a process of its own
# by setting the counter of ids just below it, and no other driver's start may take it.
SPAWN = threading.Lock()


def launch(work, case_id, argv, *, extra=None, log="log"):
    """Starts a case's script in a session of its own, as a user's shell would start it."""
    with open(work.folder / case_id / log, "wb") as output, SPAWN:
        return subprocess.Popen(argv, env=work.env(case_id, extra), stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.STDOUT, start_new_session=True)


def ended_within(process, bound):
    try:
        process.wait(bound)
        return True
    except subprocess.TimeoutExpired:
        return False


def status_problem(status, want):
    if status == want:
        return None
    if status < 0:
        return f"killed by signal {-status} instead of exiting with {want}"
    return f"exit {status}, not {want}"


def parents_of(pid):
    """The ids up from process `pid` to the first process."""
    found = []
    while pid > 1:
        info = state_of(pid)
        if info is None:
            break
        pid = info[1]
        found.append(pid)
    return found


def display_start_bound():
    """What the library gives a display to start, which this case's step waits on."""
    from harness import display
    return display.DISPLAY_START_BOUND


# --- The cases held in a step and sent TERM or INT, or let end ---
# start: plain (INT ignored, as a background job of a shell), or terminal (INT not ignored,
# as an interactive shell starts it); action once the step runs: term (a TERM to the script),
# int-group (an INT to its process group, as ^C does) or go (it ends by itself); want the exit
# code; least and most the time from then to its end (names of the library's bounds); checks:
# step-ended (the step had ended when the caller's clean-up began), reparented (the processes
# watched were reparented away from the script before the test acted), inner-cleaned (the
# script that was its step cleaned up too), and those of the display and the caller's
# variables; session-ended (the Wine session was ended, by the stand-in server's -k). With
# `server`, the stand-in Wine server the script is given.
# A Wine server whose session never ends by itself: -w returns only once -k has been run.
LINGERING_SERVER = """#!/bin/sh
case "$1" in
  -k) touch "$WINEPREFIX/killed" ;;
  -w) while [ ! -e "$WINEPREFIX/killed" ]; do sleep 0.1; done ;;
esac
"""
HELD_CASES = {
    "term-step": dict(what="a TERM during a step", action="term", want=143, least="0", most="end",
                      checks={"step-ended"}, body='''
def body(arguments):
    processes.on_cleanup(caller_clean_up)
    processes.run(held("sleep", "600"))
'''),
    # After a TERM nobody waits for a Wine session to end by itself: the clean-up ends it at
    # once, where it would otherwise wait the session's whole bound.
    "term-wine-session": dict(what="a TERM with a Wine session whose server lingers", action="term", want=143,
                              least="0", most="end", checks={"step-ended", "session-ended"}, server=LINGERING_SERVER,
                              body='''
from harness import wine


def body(arguments):
    processes.on_cleanup(caller_clean_up)
    prefix = dir / "prefix"
    prefix.mkdir()
    processes.on_cleanup(lambda: wine.end_session(prefix), processes.SESSIONS)
    processes.run(held("sleep", "600"))
'''),
    "int-terminal": dict(what="an INT to the process group, as from a terminal", start="terminal",
                         action="int-group", want=130, least="0", most="end", checks={"step-ended"}, body='''
def body(arguments):
    processes.on_cleanup(caller_clean_up)
    processes.run(held("sleep", "600"))
'''),
    # Its caller's clean-up waits on a step of its own and would take 600 s; a child started
    # in the background must still be ended after it, and the script's exit code kept.
    "term-clean-up": dict(what="a TERM during its caller's slow clean-up", action="term", want=3, least="0",
                          most="end", checks=set(), body='''
def slow_clean_up():
    processes.run(held("sleep", "600"))
    caller_clean_up()


def body(arguments):
    processes.on_cleanup(slow_clean_up)
    child = processes.start(["sleep", "600"])
    watch(child.pid)
    return 3
'''),
    "term-ignored": dict(what="a TERM during a step that ignores TERM", action="term", want=143, least="grace",
                         most="cleanup", checks={"step-ended"}, body='''
def body(arguments):
    processes.on_cleanup(caller_clean_up)
    processes.run(["sh", "-c", 'trap "" TERM; echo $$ >"$0/step"; echo $$ >>"$0/watch"; touch "$0/ready"; sleep 600',
                   str(dir)])
'''),
    # Its step is a script of the library too, whose own step ignores TERM: that script must
    # be given the time to kill its step and still clean up before its caller kills it. Its
    # own clean-up takes a second, as ending a display does, well within the share it keeps.
    "term-nested": dict(what="a TERM to a script whose step is a script whose step ignores TERM", action="term",
                        want=143, least="inner_grace", most="cleanup", checks={"inner-cleaned"},
                        inner='''
def inner_clean_up():
    time.sleep(1)
    (dir / "inner-cleaned").touch()


def body(arguments):
    processes.on_cleanup(inner_clean_up)
    processes.run(["sh", "-c", 'trap "" TERM; echo $$ >>"$0/watch"; touch "$0/ready"; sleep 600', str(dir)])
''', body='''
def body(arguments):
    processes.on_cleanup(caller_clean_up)
    processes.run([sys.executable, str(dir / "inner.py")])
'''),
    "orphans-exit": dict(what="a normal end after a step left processes reparented", action="go", want=0,
                         least="0", most="cleanup", checks={"reparented"}, body='''
def body(arguments):
    processes.on_cleanup(caller_clean_up)
    processes.run(ORPHANER)
    (dir / "ready").touch()
    wait_for("go")
'''),
    "orphans-term": dict(what="a TERM after a step left processes reparented", action="term", want=143, least="0",
                         most="end", checks={"reparented", "step-ended"}, body='''
def body(arguments):
    processes.on_cleanup(caller_clean_up)
    processes.run(ORPHANER)
    processes.run(held("sleep", "600"))
'''),
    # Its caller's clean-up reads the caller's own variables, by names as common as prefix,
    # pid and status; and a child it started must still be ended after it.
    "own-variables": dict(what="a normal end whose caller's clean-up reads the caller's variables", action="go",
                          want=0, least="0", most="cleanup", checks={"reads-own"}, body='''
prefix = str(dir / "prefix")
pid = os.getpid()
status = "mine"
left = "none"


def reads_own():
    (dir / "read").write_text(f"{prefix} {pid} {status} {left}\\n")
    caller_clean_up()


def body(arguments):
    processes.on_cleanup(reads_own)
    child = processes.start(["sleep", "600"])
    watch(child.pid)
    (dir / "ready").touch()
    wait_for("go")
'''),
    # A shell that exported DISPLAY empty leaves no display: one is started, and the clean-up
    # stops it. A display the environment names is kept, and none is started.
    "display-empty": dict(what="ensure_display with DISPLAY set but empty", action="go", want=0, least="0",
                          most="cleanup", checks={"display-started"}, env={"DISPLAY": ""},
                          start_bound=display_start_bound(), body='''
def body(arguments):
    processes.on_cleanup(caller_clean_up)
    display.ensure_display()
    (dir / "display").write_text(os.environ.get("DISPLAY", "(unset)"))
    (dir / "ready").touch()
    wait_for("go")
'''),
    "display-kept": dict(what="ensure_display with DISPLAY set", action="go", want=0, least="0", most="cleanup",
                         checks={"display-kept"}, env={"DISPLAY": ":4242"}, body='''
def body(arguments):
    processes.on_cleanup(caller_clean_up)
    display.ensure_display()
    (dir / "display").write_text(os.environ.get("DISPLAY", "(unset)"))
    (dir / "ready").touch()
    wait_for("go")
'''),
}


def drive_held(work, bounds, case_id, case):
    dir = work.dir(case_id)
    tag = work.tag(case_id)
    what = case["what"]
    least = getattr(bounds, case["least"]) if case["least"] != "0" else 0
    most = getattr(bounds, case["most"])
    checks = case["checks"]
    script = work.script(case_id, case["body"])
    if "inner" in case:
        work.script(case_id, case["inner"], "inner.py", pid_file="inner-pid")

    def drive(problems):
        if "display-started" in checks and shutil.which("Xvfb") is None:
            problems.append("cannot look: Xvfb is not installed, so no display can be started")
            return None
        signals = "--default-signal=INT" if case.get("start") == "terminal" else "--ignore-signal=INT"
        extra = dict(case.get("env", {}))
        if "server" in case:
            server = dir / "wineserver"
            server.write_text(case["server"])
            server.chmod(0o755)
            extra["OSVER_WINESERVER"] = str(server)
        launcher = launch(work, case_id, ["env", signals, PYTHON, str(script)], extra=extra)
        start_bound = bounds.start + case.get("start_bound", 0)
        if not until(lambda: (dir / "ready").exists() or launcher.poll() is not None, start_bound) \
                or not (dir / "ready").exists():
            problems.append(f"never reached its step within {start_bound} s: {tail(dir / 'log', 5)}")
            if launcher.poll() is None:
                kill_carrying(tag)
            launcher.wait(30)
            return None
        spid = int((dir / "pid").read_text())
        mark = f"OSVER_RUN_MARK_{spid}=1"

        # What the checks after the end rely on: each process watched runs now, the library's
        # scan finds it by the script's mark, and the test finds it by the tag. A process the
        # step started may still be between its exec()s (setsid, then sleep), when its
        # environment reads as empty: the scans are made again until each is found, for a while.
        orphans = [int(word) for word in (dir / "orphans").read_text().split()] if (dir / "orphans").exists() else []
        watched = [int(word) for word in (dir / "watch").read_text().split()] if (dir / "watch").exists() else []
        looked_until = time.monotonic() + FOUND_BOUND
        while True:
            by_mark = {pid for pid, _ in processes.processes_with(mark)}
            by_tag = carrying(tag)
            if all(pid in by_mark and pid in by_tag for pid in watched + orphans) or time.monotonic() >= looked_until:
                break
            time.sleep(processes.POLL)
        if "reparented" in checks and len(orphans) != 2:
            problems.append(f"cannot check reparented processes: the step wrote down {orphans}, not two")
        for pid in watched + orphans:
            if pid not in by_mark:
                problems.append(f"cannot look: process {pid} it started is not found by its mark {mark}")
            elif pid not in by_tag:
                problems.append(f"cannot look: process {pid} it started is not found by the tag {tag}")
            if "reparented" in checks and pid in orphans and spid in parents_of(pid):
                problems.append(f"cannot check a reparented process: {pid} is still below the script")
        servers = [pid for pid, name in by_tag.items() if name == "Xvfb"]
        shown_display = (dir / "display").read_text() if (dir / "display").exists() else "(not written down)"
        if "display-started" in checks:
            if not re.fullmatch(r":[0-9]+", shown_display):
                problems.append(f"with DISPLAY set but empty, DISPLAY is now {shown_display!r}, "
                                "not a display it started")
            if not servers:
                problems.append(f"with DISPLAY set but empty, no Xvfb was started (running: {shown(by_tag)})")
        if "display-kept" in checks:
            if shown_display != ":4242":
                problems.append(f"DISPLAY :4242 was not kept: it is now {shown_display!r}")
            if servers:
                problems.append(f"with DISPLAY set, a display was started all the same: {servers}")

        action = case["action"]
        if action == "term":
            os.kill(spid, signal.SIGTERM)
        elif action == "int-group":
            if os.getpgid(spid) != spid:
                problems.append("cannot send INT as a terminal does: the script does not lead a process group "
                                "of its own")
                os.kill(spid, signal.SIGTERM)
            else:
                os.killpg(spid, signal.SIGINT)
        else:
            (dir / "go").touch()
        started = time.monotonic()
        if not ended_within(launcher, most + MARGIN):
            problems.append(f"still running {most + MARGIN} s after the {action} (the library's bound {most} s): "
                            f"{shown(carrying(tag))}")
            kill_carrying(tag)
            launcher.wait(30)
            return None
        took = time.monotonic() - started

        problem = status_problem(launcher.returncode, case["want"])
        if problem:
            problems.append(problem)
        if took < least - 1:
            problems.append(f"ended {took:.1f} s after the {action}, before the {least} s what it started is given "
                            f"to end by itself")
        if not (dir / "cleaned").exists():
            problems.append("its caller's clean-up did not run to its last line")
        elif "step-ended" in checks and (dir / "cleaned").read_text().strip() != "step gone":
            problems.append("the step still ran when the caller's clean-up began")
        if "session-ended" in checks and not (dir / "prefix" / "killed").exists():
            problems.append("its Wine session was not ended: the server's -k never ran")
        if "inner-cleaned" in checks and not (dir / "inner-cleaned").exists():
            problems.append("the clean-up of the script that was its step did not run: killed before it could")
        if "reads-own" in checks:
            read = (dir / "read").read_text().strip() if (dir / "read").exists() else "(nothing)"
            if read != f"{dir / 'prefix'} {spid} mine none":
                problems.append(f"its caller's clean-up read {read!r}, not the caller's own variables")
        # Nothing of it may be left; what was killed is given the margin to be gone.
        nothing_left(problems, tag, settle=True)
        return f"{what}: exit {case['want']} {took:.1f} s after the {action}, its clean-up ran, nothing left"

    return Verdict(what, drive, dir / "log")


# --- What the scan finds ---
# By its mark a script finds what it started, and nothing of its own. Its clean-up, traced,
# must signal only what it started.
SCAN = '''
def body(arguments):
    mark = f"OSVER_RUN_MARK_{os.getpid()}=1"
    if mark.split("=")[0] not in os.environ:
        common.fail(f"cannot look: the library's mark is not {mark}")
    os.environ["WINEPREFIX"] = str(dir / "prefix")
    prefix = f"WINEPREFIX={dir / 'prefix'}"
    alone = processes.processes_with(mark) + processes.processes_with(prefix)
    (dir / "found-alone").write_text("".join(f"{pid} {name}\\n" for pid, name in alone))
    child = processes.start(["sleep", "600"])
    (dir / "started").write_text(f"{child.pid}\\n")
    (dir / "found").write_text("".join(f"{pid} {name}\\n" for pid, name in processes.processes_with(mark)))
    child.end(1)
    left = processes.wait_until_none_left([mark, prefix], 1)
    (dir / "left").write_text(processes.describe(left))
    (dir / "left-status").write_text("0\\n" if not left else "1\\n")
    verdict()
'''


def drive_scan(work, bounds):
    case_id = "scan"
    dir = work.dir(case_id)
    tag = work.tag(case_id)
    script = work.script(case_id, SCAN)
    what = "the scan by the mark"

    def drive(problems):
        if shutil.which("strace") is None:
            problems.append("cannot look: strace is not installed, so what the clean-up signals cannot be seen")
            return None
        started = time.monotonic()
        traced = launch(work, case_id, ["strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=kill,tkill,tgkill",
                                        "-e", "signal=none", "-o", str(dir / "kills"), PYTHON, str(script)])
        if not ended_within(traced, bounds.cleanup + MARGIN):
            problems.append(f"the script still ran after {bounds.cleanup + MARGIN} s: {shown(carrying(tag))}")
            kill_carrying(tag)
            traced.wait(30)
            return None
        took = time.monotonic() - started
        if traced.returncode != 0:
            problems.append(f"exit {traced.returncode}: {tail(dir / 'log', 3)}")
        sleeper = (dir / "started").read_text().strip() if (dir / "started").exists() else ""
        kills = (dir / "kills").read_text() if (dir / "kills").exists() else ""
        if not sleeper or not kills:
            problems.append(f"cannot look: the script wrote down no child, or strace no trace: {tail(dir / 'log', 3)}")
            return None
        if not (dir / "verdict").exists():
            problems.append(f"its script died before its verdict line: {tail(dir / 'log', 3)}")
        alone = (dir / "found-alone").read_text() if (dir / "found-alone").exists() else "(not written down)"
        if alone:
            problems.append(f"with nothing started, the scan found: {alone.strip()}")
        found = (dir / "found").read_text().strip() if (dir / "found").exists() else "(not written down)"
        if found != f"{sleeper} sleep":
            problems.append(f"with one child started ({sleeper}), the scan found: {' '.join(found.splitlines())}")
        if (dir / "left-status").exists() and (dir / "left-status").read_text().strip() != "0":
            problems.append(f"wait_until_none_left saw processes once the child had gone: {(dir / 'left').read_text()}")
        # Every TERM or KILL the run sent, by target: the child's end (its id, or its group's,
        # which is its id), and nothing else.
        targets = set(re.findall(r"\b(?:kill|tkill)\((-?[0-9]+), SIG(?:TERM|KILL)", kills))
        targets |= {f"thread {target}" for target in re.findall(r"tgkill\([0-9]+, ([0-9]+), SIG(?:TERM|KILL)", kills)}
        if not targets or not targets <= {sleeper, f"-{sleeper}"}:
            problems.append(f"the run signalled {' '.join(sorted(targets)) or 'nothing'} instead of its one child "
                            f"{sleeper} alone")
        nothing_left(problems, tag)
        return f"{what}: finds the one child and nothing of its own; the clean-up signals nothing else ({took:.1f} s)"

    return Verdict(what, drive, dir / "log")


# --- The deadline ---
# A script writes down what bounded gives while it works and while it cleans up; its child
# script writes down the OSVER_DEADLINE (and any OSVER_TIME_LIMIT) it got, and what bounded
# gives it in turn. Each figure comes with the times it was asked between, and the script
# writes down the times its session began between: what bounded must give follows from
# those alone, however slow the machine.
DEADLINE = '''
def measure(key, bound):
    before = time.time()
    got = processes.deadline.bounded(bound)
    append("out", key, got, before, time.time())


def own_clean_up():
    measure("clean-up", 1000)
    measure("clean-up-zero", 0)
    verdict()


def body(arguments):
    append("out", "started", time.time())
    processes.on_cleanup(own_clean_up)
    measure("work", 1000)
    measure("work-own", 10)
    measure("work-zero", 0)
    before = time.time()
    passed = processes.deadline.passed()
    append("out", "passed", "yes" if passed else "no", before, time.time())
    # The child is the case's own set-up, which a deadline over from the start would cut to
    # 1 s: it is waited for without the deadline, and what it writes down says the rest.
    child = processes.start([sys.executable, str(dir / "deadline-child.py")])
    end = time.monotonic() + SET_UP_BOUND
    while child.running and time.monotonic() < end:
        time.sleep(0.05)


append("out", "start", time.time())
SET_UP_BOUND = 120
'''
DEADLINE_CHILD = '''
append("out", "child-got-deadline", os.environ.get("OSVER_DEADLINE", "none"))
append("out", "child-got-limit", os.environ.get("OSVER_TIME_LIMIT", "none"))


def measure(key, bound):
    before = time.time()
    got = processes.deadline.bounded(bound)
    append("out", key, got, before, time.time())


def own_clean_up():
    measure("child-clean-up", 1000)
    append("out", "child-done", "yes")


def body(arguments):
    processes.on_cleanup(own_clean_up)
    measure("child-work", 1000)
'''

# No deadline; one with time for a child's share too; one whose working time is over but
# whose clean-up has time left; one over before the script starts; a caller's deadline alone;
# and a caller's deadline with a limit of the script's own, each the earlier in turn: a limit
# cannot widen what the caller gave. The figures follow from the library's margin and share.
ROOMY = processes.DEADLINE_MARGIN + 2 * processes.CLEANUP_SHARE + 100
CLEANING_ONLY = processes.DEADLINE_MARGIN + processes.CLEANUP_SHARE // 2
DEADLINE_CASES = [
    # (id, OSVER_TIME_LIMIT or None, OSVER_DEADLINE as seconds from the launch or None)
    ("none", None, None),
    (f"{ROOMY}", ROOMY, None),
    (f"{CLEANING_ONLY}", CLEANING_ONLY, None),
    ("1", 1, None),
    (f"inherited-{ROOMY}", None, ROOMY),
    (f"inherited-{CLEANING_ONLY}-limit-{ROOMY}", ROOMY, CLEANING_ONLY),
    (f"inherited-{ROOMY}-limit-{CLEANING_ONLY}", CLEANING_ONLY, ROOMY),
]


def drive_deadline(work, bounds, limit, inherited, case_id):
    dir = work.dir(f"deadline-{case_id}")
    tag = work.tag(f"deadline-{case_id}")
    what = f"deadline {case_id}"
    script = work.script(dir.name, DEADLINE)
    work.script(dir.name, DEADLINE_CHILD, "deadline-child.py", pid_file="child-pid")

    def drive(problems):
        extra = {}
        if limit is not None:
            extra["OSVER_TIME_LIMIT"] = str(limit)
        launched = time.time()
        given = None
        if inherited is not None:
            given = int(launched) + inherited
            extra["OSVER_DEADLINE"] = str(given)
        script_process = launch(work, dir.name, [PYTHON, str(script)], extra=extra)
        # Nothing to end: its clean-up is over within the bound it has after a signal, once it
        # and its child script have started.
        bound = bounds.cleanup + MARGIN + 2 * bounds.start
        if not ended_within(script_process, bound):
            problems.append(f"the script still ran after {bound} s")
            kill_carrying(tag)
            script_process.wait(30)
            return None
        if script_process.returncode != 0:
            problems.append(f"exit {script_process.returncode}: {tail(dir / 'log', 3)}")
        out = {}
        for line in (dir / "out").read_text().splitlines() if (dir / "out").exists() else []:
            key, *words = line.split()
            out[key] = words
        if "start" not in out or "started" not in out:
            problems.append(f"cannot check: the script did not write down when it started: {tail(dir / 'log', 3)}")
            return None
        if not (dir / "verdict").exists() or "child-done" not in out:
            problems.append(f"its script died before its verdict line: {tail(dir / 'log', 3)}")
        # The process began after its launch, and its session before "started": its deadline
        # is the limit from the process's start less what the test runner needs, or the
        # caller's when that is earlier (to the second either way); its working time ends the
        # clean-up's share before; a child's, a share before that.
        last = float(out["started"][0])
        end = None
        if limit is not None:
            end = (launched + limit - bounds.deadline_margin - 1, last + limit - bounds.deadline_margin + 1)
        if given is not None:
            end = (min(end[0], given), min(end[1], given)) if end else (given, given)

        def shifted(by):
            return None if end is None else (end[0] - by, end[1] - by)

        working = shifted(bounds.share)
        child_working = shifted(2 * bounds.share)

        def bounded_range(bound, ends, before, after):
            if ends is None:
                return max(bound, 1), max(bound, 1)
            low, high = ends[0] - after, ends[1] - before
            return max(min(bound, low), 1), max(min(bound, high), 1)

        rows = [
            ("work", "bounded 1000 while working: cut to the time left less the clean-up's share", working, 1000),
            ("work-own", "a bound smaller than the time left is kept", working, 10),
            ("work-zero", "bounded never gives less than 1", working, 0),
            ("clean-up", "bounded 1000 in the clean-up: the whole time left", end, 1000),
            ("clean-up-zero", "bounded never gives less than 1, in the clean-up too", end, 0),
            ("child-work", "the child keeps a clean-up share of its own", child_working, 1000),
            ("child-clean-up", "the child's clean-up ends before the script's share begins", working, 1000),
        ]
        for key, why, ends, bound in rows:
            if key not in out:
                problems.append(f"{key}: nothing written down ({why})")
                continue
            got, before, after = (float(word) for word in out[key])
            low, high = bounded_range(bound, ends, before, after)
            if not low - 0.01 <= got <= high + 0.01:
                problems.append(f"{key}: {got:.2f}, not within {low:.2f}..{high:.2f} ({why})")
        # Whether the working time was over when it was asked, unless that moment falls
        # within the second the deadline is known to.
        got_passed = out.get("passed", ["(nothing)", "0", "0"])
        passed = "no"
        if working is not None and working[1] <= float(got_passed[1]):
            passed = "yes"
        elif working is not None and working[0] < float(got_passed[2]):
            passed = None
        if passed is not None and got_passed[0] != passed:
            problems.append(f"passed: {got_passed[0]}, not {passed} (deadline.passed once the working time is over)")
        got_deadline = out.get("child-got-deadline", ["(nothing)"])[0]
        if working is None:
            if got_deadline != "none":
                problems.append(f"child-got-deadline: {got_deadline}, not none (no deadline, none passed down)")
        else:
            try:
                value = float(got_deadline)
            except ValueError:
                value = None
            if value is None or not working[0] - 1 <= value <= working[1] + 1:
                problems.append(f"child-got-deadline: {got_deadline}, not within {working[0]:.0f}..{working[1]:.0f} "
                                "(a child's deadline leaves the script its clean-up's share)")
        if out.get("child-got-limit") != ["none"]:
            problems.append(f"child-got-limit: {out.get('child-got-limit')}, not none (the limit is not passed on: "
                            "a child would start its clock again)")
        nothing_left(problems, tag)
        return f"{what}: bounded and the child's deadline as the limit, the caller's deadline, the margin and " \
               "the clean-up's share give"

    return Verdict(what, drive, dir / "log")


# --- Every wait cut to the deadline ---
# Each script runs with its deadline over before it starts (OSVER_TIME_LIMIT 1), so that
# every wait the library makes is cut to 1 s; each does one kind of wait on something that
# would go on for minutes, and writes down what it got and how long it took. "waits" is how
# many cut waits the step may make in a row; a wait left at its own bound takes 5 s or more.
# The clean-up's own waits are timed by the test, from the body's last line to the end.
TERM_IGNORING = '''
def ignoring_term():
    child = processes.start(["sh", "-c", 'trap "" TERM; touch "$0/child-ready"; exec sleep 600', str(dir)])
    wait_for("child-ready", 30, cut=False)
    return child


def timed(what, action):
    started = time.monotonic()
    got = action()
    append("out", "took", time.monotonic() - started)
    append("out", "got", what(got))
    verdict()
'''
WAIT_CASES = {
    "child-wait": ("a child's wait with a bound of its own", 1, "False", '''
def body(arguments):
    child = processes.start(["sleep", "600"])
    timed(str, lambda: child.wait(600))
'''),
    "child-wait-deadline": ("a child's wait to the deadline", 1, "False", '''
def body(arguments):
    child = processes.start(["sleep", "600"])
    timed(str, lambda: child.wait())
'''),
    "run-bound": ("a step at its bound", 2, "True None", '''
def body(arguments):
    timed(lambda result: f"{result.timed_out} {result.status}", lambda: processes.run(["sleep", "600"], 600))
'''),
    "none-left": ("the wait until none is left", 1, "1", '''
def body(arguments):
    child = processes.start(["sleep", "600"])
    timed(lambda left: str(len(left)), lambda: processes.wait_until_none_left([f"OSVER_RUN_MARK_{os.getpid()}=1"], 600))
'''),
    "end-grace": ("an end's grace for a child that ignores TERM", 2, "-9", '''
def body(arguments):
    child = ignoring_term()
    timed(lambda _: str(child.status), lambda: child.end(600))
'''),
    # The child's end is held by a tracer that is stopped: killed, it stays a zombie its
    # parent cannot reap, so the wait after the KILL lasts to its bound.
    "after-kill": ("the wait after a KILL", 3, "None", '''
def body(arguments):
    child = ignoring_term()
    (dir / "traced-pid").write_text(f"{child.pid}\\n")
    wait_for("traced", 120, cut=False)
    timed(lambda _: str(child.status), lambda: child.end(1))
'''),
    # A stand-in for the Wine server whose -w and -k never end.
    "wine-session": ("the wait for a Wine session to end", 3, "False", '''
from harness import wine


def body(arguments):
    (dir / "prefix").mkdir()
    timed(str, lambda: wine.end_session(dir / "prefix"))
'''),
    # A stand-in for Wine that never ends.
    "wine-command": ("a short Wine command", 2, "124", '''
from harness import wine


def body(arguments):
    timed(str, lambda: wine.command(["reg", "add", "HKCU\\\\Software\\\\osver"], 600))
'''),
    # A stand-in Xvfb that never gives its number and ignores TERM.
    "display-start": ("the wait for a display to start, and its stop", 3,
                      "the virtual display did not start within 20 s", '''
def start():
    try:
        display.ensure_display()
    except common.Failure as failure:
        return str(failure)
    return f"started {os.environ.get('DISPLAY')}"


def body(arguments):
    timed(str, start)
'''),
    "cleanup-found": ("the clean-up's end of a reparented process that ignores TERM", 2, None, '''
def body(arguments):
    processes.run(["sh", "-c", '(trap "" TERM; touch "$0/child-ready"; exec sleep 600) &', str(dir)])
    wait_for("child-ready", 30, cut=False)
    append("out", "begin", time.time())
    verdict()
'''),
    "cleanup-child": ("the clean-up's end of a child that ignores TERM", 2, None, '''
def body(arguments):
    ignoring_term()
    append("out", "begin", time.time())
    verdict()
'''),
}
# Stand-ins that never end; the display's ignores TERM too, so that its stop waits its grace.
STAND_INS = {
    "wine": "#!/bin/sh\nexec sleep 600\n",
    "wineserver": "#!/bin/sh\nexec sleep 600\n",
    "Xvfb": "#!/bin/sh\ntrap '' TERM\nexec sleep 600\n",
}


def drive_wait(work, bounds, case_id, what, waits, want):
    dir = work.dir(f"wait-{case_id}")
    tag = work.tag(dir.name)
    script = work.script(dir.name, TERM_IGNORING + WAIT_CASES[case_id][3])
    stand_ins = dir / "bin"
    stand_ins.mkdir()
    for name, text in STAND_INS.items():
        (stand_ins / name).write_text(text)
        (stand_ins / name).chmod(0o755)
    extra = {"OSVER_TIME_LIMIT": "1", "PATH": f"{stand_ins}:{os.environ.get('PATH', '/usr/bin:/bin')}",
             "OSVER_WINE": str(stand_ins / "wine"), "OSVER_WINESERVER": str(stand_ins / "wineserver")}
    # Besides its waits each case starts and ends processes (a child, a stand-in, each wait's
    # own), and one timed from outside (want None) holds the whole clean-up, whose scans of
    # /proc for what carries the mark take a second or more each on two loaded processors;
    # four copies of the suite on eight took a wait for a Wine session 0.7 s past its waits
    # and the margin. Still below the least an uncut wait would take (SIGNAL_GRACE, 10 s).
    allowed = waits + MARGIN + CLEANUP_WORK

    def drive(problems):
        script_process = launch(work, dir.name, ["env", "-u", "DISPLAY", PYTHON, str(script)], extra=extra)
        tracer = None
        if case_id == "after-kill":
            if shutil.which("strace") is None:
                problems.append("cannot look: strace is not installed, so no KILL can be held back")
                kill_carrying(tag)
                return None
            if not until(lambda: (dir / "traced-pid").exists() or script_process.poll() is not None, bounds.start) \
                    or not (dir / "traced-pid").exists():
                problems.append(f"never wrote down the child to trace: {tail(dir / 'log', 3)}")
                kill_carrying(tag)
                return None
            child = int((dir / "traced-pid").read_text())
            tracer = subprocess.Popen(["strace", "-qq", "-e", "trace=none", "-e", "signal=none", "-o", "/dev/null",
                                       "-p", str(child)], stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            work.extra.append((tracer, "tracer"))

            def traced():
                try:
                    status = pathlib.Path(f"/proc/{child}/status").read_text()
                except OSError:
                    return False
                return re.search(rf"^TracerPid:\s+{tracer.pid}$", status, re.M) is not None

            if not until(traced, 10):
                problems.append(f"cannot look: strace did not attach to {child} within 10 s")
                kill_carrying(tag)
                return None
            tracer.send_signal(signal.SIGSTOP)
            (dir / "traced").touch()
        # Nothing in it waits longer than its cut waits, the clean-up's included.
        if not ended_within(script_process, bounds.cleanup + MARGIN):
            problems.append(f"still running {bounds.cleanup + MARGIN} s after it started: {shown(carrying(tag))}")
            kill_carrying(tag)
            script_process.wait(30)
            return None
        ended = time.time()
        if tracer is not None:
            tracer.kill()
            tracer.wait(10)
        if script_process.returncode != 0:
            problems.append(f"exit {script_process.returncode}: {tail(dir / 'log', 3)}")
        out = read_out(dir)
        if not (dir / "verdict").exists():
            problems.append(f"its script died before its verdict line: {tail(dir / 'log', 3)}")
            return None
        if want is None:
            took = ended - float(out["begin"])
        else:
            took = float(out["took"])
            if out.get("got") != want:
                problems.append(f"the wait gave {out.get('got')!r}, not {want!r}: it did not wait on what it was given")
        if took > allowed:
            problems.append(f"took {took:.1f} s with the deadline over: more than {waits} wait(s) cut to 1 s, "
                            f"the margin and the work besides ({allowed} s)")
        nothing_left(problems, tag, settle=True)
        return f"{what}: cut to the deadline ({took:.1f} s)"

    return Verdict(what, drive, dir / "log")


# --- A child's id after the child was waited for ---
# The id may by then be another process's, of another test on a busy machine: the clean-up
# must not end it. The stranger is given that id: the counter of ids is set just below it.
STALE = '''
def body(arguments):
    child = processes.start(["true"])
    (dir / "child").write_text(f"{child.pid}\\n")
    if not child.wait(30):
        common.fail("true still ran after 30 s")
    (dir / "waited").touch()
    wait_for("stranger", 60)
    # A signal of no effect, which the trace must show: a control that it is being traced.
    os.kill(os.getpid(), 0)
    verdict()
'''
LAST_PID = pathlib.Path("/proc/sys/kernel/ns_last_pid")
# On a machine whose other processes start thousands a second, the id often goes to one of
# them first, which the trace still judges: the tries go on this long.
LANDING_BOUND = 15


class Stranger:
    """A process forked the moment after the counter of ids was set, so that the id goes to it
    before any other process of the machine starts: a Popen's start takes milliseconds, which
    on a busy machine is time enough for others to take it. It holds its status as Popen does."""

    def __init__(self, env):
        self.returncode = None
        # Until it has taken the default actions, a TERM would reach the test's own handler in
        # the child, which the exec then forgets: so none is let in before.
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                signal.signal(signal.SIGINT, signal.SIG_DFL)
                signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
                os.execve("/bin/sleep", ["sleep", "600"], env)
            finally:
                os._exit(127)
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)

    def poll(self):
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout):
        end = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() >= end:
                raise subprocess.TimeoutExpired("sleep", timeout)
            time.sleep(0.02)
        return self.returncode

    def kill(self):
        if self.poll() is None:
            os.kill(self.pid, signal.SIGKILL)


def drive_stale(work, bounds):
    case_id = "stale-id"
    dir = work.dir(case_id)
    tag = work.tag(case_id)
    script = work.script(case_id, STALE)
    what = "a child's id held after the child was waited for"

    def drive(problems):
        if shutil.which("strace") is None:
            work.stranger_placed.set()
            problems.append("cannot look: strace is not installed, so what the clean-up signals cannot be seen")
            return None
        # What the script signals is traced: on a busy machine another process may take the
        # child's id before the stranger can, and the trace shows a signal to that id whoever
        # holds it.
        script_process = launch(work, case_id, ["strace", "-f", "--seccomp-bpf", "-qq", "-e",
                                                "trace=kill,tkill,tgkill", "-e", "signal=none", "-o",
                                                str(dir / "kills"), PYTHON, str(script)])
        if not until(lambda: (dir / "waited").exists() or script_process.poll() is not None, bounds.start) \
                or not (dir / "waited").exists():
            work.stranger_placed.set()
            problems.append(f"never waited for its child: {tail(dir / 'log', 3)}")
            kill_carrying(tag)
            return None
        pid = int((dir / "child").read_text())
        stranger = None
        tries = 0
        end = time.monotonic() + LANDING_BOUND
        try:
            # Other processes of the machine start too, the cases' scripts among them: the id
            # may go to one of them first, and a try is made again a moment later.
            while stranger is None and time.monotonic() < end:
                tries += 1
                environment = work.env(case_id)
                with SPAWN:
                    LAST_PID.write_text(f"{pid - 1}\n")
                    stranger = Stranger(environment)
                work.extra.append((stranger, "stranger"))
                if stranger.pid != pid:
                    stranger.kill()
                    stranger.wait(10)
                    stranger = None
                    time.sleep(0.01)
        except OSError as error:
            problems.append(f"cannot look: the next process id cannot be set in {LAST_PID}: {error}")
        finally:
            work.stranger_placed.set()
        (dir / "stranger").touch()
        if not ended_within(script_process, bounds.cleanup + MARGIN):
            problems.append(f"the script still ran after {bounds.cleanup + MARGIN} s")
            kill_carrying(tag)
            script_process.wait(30)
            return None
        problem = status_problem(script_process.returncode, 0)
        if problem:
            problems.append(f"{problem}: {tail(dir / 'log', 3)}")
        if not (dir / "verdict").exists():
            problems.append(f"its script died before its verdict line: {tail(dir / 'log', 3)}")
        kills = (dir / "kills").read_text() if (dir / "kills").exists() else ""
        if not re.search(r"\bkill\([0-9]+, 0\)", kills):
            problems.append(f"cannot look: the trace lacks the script's control signal: {tail(dir / 'log', 3)}")
        # The child ended by itself and was waited for: nothing may be sent to its id since.
        targets = set(re.findall(r"\b(?:kill|tkill)\((-?[0-9]+), SIG[A-Z0-9]+", kills))
        targets |= set(re.findall(r"tgkill\([0-9]+, ([0-9]+), SIG[A-Z0-9]+", kills))
        if {str(pid), f"-{pid}"} & targets:
            problems.append(f"the clean-up signalled the id {pid} of a child it had waited for")
        # A signal sent to it in the clean-up is given a moment to take effect.
        if stranger is not None and ended_within(stranger, 1):
            problems.append(f"the clean-up ended the process that has the id {pid} now "
                            f"(it ended with {stranger.returncode})")
        if stranger is not None:
            stranger.kill()
            stranger.wait(10)
            return f"{what}: the process that has it now is left alone, and nothing was sent to it"
        return (f"{what}: nothing was sent to it (in {tries} tries over {LANDING_BOUND} s the id went to other "
                f"processes of the machine, not to the stranger)")

    return Verdict(what, drive, dir / "log")


# --- A found process whose id goes to a stranger ---
# The script holds a target of its own making, found as the library finds what it ends: by a
# line in its environment (end_carrying), or as a child's descendant (Child.end). The moment
# the library first opens a pidfd for the target's id, or first signals it, the target is
# killed, waited for, and its id given to a stranger (the counter of ids set just below it):
# the library must have held the target before reading what judged it, and signal only
# through what it holds. A row where no pidfd can be opened for the target shows that such a
# process is named and left alone. The library's calls are seen through the os and signal
# functions it calls, wrapped in the script.
STRANGER = '''
import ctypes
import errno
import select
import signal

LAST_PID = pathlib.Path("/proc/sys/kernel/ns_last_pid")
PLACING_BOUND = @PLACING_BOUND@
# A process that has kept the freed id this long is no passing one: the stranger cannot
# have it.
KEPT = 2
HOLDERS = {}
TARGET_LINE = f"OSVER_STRANGER_TARGET={os.getpid()}"
real_open, real_send, real_kill, real_killpg = os.pidfd_open, signal.pidfd_send_signal, os.kill, os.killpg


def _pid_of(fd):
    for line in pathlib.Path(f"/proc/self/fdinfo/{fd}").read_text().splitlines():
        if line.startswith("Pid:"):
            return int(line.split()[1])
    return None


def parent_of(pid):
    try:
        return int(pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def spawn(argv, env):
    # posix_spawn makes the process without a copy of this script's memory, so that it takes
    # its id microseconds after the counter of ids was set, not after the milliseconds a fork
    # of this script takes, in which a busy machine's other processes take the id first. It
    # runs no handler of this script's in the child: it sets them to their defaults first.
    return os.posix_spawn(argv[0], argv, env, setsid=True)


def place_stranger(target, env):
    """Gives id `target` to a sleep of this script's own; its id, or None."""
    end = time.monotonic() + PLACING_BOUND
    tries = 0
    try:
        counter = os.open(LAST_PID, os.O_WRONLY)
    except OSError as error:
        append("out", "tries", f"none: the next id cannot be set in {LAST_PID}: {error}")
        return None
    next_id = f"{target - 1}\\n".encode()
    while time.monotonic() < end:
        tries += 1
        try:
            os.pwrite(counter, next_id, 0)
        except OSError as error:
            os.close(counter)
            append("out", "tries", f"none: the next id cannot be set in {LAST_PID}: {error}")
            return None
        pid = spawn(["/bin/sleep", "600"], env)
        if pid == target:
            os.close(counter)
            append("out", "tries", tries)
            return pid
        real_kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        holder = holder_of(target)
        if holder is not None and holder[1] < time.monotonic() - KEPT:
            os.close(counter)
            append("out", "tries", tries)
            append("out", "taken", f"{target} {holder[0]}")
            return None
    os.close(counter)
    append("out", "tries", tries)
    return None


def holder_of(pid):
    """(name, when it was first seen holding the id) of a process that has id `pid` now, the
    same one as at the last look; or None."""
    try:
        started = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[19]
        name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except (OSError, IndexError):
        HOLDERS.pop(pid, None)
        return None
    seen = HOLDERS.get(pid)
    if seen is None or seen[0] != started:
        HOLDERS[pid] = seen = (started, time.monotonic())
    return name, seen[1]


def body(arguments):
    scan, at = arguments
    # An orphan comes back to this script, which waits for it: its id is free once it has.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    plain = {key: value for key, value in os.environ.items() if not key.startswith("OSVER_RUN_MARK_")}
    if scan == "carrying":
        target = spawn(["/bin/sleep", "600"], {**plain, "OSVER_STRANGER_TARGET": str(os.getpid())})
        child = None
        # Until its exec the target has this script's environment, without the line.
        end = time.monotonic() + 30
        while TARGET_LINE.encode() not in pathlib.Path(f"/proc/{target}/environ").read_bytes().split(b"\\0"):
            if time.monotonic() >= end:
                common.fail(f"the target {target} did not carry {TARGET_LINE} within 30 s")
            time.sleep(0.01)
    else:
        # Written whole or not at all, so that no half-written id is read.
        child = processes.start(["sh", "-c", 'setsid sleep 600 & echo $! >"$0/target.new"; '
                                 'mv "$0/target.new" "$0/target"; wait', str(dir)])
        wait_for("target", 30, cut=False)
        target = int((dir / "target").read_text())
    target_fd = real_open(target)
    # Held first, then read: only a target of this script's own making is ever killed here.
    if parent_of(target) != (os.getpid() if child is None else child.pid):
        common.fail(f"the target {target} is not this script's: its parent is {parent_of(target)}")
    child_fd = None if child is None else real_open(child.pid)
    append("out", "target", target)
    state = {"stranger": None, "opened": False, "aimed": False}

    def swap():
        if state["stranger"] is not None:
            return
        # The target is waited for by this script, and at once: the moment its id is free it
        # goes to the stranger, before a process of the busy machine takes it. A descendant's
        # parent goes first, so that the target comes back to this script.
        if child_fd is not None:
            real_send(child_fd, signal.SIGKILL)
            end = time.monotonic() + 10
            while parent_of(target) != os.getpid() and time.monotonic() < end:
                time.sleep(0.01)
        real_send(target_fd, signal.SIGKILL)
        try:
            os.waitpid(target, 0)
        except ChildProcessError:
            common.fail(f"the target {target} did not come back to this script to be waited for")
        state["stranger"] = place_stranger(target, plain) or 0

    def pidfd_open(pid, *rest):
        if pid == target:
            state["opened"] = True
            if at == "unheld":
                raise OSError(errno.EMFILE, os.strerror(errno.EMFILE))
            if at == "open":
                swap()
        return real_open(pid, *rest)

    def aimed(is_target):
        if is_target:
            state["aimed"] = True
            if at == "signal":
                swap()

    def pidfd_send_signal(fd, signum, *rest):
        # The library's pidfd for the target's id names the same process as the script's own.
        try:
            same = _pid_of(fd) == target
        except OSError:
            same = False
        aimed(same)
        return real_send(fd, signum, *rest)

    def kill(pid, signum):
        aimed(pid == target)
        return real_kill(pid, signum)

    def killpg(pid, signum):
        aimed(pid == target)
        return real_killpg(pid, signum)

    # What the library will find, for a row that fails as one that cannot look.
    append("out", "before-end", f"target's parent {parent_of(target)}, child {child and child.pid} "
           f"running {child is not None and child.running}")
    os.pidfd_open, signal.pidfd_send_signal, os.kill, os.killpg = pidfd_open, pidfd_send_signal, kill, killpg
    try:
        if child is None:
            processes.end_carrying([TARGET_LINE], 1)
        else:
            child.end(1)
    finally:
        os.pidfd_open, signal.pidfd_send_signal, os.kill, os.killpg = real_open, real_send, real_kill, real_killpg
    append("out", "opened", state["opened"])
    append("out", "aimed", state["aimed"])
    stranger = state["stranger"]
    append("out", "stranger", stranger)
    if stranger:
        # A signal sent to it is given a moment to take effect.
        end = time.monotonic() + 1
        ended = 0
        while not ended and time.monotonic() < end:
            ended, _ = os.waitpid(stranger, os.WNOHANG)
            time.sleep(0.05)
        append("out", "stranger-lives", not ended)
        if not ended:
            real_kill(stranger, signal.SIGKILL)
            os.waitpid(stranger, 0)
    # As is a signal sent to the target.
    poller = select.poll()
    poller.register(target_fd, select.POLLIN)
    append("out", "target-ended", bool(poller.poll(1000)))
    if not poller.poll(0):
        real_send(target_fd, signal.SIGKILL)
    verdict()

'''
# The found process's id is given to the stranger the moment it is free; on a machine whose
# other processes start thousands a second, that moment can pass thousands of times before
# one try lands, each try a few milliseconds.
PLACING_BOUND = 60
# How many targets a row may try, when a process of the machine keeps the freed id.
PLACING_ATTEMPTS = 5
# (scan, when the id goes to the stranger): the target must not be signalled after that, and
# the stranger must live. "unheld": no pidfd can be opened for the target.
STRANGER_CASES = {
    "carrying-open": ("carrying", "open", "a process found by its environment, its id taken before the scan read it"),
    "carrying-signal": ("carrying", "signal", "a process found by its environment, its id taken before the signal"),
    "below-open": ("descendants", "open", "a child's descendant, its id taken before the scan read it"),
    "below-signal": ("descendants", "signal", "a child's descendant, its id taken before the signal"),
    "unheld": ("carrying", "unheld", "a process found by its environment that cannot be held"),
}


def drive_stranger(work, bounds, case_id):
    scan, at, what = STRANGER_CASES[case_id]
    dir = work.dir(f"stranger-{case_id}")
    tag = work.tag(dir.name)
    script = work.script(dir.name, STRANGER.replace("@PLACING_BOUND@", str(PLACING_BOUND)))
    placed = threading.Event()
    work.placing.append(placed)

    def drive(problems):
        try:
            # Another process of the machine can take the freed id first and keep it: the
            # stranger can then never have it, and the row is set up afresh, with a new target.
            for attempt in range(1, PLACING_ATTEMPTS + 1):
                # A target's id from a set-up before names no process of this one's.
                for name in ("out", "verdict", "target", "target.new"):
                    (dir / name).unlink(missing_ok=True)
                script_process = launch(work, dir.name, [PYTHON, str(script), scan, at])
                # Its start, its target's (30 s), the stranger's landing, the library's end.
                bound = bounds.start + 30 + PLACING_BOUND + bounds.cleanup + MARGIN
                if not ended_within(script_process, bound):
                    problems.append(f"the script still ran after {bound} s")
                    kill_carrying(tag)
                    script_process.wait(30)
                    return None
                out = read_out(dir)
                if out.get("taken") is None or attempt == PLACING_ATTEMPTS:
                    break
        finally:
            placed.set()
        log = tail(dir / "log", 3)
        if script_process.returncode != 0 or not (dir / "verdict").exists():
            problems.append(f"its script died before its verdict line (exit {script_process.returncode}): {log}")
            nothing_left(problems, tag)
            return None
        target = out.get("target")
        if out.get("opened") != "True":
            problems.append(f"cannot look: the library opened no pidfd for the target {target} "
                            f"({out.get('before-end')})")
        if at == "unheld":
            if out.get("target-ended") != "False":
                problems.append(f"the target {target}, which could not be held, was ended all the same")
            if f"process {target} (sleep) cannot be held" not in (dir / "log").read_text(errors="replace"):
                problems.append(f"the clean-up did not say that it could not hold the target {target}: {log}")
        elif out.get("stranger") in (None, "None"):
            # The id was never given away: the library neither held nor signalled the target
            # where the row gives it, which the checks around this one name.
            if not problems:
                problems.append(f"cannot look: the target's id {target} was never given to a stranger")
        elif out.get("stranger") == "0":
            taken = f"; another process kept it: {out['taken']}" if out.get("taken") else ""
            problems.append(f"cannot look: the target's id {target} did not go to the stranger in {out.get('tries')} "
                            f"tries{taken} (in {attempt} set-ups)")
        elif out.get("stranger-lives") != "True":
            problems.append(f"the library signalled the stranger that was given the id {target} of what it found")
        if at == "signal" and out.get("aimed") != "True":
            problems.append(f"the library never signalled the target {target} it was to end")
        nothing_left(problems, tag)
        return f"{what}: {'named and left alone' if at == 'unheld' else 'the stranger that has its id lives'}"

    return Verdict(what, drive, dir / "log")


# --- A status not lost to a reused id ---
# A child that exits 7 ends, and the library sees it end (it looks, as a script waiting for a
# state does); then, before the child is waited for, the script starts tasks until the
# counter of ids has gone round past the child's id. Threads take ids from the same counter,
# and from several processes at once they go round in seconds; the last stretch is forked,
# so that a process of the script's own may get the child's id, and is left a zombie holding
# it. child.wait() must still say 7.
PID_WRAP = '''
import multiprocessing
import threading

# Started threads take ids until one falls in the window just below the child's: the ids
# rise from the child's until they go round, so an id below it is one after going round.
WINDOW = 3000


def churn(child, stop):
    while not stop.is_set():
        thread = threading.Thread(target=int)
        thread.start()
        tid = thread.native_id
        thread.join()
        if child - WINDOW <= tid < child:
            stop.set()


def go_round(child, bound):
    end = time.monotonic() + bound
    context = multiprocessing.get_context("fork")
    stop = context.Event()
    workers = [context.Process(target=churn, args=(child, stop)) for _ in range(min(8, len(os.sched_getaffinity(0))))]
    for worker in workers:
        worker.start()
    while not stop.wait(0.1) and time.monotonic() < end:
        pass
    near = stop.is_set()
    stop.set()
    for worker in workers:
        worker.join()
    pid_max = pathlib.Path("/proc/sys/kernel/pid_max").read_text().strip()
    if not near:
        common.fail(f"cannot wrap the process ids within {bound:.0f} s: no id came within {WINDOW} below the "
                    f"child's {child} (pid_max {pid_max})")
    tid = 0
    while tid < child - 100:
        if time.monotonic() >= end:
            common.fail(f"cannot wrap the process ids within {bound:.0f} s: ids reached {tid}, not the child's {child}")
        thread = threading.Thread(target=int)
        thread.start()
        tid = thread.native_id
        thread.join()
    pid = tid
    landed = False
    while pid < child:
        if time.monotonic() >= end:
            common.fail(f"cannot wrap the process ids within {bound:.0f} s: forks reached {pid}, "
                        f"not the child's {child}")
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        if pid == child:
            landed = True
        else:
            os.waitpid(pid, 0)
    return f"went round: below {child} after above it, then {pid}; the child's id given to another: {landed}"


def body(arguments):
    child = processes.start(["sh", "-c", "exit 7"])
    pid = child.pid
    append("out", "child", pid)
    end = time.monotonic() + processes.deadline.bounded(30)
    while child.running:
        if time.monotonic() >= end:
            common.fail("the child that exits 7 still ran after 30 s")
        time.sleep(0.01)
    append("out", "wrap", go_round(pid, processes.deadline.bounded(60)))
    ended = child.wait(10)
    append("out", "wait", ended, child.status)
    verdict()
'''
PID_WRAP_BOUND = 60


def drive_pid_wrap(work, bounds):
    case_id = "pid-wrap"
    dir = work.dir(case_id)
    tag = work.tag(case_id)
    script = work.script(case_id, PID_WRAP)
    what = "a status not lost to a reused id"

    def drive(problems):
        end = time.monotonic() + VERDICT_BOUND / 2
        for placed in [work.stranger_placed, *work.placing]:
            placed.wait(max(end - time.monotonic(), 0))
        script_process = launch(work, case_id, [PYTHON, str(script)])
        if not ended_within(script_process, PID_WRAP_BOUND + 30 + bounds.cleanup + MARGIN):
            problems.append(f"the script still ran after {PID_WRAP_BOUND + 30 + bounds.cleanup + MARGIN} s")
            kill_carrying(tag)
            script_process.wait(30)
            return None
        out = read_out(dir)
        if script_process.returncode != 0:
            problems.append(f"exit {script_process.returncode}: {tail(dir / 'log', 3)}")
        if not (dir / "verdict").exists():
            problems.append(f"its script died before its verdict line: {tail(dir / 'log', 3)}")
        elif out.get("wait") != "True 7":
            problems.append(f"once the ids had gone round past the child's ({out.get('wrap')}), child.wait() and "
                            f"child.status said {out.get('wait')!r}, not 'True 7'")
        nothing_left(problems, tag)
        return f"{what}: child {out.get('child')} {out.get('wrap')}; child.wait() still says 7"

    return Verdict(what, drive, dir / "log")


# --- The run: every case started at once ---

@pytest.fixture(scope="module")
def run():
    work = Work()
    verdicts = {}
    probe = None
    try:
        # Whether the tag can be seen at all: a process started with one must be found by it.
        bounds = Bounds()
        (work.folder / "probe").mkdir()
        seen = subprocess.Popen(["sleep", "600"], env=work.env("probe"), stdin=subprocess.DEVNULL)
        work.ids.append("probe")
        work.extra.append((seen, "probe"))
        if not until(lambda: seen.pid in carrying(work.tag("probe")), bounds.start):
            probe = (f"cannot look: a process's environment is not readable in /proc/{seen.pid}/environ, so nothing "
                     "left could be seen")
        seen.kill()
        seen.wait(10)
        if probe is None:
            for case_id, case in HELD_CASES.items():
                verdicts[case_id] = drive_held(work, bounds, case_id, case)
            verdicts["scan"] = drive_scan(work, bounds)
            for case_id, limit, inherited in DEADLINE_CASES:
                verdicts[f"deadline-{case_id}"] = drive_deadline(work, bounds, limit, inherited, case_id)
            for case_id, (what, waits, want, _) in WAIT_CASES.items():
                verdicts[f"wait-{case_id}"] = drive_wait(work, bounds, case_id, what, waits, want)
            verdicts["stale-id"] = drive_stale(work, bounds)
            for case_id in STRANGER_CASES:
                verdicts[f"stranger-{case_id}"] = drive_stranger(work, bounds, case_id)
            verdicts["pid-wrap"] = drive_pid_wrap(work, bounds)
            for verdict in verdicts.values():
                verdict.start()
        yield probe, verdicts
    finally:
        for verdict in verdicts.values():
            verdict.join(VERDICT_BOUND)
        work.clean_up()


def judge(run, case_id):
    probe, verdicts = run
    assert probe is None, probe
    assert case_id in verdicts, f"{case_id}: never started"
    verdicts[case_id].judge(probe)


@pytest.mark.parametrize("case_id", list(HELD_CASES))
def test_a_script_ends_what_it_started(run, case_id):
    judge(run, case_id)


def test_the_scan_finds_only_what_the_script_started(run):
    judge(run, "scan")


@pytest.mark.parametrize("case_id", [case[0] for case in DEADLINE_CASES])
def test_the_deadline_is_passed_down_and_never_widened(run, case_id):
    judge(run, f"deadline-{case_id}")


@pytest.mark.parametrize("case_id", list(WAIT_CASES))
def test_every_wait_is_cut_to_the_deadline(run, case_id):
    judge(run, f"wait-{case_id}")


def test_a_waited_childs_id_is_left_to_its_new_owner(run):
    judge(run, "stale-id")


@pytest.mark.parametrize("case_id", list(STRANGER_CASES))
def test_a_found_process_whose_id_a_stranger_takes_is_never_signalled(run, case_id):
    judge(run, f"stranger-{case_id}")


def test_a_status_is_not_lost_to_a_reused_id(run):
    judge(run, "pid-wrap")


# --- What importing the library does, and the clean-up's order ---
# Importing a module of the harness sets no variable and registers nothing for the clean-up:
# a session does, once it is asked for. Each module is imported in turn into a fresh process,
# and what it changed is written down under its name.
IMPORTS = r'''
import ast, json, os, pathlib, sys
lib = pathlib.Path(sys.argv[1])
sys.path.insert(0, str(lib))
names = sorted(path.stem for path in (lib / "harness").glob("*.py") if path.stem != "__init__")
before = dict(os.environ)
from harness import processes
changed = {}
hooks = processes.cleanup_hooks()
# processes is imported first, to see the clean-up; each module once.
for name in ["processes", *(name for name in names if name != "processes")]:
    __import__(f"harness.{name}")
    now = dict(os.environ)
    changed[name] = sorted(key for key in before.keys() | now.keys() if before.get(key) != now.get(key))
    changed[name] += [f"hook {stage}: {getattr(callback, '__name__', callback)}"
                      for stage, callback in processes.cleanup_hooks() if (stage, callback) not in hooks]
    before, hooks = now, processes.cleanup_hooks()
imports = {}
for name in names:
    tree = ast.parse((lib / "harness" / f"{name}.py").read_text())
    imports[name] = sorted({alias.name for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)
                            and node.module in (None, "harness") for alias in node.names}
                           | {node.module for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)
                              and node.level == 1 and node.module})
print(json.dumps({"changed": changed, "imports": imports}))
'''


def import_report():
    import json
    # With no more than a path in its environment, whatever a module sets, even as a default,
    # shows.
    done = subprocess.run([PYTHON, "-c", IMPORTS, str(ROOT / "scripts" / "lib")], env={"PATH": os.environ["PATH"]},
                          capture_output=True, text=True, timeout=60, check=False)
    if done.returncode != 0:
        pytest.fail(f"cannot look: importing the harness failed: exit {done.returncode}: {done.stderr[-500:]}")
    report = json.loads(done.stdout)
    if len(report["changed"]) < 5 or not report["imports"]:
        pytest.fail(f"cannot look: the harness's modules were not found: {report}")
    return report


def test_importing_a_module_sets_nothing_and_registers_nothing():
    changed = {name: what for name, what in import_report()["changed"].items() if what}
    assert not changed, f"importing changed the environment or the clean-up: {changed}"


def test_the_harness_modules_import_no_cycle():
    imports = import_report()["imports"]

    def cycle(name, path):
        if name in path:
            return path[path.index(name):] + [name]
        for other in imports.get(name, []):
            found = cycle(other, path + [name])
            if found:
                return found
        return None

    cycles = {" -> ".join(found) for name in imports for found in [cycle(name, [])] if found}
    assert not cycles, f"the harness's modules import each other: {sorted(cycles)}"


# Each stage writes down what still runs when it begins: the callers' own (the last given
# first) while the child still runs, the Wine sessions' once the child has gone, the
# display's after them, both before what carries the mark has been ended; the test sees the
# marked process and the temporary folder gone after the end.
ORDER = '''
import subprocess


def still(name, pid_file):
    try:
        pid = int((dir / pid_file).read_text())
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, ValueError):
        state = "Z"
    return f"{name}-{'gone' if state == 'Z' else 'running'}"


def stage(name):
    return lambda: append("order", name, still("child", "child"), still("marked", "marked"))


def body(arguments):
    processes.on_cleanup(stage("callers-first"))
    processes.on_cleanup(stage("display"), processes.DISPLAY)
    processes.on_cleanup(stage("sessions"), processes.SESSIONS)
    processes.on_cleanup(stage("callers-last"))
    child = processes.start(["sleep", "600"])
    (dir / "child").write_text(f"{child.pid}\\n")
    processes.run(["sh", "-c", 'setsid sleep 600 & echo $! >"$0/marked"', str(dir)])
    (dir / "temporary").write_text(str(processes.temporary_folder()))
'''
ORDER_WANTED = [
    "callers-last child-running marked-running",
    "callers-first child-running marked-running",
    "sessions child-gone marked-running",
    "display child-gone marked-running",
]


def test_the_clean_up_runs_its_stages_in_order(tmp_path):
    work = Work()
    try:
        dir = work.dir("order")
        script = work.script("order", ORDER)
        with open(dir / "log", "wb") as log:
            done = subprocess.run([PYTHON, str(script)], env=work.env("order"), stdout=log, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=VERDICT_BOUND, check=False)
        assert done.returncode == 0, f"exit {done.returncode}: {tail(dir / 'log')}"
        order = (dir / "order").read_text().splitlines() if (dir / "order").exists() else []
        assert order == ORDER_WANTED, f"the clean-up's stages ran as {order}, not as {ORDER_WANTED}"
        marked = int((dir / "marked").read_text())
        assert until(lambda: state_of(marked) is None or state_of(marked)[0] == "Z", MARGIN), \
            f"the marked process {marked} still ran after the clean-up"
        temporary = pathlib.Path((dir / "temporary").read_text())
        assert not temporary.exists(), f"the temporary folder {temporary} was left"
    finally:
        work.clean_up()
