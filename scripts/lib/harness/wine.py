"""Wine: the prefixes, and the one way a script runs a Windows program.

A program runs under cmd /c from a batch file that writes down the exit code Windows gave
cmd, its parent: Wine 8.0's server sends SIGKILL to a process whose Unix exit lags its
Windows end, so on a busy machine `wine prog.exe` can come back killed although the program
ended with its own code. The code written down decides. A run ends in one of four ways,
each judged here and nowhere else:
  ended             with the code written down;
  killed-after-end  the same, and Wine's server killed the process after its end: the code
                    written down still decides, with a note;
  deadline          still running at its bound or the deadline and ended by us: a failure,
                    whatever its output says (a program that ended itself and then never
                    left, a detach that hangs, is one);
  not-started       Wine or cmd never got to run it, or no code was written down.
"""

import fcntl
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

from . import common, processes, records

# Bounds, in seconds, generous for a busy machine; each wait ends as soon as its state is
# there, and each is cut to the deadline.
WINE_EXIT_BOUND = 30      # a program or a Wine server to end by itself
WINE_KILL_BOUND = 10      # the server's -k, and its end after it
WINE_COMMAND_BOUND = 60   # one short Wine command such as reg add, start to end
WINE_START_BOUND = 60     # Wine to start cmd, which writes the start marker first
WINEBOOT_BOUND = 180      # the first start of a prefix
PREFIX_LOCK_BOUND = 300   # waiting for another caller that makes the same prefix
# The window inspector's bound on its whole run (its --within), and its caller's bound on
# it: as much again for Wine to start it and to see it end.
INSPECTOR_WITHIN = 180
INSPECTOR_BOUND = INSPECTOR_WITHIN + 30

# What Wine prints when it could not start a process at all, as it can on a busy machine.
START_FAILURE = "failed to map the shared user data"
# The exit code cmd gives a program it could not start, with its message on its errors.
CMD_COULD_NOT_START = 9009
CMD_START_FAILURE = "Can't recognize"
# What cmd would read its own way inside double quotes: it expands % and ends the quote at
# ", and a careless line would take ^ & | < > as its operators.
CMD_UNSAFE = set('"%^&|<>')
# The exit statuses of a process killed with SIGKILL, as Popen and as a shell tell them.
KILLED = (-9, 137)


def prefixes():
    return pathlib.Path(os.environ.get("OSVER_WINE_PREFIXES") or common.BUILD / "wine")


def require_wine():
    """Wine and its server (the environment may name them), or the script ends. Looked up on
    use: on a new machine Wine arrives only with ensure_packages."""
    # Wine settings every Wine step shares, set where Wine is first looked up (not on import):
    # quiet, and no prompt for Mono or Gecko.
    os.environ.setdefault("WINEDEBUG", "-all")
    os.environ.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    wine = os.environ.get("OSVER_WINE") or shutil.which("wine") or shutil.which("wine64")
    server = os.environ.get("OSVER_WINESERVER") or shutil.which("wineserver")
    if not wine:
        common.fail("wine is not installed (scripts/run or scripts/test installs it)")
    if not server:
        common.fail("wineserver is not installed (scripts/run or scripts/test installs it)")
    for named in (wine, server):
        if shutil.which(named) is None:
            common.fail(f"{named} is no program that can be run (OSVER_WINE and OSVER_WINESERVER name Wine's)")
    return wine, server


def windows_path(path):
    """The Windows path of a Unix path: Wine's drive Z: is the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


def cmd_safe(text):
    return not CMD_UNSAFE & set(str(text))


def _seconds(value):
    return f"{value:.0f}"


def _status_text(status):
    """A launcher's status as a shell gives it: 128 and the signal's number for a signal."""
    return str(128 - status if status is not None and status < 0 else status)


# --- Running a program ---

_work = None
_serial = 0
_runs = []


def _work_folder():
    global _work
    if _work is None:
        _work = processes.temporary_folder()
    return _work


class WineRun:
    """One run of a Windows program: how it ended, the code Windows gave it, what to say
    when it went wrong, and its output (of the start that counts)."""

    def __init__(self, name, prefix):
        self.name = name
        self.prefix = prefix
        self.outcome = "not-started"
        self.code = None
        self.said = ""
        self.output = ""
        self.retried = 0
        self._child = None
        self._launcher = None
        self._line = None
        self._files = None
        self._env = None
        self._stderr = None
        self._judged = False
        self._never_ran = False

    @property
    def started(self):
        """Whether it was started (refused runs, and runs Wine failed to start twice, say why
        in `said`)."""
        return self._child is not None and not self._never_ran

    @property
    def ended_by_itself(self):
        return self.outcome in ("ended", "killed-after-end")

    @property
    def ok(self):
        return self.ended_by_itself and self.code == 0

    def _attempt_file(self, kind):
        # Each start has files of its own: a marker or a code the failed start left, or cmd
        # wrote late, can never be read as the next start's.
        return self._files.with_name(f"{self._files.name}.{self.retried + 1}.{kind}")

    def _attempt_files(self):
        return self._attempt_file("out"), self._attempt_file("err")

    def wine_output(self):
        """Wine's own output of the start that counts, as written so far: the session's
        processes write there until they end. Empty when it went elsewhere (`stderr`)."""
        if self._files is None or self._stderr is not None:
            return ""
        try:
            return self._attempt_file("err").read_text(errors="replace")
        except OSError:
            return ""

    @property
    def _started(self):
        return self._attempt_file("started")

    @property
    def _code(self):
        return self._attempt_file("code")

    @property
    def _again(self):
        return self._attempt_file("again")

    def _launch(self):
        batch = self._attempt_file("bat")
        # The redirections go first: "echo 1>file" would redirect handle 1 and write no code.
        # 9009 is cmd's own code for a program it could not start ("Can't recognize ..."), as
        # under load it cannot when Wine fails to make the process: the program never ran, so
        # cmd starts it once more at once, whoever waits for the run, and marks that it did.
        # A program that ends with 9009 itself would be started twice; none of ours does.
        batch.write_bytes(
            f'@echo off\r\n>"{windows_path(self._started)}" echo started\r\n{self._line}\r\n'
            f'if errorlevel {CMD_COULD_NOT_START} if not errorlevel {CMD_COULD_NOT_START + 1} goto again\r\n'
            f'goto done\r\n:again\r\n>"{windows_path(self._again)}" echo again\r\n{self._line}\r\n'
            f':done\r\n>"{windows_path(self._code)}" echo %errorlevel%\r\n'.encode())
        out, err = self._attempt_files()
        if self._stderr is not None:
            err = self._stderr
        self._child = processes.start([*self._launcher, windows_path(batch)], stdout=out, stderr=err,
                                      env=self._env, name=self.name)


def start(name, program, args=(), *, desktop=None, env=None, stderr=None, bound=WINE_START_BOUND):
    """Starts Windows program `program` (a Unix path, relative or not) with `args` as run
    `name`, in WINEPREFIX and DISPLAY as they are; `finish` waits for it. What cmd cannot be
    given, or no program there, leaves it not started, with what to say. `stderr` (what
    processes.start takes) is where the session's processes write Wine's own output, a
    trace among it, for every start of the run; by default it is kept and shown at the
    end, that of the start that counts only.

    It returns once cmd has begun the batch file, at most `bound` s (cut to the deadline):
    a launcher that ended before that is started once more here (see _confirm_start), so
    that a caller that goes on to wait for something else (a window, a file) is never left
    waiting for a program Wine did not start; `started` is False when both starts failed."""
    global _serial
    wine, _ = require_wine()
    run = WineRun(name, os.environ.get("WINEPREFIX", ""))
    _runs.append(run)
    program = pathlib.Path(program)
    if not program.is_file():
        run.said = f"{name} never started: no program at {program}"
        return run
    program = program.resolve()
    work = _work_folder()
    for argument in (program, work, *args):
        if not cmd_safe(argument):
            run.said = f'{name} never started: cmd cannot be given " % ^ & | < or >, as in: {argument}'
            return run
    _serial += 1
    run._files = work / f"{_serial}.{re.sub(r'[^A-Za-z0-9._-]', '_', name)}"
    run._line = " ".join([f'"{windows_path(program)}"', *(f'"{argument}"' for argument in args)])
    # A Wine desktop of that name draws the frames a display without a window manager lacks.
    run._launcher = [wine, *(["explorer", f"/desktop={desktop}"] if desktop else []), "cmd", "/c"]
    run._env = env
    run._stderr = stderr
    run._launch()
    _confirm_start(run, processes.deadline.bounded(bound))
    return run


def _confirm_start(run, bound):
    """Waits, at most `bound` s, until cmd has written the start marker or the launcher has
    ended. A launcher that ended before cmd ran the batch file is started once more, then and
    there: on a busy machine Wine can fail to start a process at all, before anything of the
    program ran, so a second start is the same run. Once only, and only on that cause: a Wine
    that cannot start at all still fails, and is judged at once. A start that is neither
    confirmed nor failed at the bound (Wine hung before cmd) goes on as started: its end, or
    its bound in finish, judges it, and a note says so now."""
    until = time.monotonic() + bound
    while True:
        processes.wait_until(lambda: run._started.exists() or not run._child.running,
                             max(until - time.monotonic(), 0))
        # The launcher's end first, then the marker: a marker seen missing after the end is
        # missing for good.
        if run._child.running:
            if not run._started.exists():
                common.note(f"{run.name}: cmd had not begun the batch file {_seconds(bound)} s after Wine was "
                            "started; it is taken as started, and its end will tell")
            return
        if run._started.exists():
            return
        if run.retried:
            finish(run, 1)
            return
        status = _status_text(run._child.status)
        said = _attempt_text(run).strip()
        common.note(f"Wine ended with status {status} before cmd ran the batch file; it is started once more"
                    + ("; what it printed:\n  | " + "\n  | ".join(said.splitlines()) if said else ""))
        records.record("retry", f"{run.name}: Wine ended with status {status} before cmd ran the batch file")
        run._child.end()
        run._child.forget()
        run.retried = 1
        run._launch()


def _others_running(run):
    """Whether a run other than `run`, started in the same prefix, still runs."""
    return any(other is not run and other.prefix == run.prefix and other._child is not None
               and other._child.running for other in _runs)


def _attempt_text(run):
    out, err = run._attempt_files()
    text = ""
    for path in (out, err):
        try:
            text += path.read_text(errors="replace")
        except OSError:
            pass
    return text


def finish(run, bound):
    """Waits for `run` at most `bound` seconds (cut to the deadline), ends it if it still runs,
    and judges how it ended. True only when it ended with exit code 0. A start Wine failed
    was started once more by `start`, where it was seen; nothing is started here."""
    if run._child is None or run._judged:
        return run.ok
    run._judged = True
    bound = processes.deadline.bounded(bound)
    ended = run._child.wait(bound)
    out, err = run._attempt_files()
    if not ended:
        still = processes.processes_with(f"WINEPREFIX={run.prefix}") if run.prefix else []
        run._child.end()
        # Its Windows process is not below the launcher, and it keeps the session on: the
        # session is ended at once, as waiting for it to end by itself would be in vain; but
        # not while another run there is still to be judged, which that would end too.
        if run.prefix and not _others_running(run):
            end_session(run.prefix, at_once=True)
        run.outcome = "deadline"
        run.said = f"{run.name} still ran after {_seconds(bound)} s; it was ended"
        if still:
            run.said += f" (still running in its prefix: {processes.describe(still)})"
        records.record("timeout", run.said)
    _collect(run, out, err)
    run._child.forget()
    if not ended:
        return False
    status = run._child.status
    try:
        code = run._code.read_text(errors="replace").strip()
    except OSError:
        code = ""
    again = run._again.exists()
    if again:
        # The record names the code alone: what cmd printed is the evidence, on its errors.
        said = f"{run.name}: cmd could not start it (exit code {CMD_COULD_NOT_START})"
        common.note(f"{said}; cmd started it once more")
        records.record("retry", said)
    if re.fullmatch(r"-?[0-9]+", code):
        run.code = int(code)
        if again and run.code == CMD_COULD_NOT_START:
            run.outcome = "not-started"
            run.said = f"{run.name} never started: cmd could not start it at either start (exit code {run.code})"
            return False
        if status in KILLED:
            run.outcome = "killed-after-end"
            common.note(f"Wine's server killed {run.name} after its end (SIGKILL, as it does to a process whose "
                        f"exit lags); Windows gave it exit code {run.code}")
        else:
            run.outcome = "ended"
        if run.code == 0:
            return True
        run.said = f"{run.name} ended with exit code {run.code}"
        return False
    run.outcome = "not-started"
    if run._started.exists():
        run.said = (f"{run.name} ended with no exit code written down: cmd, which ran it, ended with status "
                    f"{_status_text(status)}")
    else:
        run._never_ran = True
        run.said = f"{run.name} never started: Wine ended with status {_status_text(status)} before cmd ran it"
    if status in KILLED:
        run.said += " (SIGKILL)"
    return False


def _collect(run, out, err):
    """The output of the start that counts: its standard output for the caller, its errors
    (Wine's own among them) on this script's."""
    try:
        run.output = out.read_text(errors="replace")
    except OSError:
        run.output = ""
    try:
        errors = err.read_text(errors="replace")
    except OSError:
        errors = ""
    if errors:
        sys.stderr.write(errors if errors.endswith("\n") else errors + "\n")
        sys.stderr.flush()


def run(name, program, args=(), *, bound, **options):
    """Runs Windows program `program` as run `name` and waits for it at most `bound` s, its
    start included."""
    until = time.monotonic() + processes.deadline.bounded(bound)
    wine_run = start(name, program, args, bound=min(bound, WINE_START_BOUND), **options)
    finish(wine_run, max(until - time.monotonic(), 1))
    return wine_run


def command(argv, bound, *, log=None, env=None):
    """Runs a short Wine command (["reg", "add", ...]) in WINEPREFIX within `bound` s, once more
    should Wine have failed to start its process (told by Wine's own message): the two starts
    share the bound, so the second gets what the first left. Its output is appended to `log`,
    or printed. Its status as a shell gives it (124 at its bound, recorded as a time-out; 128
    and the signal's number for a signal)."""
    wine, _ = require_wine()
    until = time.monotonic() + processes.deadline.bounded(bound)
    for attempt in (1, 2):
        given = max(until - time.monotonic(), 1)
        result = processes.run([wine, *argv], given, capture=True, env=env)
        output = result.output or ""
        if log is not None:
            with open(log, "a", encoding="utf-8", errors="replace") as log_file:
                log_file.write(output)
        else:
            sys.stdout.write(output)
            sys.stdout.flush()
        if result.timed_out:
            said = f"wine {argv[0]} still ran after {_seconds(given)} s; it was ended"
            common.note(said)
            records.record("timeout", said)
            return 124
        status = int(_status_text(result.status))
        if status == 0 or START_FAILURE not in output or attempt == 2:
            return status
        said = f"Wine failed to start {argv[0]} (status {status}); it is started once more"
        common.note(said)
        if log is not None:
            with open(log, "a", encoding="utf-8") as log_file:
                log_file.write(f"note: {said}\n")
        records.record("retry", said)


# --- A Wine session's end ---

def end_session(prefix, at_once=False):
    """Ends the Wine session of `prefix`: every Wine process of that prefix and its server.
    It is given WINE_EXIT_BOUND s to end by itself (the server saves the registry as it goes);
    then the server ends whatever of the prefix still runs. Only that prefix's processes are
    touched. False when the session had to be ended. `at_once`, for a session that cannot end
    by itself (a persistent server, a program that did not end), ends it without the wait,
    and is False only when it is still there after that."""
    if not prefix or not pathlib.Path(prefix).is_dir():
        return True
    server = os.environ.get("OSVER_WINESERVER") or shutil.which("wineserver")
    if not server:
        return True
    env = {"WINEPREFIX": str(prefix)}
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
    # After a signal nobody waits for the session: it is ended at once.
    if not processes.signalled() and not at_once:
        bound = processes.deadline.bounded(WINE_EXIT_BOUND)
        if processes.run([server, "-w"], bound, **quiet).status == 0:
            return True
        if not processes.signalled():
            # What kept the session on, by the prefix its processes carry.
            still = processes.describe(processes.processes_with(f"WINEPREFIX={prefix}"))
            common.note(f"the Wine session of {prefix} still ran {_seconds(bound)} s after its programs had gone; "
                        f"it is ended (still running: {still})")
    processes.run([server, "-k"], WINE_KILL_BOUND, **quiet)
    if processes.run([server, "-w"], WINE_KILL_BOUND, **quiet).status != 0:
        return False
    return at_once


_sessions = []


def _end_sessions():
    for prefix in _sessions:
        end_session(prefix)


# --- Prefixes ---

class _Lock:
    """A lock file held while one caller makes a prefix; another waits, within its bound."""

    def __init__(self, path, what):
        self.path = path
        self.what = what

    def __enter__(self):
        self.handle = open(self.path, "w")  # noqa: SIM115  (closed on leaving)
        bound = processes.deadline.bounded(PREFIX_LOCK_BOUND)
        until = time.monotonic() + bound
        while True:
            try:
                fcntl.flock(self.handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except BlockingIOError:
                if time.monotonic() >= until:
                    self.handle.close()
                    common.fail(f"{self.what}: another maker held it for {_seconds(bound)} s")
                time.sleep(processes.POLL)

    def __exit__(self, *_):
        self.handle.close()


class _PrefixLog:
    """A preparation's log: each step's output is kept there, which a failure shows."""

    def __init__(self, path):
        self.path = path
        path.write_text("")

    def step(self, text):
        with open(self.path, "a", encoding="utf-8") as log:
            log.write(f"==> {text}\n")

    def line(self, text):
        with open(self.path, "a", encoding="utf-8") as log:
            log.write(f"{text}\n")

    def show(self, heading):
        print(heading, file=sys.stderr)
        for line in self.path.read_text(errors="replace").splitlines():
            print(f"  | {line}", file=sys.stderr)
        sys.stderr.flush()


def _loud(prefix):
    # Wine's own errors too, for the log.
    return {"WINEPREFIX": str(prefix), "WINEDEBUG": "-all,err+all"}


def base_prefix():
    """Creates the shared base prefix once (wineboot takes a few seconds)."""
    require_wine()
    folder = prefixes()
    base = folder / "base"
    if (base / ".osver-ready").is_file():
        return base
    folder.mkdir(parents=True, exist_ok=True)
    with _Lock(folder / ".base.lock", f"could not create the Wine prefix {base}"):
        if not (base / ".osver-ready").is_file():
            log = _PrefixLog(folder / "base.log")
            if not _make_base(base, log):
                log.show(f"error: could not create the Wine prefix {base}; its log, {log.path}:")
                common.fail(f"could not create the Wine prefix {base}")
    return base


def _make_base(base, log):
    shutil.rmtree(base, ignore_errors=True)
    log.step("wineboot -i")
    status = command(["wineboot", "-i"], WINEBOOT_BOUND, log=log.path, env=_loud(base))
    text = log.path.read_text(errors="replace")
    # Under load Wine's loader can fail glibc's exit-time check after the prefix was made
    # ("configuration ... has been updated"): the exit, not the work, failed then.
    if (status == 127 and f'configuration in L"{base}" has been updated.' in text
            and re.search(r"^Inconsistency detected by ld\.so: dl-fini\.c", text, re.MULTILINE)):
        log.line("wineboot -i failed at its exit (127, ld.so) after the prefix was made; the prefix is kept")
        status = 0
    if status != 0:
        end_session(base)
        log.line(f"FAILED: wineboot -i ended with exit code {status}")
        return False
    # A crash under test must end the program, not wait in the debugger's dialog.
    log.step("reg add 'HKCU\\Software\\Wine\\WineDbg' /v ShowCrashDialog /d 0")
    status = command(["reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD",
                      "/d", "0", "/f"], WINE_COMMAND_BOUND, log=log.path, env=_loud(base))
    # 137: killed after its end, as _prepare explains; the saved registry decides.
    if status not in (0, 137):
        end_session(base)
        log.line(f"FAILED: reg add ended with exit code {status}")
        return False
    log.step("end the base's Wine session")
    if not end_session(base):
        log.line("FAILED: its Wine session did not end by itself")
        return False
    if status == 137:
        if not value_saved(base, "Software\\\\Wine\\\\WineDbg", '"ShowCrashDialog"=dword:00000000'):
            log.line("FAILED: reg add was killed (exit code 137) and ShowCrashDialog is not in user.reg")
            return False
        log.line("reg add was killed after its end (exit code 137); the saved registry has ShowCrashDialog 0")
    # Debian's Wine does not find the fonts of fonts-wine on its own; without Marlett the
    # caption buttons show as letters and without Tahoma labels use a fallback face.
    fonts = base / "drive_c" / "windows" / "Fonts"
    for font in pathlib.Path("/usr/share/wine/fonts").glob("*.ttf"):
        if fonts.is_dir():
            shutil.copy(font, fonts)
    (base / ".osver-ready").touch()
    return True


def prefix_for(version, name=None, fresh=False):
    """The path of a prefix that answers as Windows version `version` (a Wine name such as
    win7 or win98, or "default"), named `name` when given (for a prefix of one's own) or
    else after the version. Prefixes are hard-linked clones of the base with their own
    registry files, so each costs almost no disk and can run beside the others. Each step's
    output is kept in the prefix's log beside it, which a failure shows. A named prefix that
    exists is made afresh when `fresh`."""
    name = name or version
    folder = prefixes()
    prefix = folder / name
    # Also looks Wine up for the steps below.
    base_prefix()
    with _Lock(folder / f".{name}.lock", f"could not prepare the Wine prefix {name}"):
        if fresh and prefix.is_dir():
            end_session(prefix)
            shutil.rmtree(prefix, ignore_errors=True)
        if (prefix / ".osver-ready").is_file():
            return prefix
        log = _PrefixLog(folder / f"{name}.log")
        problem = _prepare(version, prefix, log)
        if problem:
            # The clone links the base's own ready mark: a preparation that failed after it
            # must not leave a half-made prefix that the next caller takes as ready.
            (prefix / ".osver-ready").unlink(missing_ok=True)
            log.line(f"FAILED: {problem}")
            log.show(f"error: could not prepare the Wine prefix {name} for {version}: {problem}; its log, {log.path}:")
            common.fail(f"could not prepare the Wine prefix {name} for {version} (log: {log.path})")
    return prefix


def _prepare(version, prefix, log):
    base = prefixes() / "base"
    log.step(f"clone {base} to {prefix}, with registry files of its own")
    shutil.rmtree(prefix, ignore_errors=True)
    cloned = processes.run(["cp", "-al", base, prefix], WINE_COMMAND_BOUND)
    if cloned.status != 0:
        return "the clone failed"
    try:
        for registry in prefix.glob("*.reg"):
            registry.unlink()
        for registry in base.glob("*.reg"):
            shutil.copy(registry, prefix)
        (prefix / ".osver-ready").unlink(missing_ok=True)
    except OSError as error:
        return f"the clone failed: {error}"
    status = 0
    if version != "default":
        log.step(f"reg add 'HKCU\\Software\\Wine' /v Version /d {version}")
        status = command(["reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", version, "/f"],
                         WINE_COMMAND_BOUND, log=log.path, env=_loud(prefix))
        # 137: killed. Wine's server kills a process whose exit lags behind its end, which on
        # a busy machine takes reg's code with it; the registry it saves says what reg did.
        # Any other end (a crash, 134 or 139; 124 at its bound) is reg's own failure.
        if status not in (0, 137):
            end_session(prefix)
            return f"reg add ended with exit code {status}"
    # The server must be gone before the next program starts, or it may serve the old value.
    log.step("end the prefix's Wine session")
    if not end_session(prefix):
        return "its Wine session did not end by itself"
    if version != "default" and status == 137:
        if not value_saved(prefix, "Software\\\\Wine", f'"Version"="{version}"'):
            return f"reg add was killed (exit code 137) and the Version value is not in {prefix}/user.reg"
        log.line(f"reg add was killed after its end (exit code 137); the saved registry has Version {version}")
    (prefix / ".osver-ready").touch()
    return ""


def value_saved(prefix, key, line):
    """Whether the user registry that prefix's server saved has, in key `key` (written as the
    file writes it), the line `line`."""
    section = None
    try:
        lines = (pathlib.Path(prefix) / "user.reg").read_text(errors="replace").splitlines()
    except OSError:
        return False
    for text in lines:
        if text.startswith("["):
            section = text[:text.index("]") + 1] if "]" in text else text
        elif text == line and section == f"[{key}]":
            return True
    return False


def use_prefix(version, name=None, fresh=False):
    """Makes the prefix for `version` (named `name`; made afresh when `fresh`) the one the next
    programs run in: WINEPREFIX is set, and the clean-up ends its session whichever step
    fails."""
    name = name or version
    prefix = prefixes() / name
    if not _sessions:
        processes.on_cleanup(_end_sessions, processes.SESSIONS)
    if prefix not in _sessions:
        _sessions.append(prefix)
    common.step(f"prepare the Wine prefix {name} ({version} personality)")
    prefix_for(version, name, fresh)
    os.environ["WINEPREFIX"] = str(prefix)
    return prefix
