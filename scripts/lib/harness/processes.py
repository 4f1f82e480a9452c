"""Process control, the one place for it: the deadline a script works to, the children it
starts, and the clean-up that ends all of them whenever the script ends (normally, by a
failure, by a TERM or INT, or at its deadline).

A child is a `Child`, which holds its `Popen`: its status is kept there once it has ended,
and its id stays its own (a zombie) until it is waited for, so no status is ever read back
from an id another process may have been given since. A process found by a scan of /proc
(a child's descendant, one that carries the mark) is held by a pidfd opened before anything
of it is read, and signalled through that pidfd alone: its id may be another process's by
the next line, and a signal sent to the pidfd of a process that has gone reaches nobody.
"""

import contextlib
import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import messages

# The clean-up keeps a share of the time for itself: what the script starts must be over
# by its deadline less that share, and so is the deadline its children get.
CLEANUP_SHARE = int(os.environ.get("OSVER_CLEANUP_SHARE") or 60)
# What the test runner needs of its time-out after the script has ended.
DEADLINE_MARGIN = 5
# After a TERM or INT the clean-up must be done within a few seconds: whatever it ends is
# given this long to end by itself, instead of its usual bound.
SIGNAL_END_BOUND = 5
# A script's own clean-up after a signal; for a script started by one of these scripts,
# what its caller gives what it ends.
SIGNAL_CLEANUP_BOUND = int(os.environ.get("OSVER_SIGNAL_GRACE") or 3 * SIGNAL_END_BOUND)
# What an ending gives what it ends before it kills it: the script's own clean-up bound
# less a share for the rest of its clean-up. Passed down: a child script given as much as
# its caller would kill its own step at the moment its caller kills it, before the child's
# clean-up had run.
SIGNAL_GRACE = max(1, SIGNAL_CLEANUP_BOUND - SIGNAL_END_BOUND)

# How often a wait for a state looks again.
POLL = 0.1


class Interrupted(KeyboardInterrupt):
    """A TERM or INT: raised in the main thread, so that the one clean-up runs."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum
        self.exit_code = 128 + signum


def _age():
    """Seconds since this process started (an exec keeps the start of its fork): its start
    time in /proc, in clock ticks since the boot, against the clock that counts from there."""
    stat = pathlib.Path("/proc/self/stat").read_text()
    started = int(stat.rsplit(")", 1)[1].split()[19]) / os.sysconf("SC_CLK_TCK")
    return max(time.clock_gettime(time.CLOCK_BOOTTIME) - started, 0)


class Deadline:
    """The one deadline of this process, from its caller, passed down to its children."""

    def __init__(self):
        self.end = None
        self.ending = False
        self.started = False

    def start_from_environment(self):
        # OSVER_TIME_LIMIT (seconds) is ctest's, set beside the test's TIMEOUT; OSVER_DEADLINE
        # (epoch seconds) a calling script's. With both, the earlier holds: a child's own
        # limit cannot widen what its caller gave it. Once a process: one that starts its
        # deadline before its session (a pytest run, before it collects its tests) keeps it,
        # where a second reading would take the figure it passes down as its caller's.
        if self.started:
            return
        self.started = True
        ends = []
        limit = os.environ.pop("OSVER_TIME_LIMIT", "")
        if limit:
            # The limit was given to the process at its start: the time its interpreter took
            # to get here, which on a busy machine is seconds, is part of it.
            ends.append(int(time.time() - _age()) + int(limit) - DEADLINE_MARGIN)
        inherited = os.environ.get("OSVER_DEADLINE", "")
        if inherited:
            ends.append(int(float(inherited)))
        self.end = min(ends) if ends else None
        if self.end is not None:
            os.environ["OSVER_DEADLINE"] = str(self.end - CLEANUP_SHARE)

    def left(self):
        """Seconds left for what is being done now, or None without a deadline: before the
        clean-up's share while the script works, before the end while it cleans up."""
        if self.end is None:
            return None
        left = self.end - time.time()
        if not self.ending:
            left -= CLEANUP_SHARE
        return left

    def bounded(self, bound):
        """Bound `bound` (seconds) cut to the time left, never below 1 s: a wait of 0 would be
        no wait at all. None stands for no bound of its own: the time left, or None."""
        left = self.left()
        if left is not None and (bound is None or left < bound):
            bound = left
        if bound is None:
            return None
        return max(bound, 1)

    def passed(self):
        """Whether the script's working time is over."""
        return self.end is not None and time.time() >= self.end - CLEANUP_SHARE


deadline = Deadline()


class _State:
    def __init__(self):
        self.active = False
        self.signalled = False
        self.mark = None
        self.children = []
        self.hooks = []  # (stage, callback), in the order given
        self.temporary = []
        # The step run() waits for now, which a TERM or INT during the clean-up ends.
        self.step = None
        self.step_cut = False


_state = _State()


def signalled():
    """Whether a TERM or INT has arrived: the clean-up then ends things instead of waiting."""
    return _state.signalled


# The clean-up's stages, in the order it runs them. Callers add to CALLERS (their own
# clean-up, which may still need what comes after it: a Wine session, the display),
# SESSIONS and DISPLAY; the others are the process control's own.
CALLERS = "callers"
CHILDREN = "children"
SESSIONS = "Wine sessions"
DISPLAY = "display"
MARKED = "marked processes"
TEMPORARY = "temporary folders"
STAGES = (CALLERS, CHILDREN, SESSIONS, DISPLAY, MARKED, TEMPORARY)
# What the clean-up says when a callback of that stage fails.
_FAILED = {SESSIONS: "end a Wine session", DISPLAY: "stop the display"}


def on_cleanup(callback, stage=CALLERS):
    """Runs `callback` in the clean-up at `stage`: the callers' own first, the last given
    first, as each undoes what was done before it; the Wine sessions' and the display's in
    the order given, each after what ran in them has been ended."""
    if stage not in _FAILED and stage != CALLERS:
        raise ValueError(f"no stage {stage!r} for a caller: one of {CALLERS}, {SESSIONS}, {DISPLAY}")
    _state.hooks.append((stage, callback))


def cleanup_hooks():
    """What the clean-up will run of its callers', in its order, as (stage, callback)."""
    ordered = []
    for stage in STAGES:
        hooks = [hook for hook in _state.hooks if hook[0] == stage]
        ordered += reversed(hooks) if stage == CALLERS else hooks
    return ordered


# --- Processes by what /proc says of them ---

class _Found:
    """A process found in /proc, not started by us, held by a pidfd opened before anything
    of it was read: the pidfd names that process whatever has its id now. Without a pidfd
    (`fd` None, `why` the error) it is only shown, never signalled. One owner closes it."""

    def __init__(self, pid, fd, why):
        self.pid = pid
        self.fd = fd
        self.why = why
        self.parent = None
        self.started = None
        self.name = "?"

    def alive(self):
        """Whether it has not ended: a pidfd reads as ready once its process has exited."""
        if self.fd is None:
            return False
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        return not poller.poll(0)

    def signal(self, signum):
        if self.fd is None:
            return
        with contextlib.suppress(ProcessLookupError, PermissionError):
            signal.pidfd_send_signal(self.fd, signum)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def _stat(pid):
    """(state, parent, start time) of process `pid`, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat_file:
            stat = stat_file.read().decode(errors="replace")
    except OSError:
        return None
    # The name, in parentheses, may hold blanks and parentheses itself.
    fields = stat[stat.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[19])


def _name(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text(errors="replace").strip()
    except OSError:
        return "?"


def _hold(pid, judge):
    """Process `pid` when `judge(pid)` holds of it and it is not a zombie, else None. The
    pidfd is opened first, so that what is read next is read of the process it holds, or of
    one after it once it has gone, which the check after the scan (_settled) sees."""
    try:
        fd, why = os.pidfd_open(pid), None
    except ProcessLookupError:
        return None
    except OSError as error:
        fd, why = None, error
    found = _Found(pid, fd, why)
    try:
        stat = judge(pid) and _stat(pid)
        if not stat or stat[0] == "Z":
            found.close()
            return None
        _, found.parent, found.started = stat
        found.name = _name(pid)
        return found
    except BaseException:
        found.close()
        raise


def _settled(found):
    """Those held that had not ended by the end of the scan, whose reads were therefore of
    them (a process keeps its id until it has ended and been waited for); the others are
    closed. Those that could not be held are kept, to be named."""
    kept = []
    for process in found:
        if process.fd is None or process.alive():
            kept.append(process)
        else:
            process.close()
    return kept


def _close(found):
    for process in found:
        process.close()


def _all_pids():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def _descendants(pid):
    """The live descendants of process `pid` (one of ours, not yet waited for), as found
    now, each held. A first look at every parent, holding nothing, names the candidates;
    each is then held and read again, and only that reading counts. A parent's id names it
    only while it runs, and a process starts after its parent: so one is kept only when its
    parent is ours or kept, had not ended by the end of the scan, and started no later."""
    parents = {}
    for other in _all_pids():
        stat = _stat(other)
        if stat is not None:
            parents.setdefault(stat[1], []).append(other)
    found, todo = [], [(pid, 0)]
    try:
        while todo:
            parent, started = todo.pop()
            for child in parents.get(parent, []):
                process = _hold(child, lambda _: True)
                if process is None:
                    continue
                if process.parent != parent or process.started < started:
                    process.close()
                    continue
                found.append(process)
                todo.append((child, process.started))
        settled = set(_settled(found))
        kept, ours = [], {pid}
        for process in found:  # each after its parent
            if process in settled and process.parent in ours:
                kept.append(process)
                ours.add(process.pid)
        _close([process for process in found if process not in kept])
        return kept
    except BaseException:
        _close(found)
        raise


def _carries(lines):
    wanted = {line.encode() for line in lines}

    def judge(pid):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                return not wanted.isdisjoint(environ.read().split(b"\0"))
        except OSError:
            return False
    return judge


def _carrying(lines):
    """The live processes (not this one) whose environment has any of `lines`, each held, or
    named with why it could not be."""
    own = os.getpid()
    judge = _carries(lines)
    found = []
    try:
        for pid in _all_pids():
            # A first look, holding nothing, passes over what cannot match; what can is held
            # and read again, and only that reading counts.
            if pid != own and judge(pid):
                process = _hold(pid, judge)
                if process is not None:
                    found.append(process)
        return _settled(found)
    except BaseException:
        _close(found)
        raise


def processes_with(line, argument=None):
    """The live processes (not zombies, not this one) whose environment has the line `line`
    exactly, such as WINEPREFIX=..., as (pid, name): what a script or test started can be
    found so, wherever it was reparented. With `argument`, only those given it on their
    command line (a program's own child, of the same name, told apart by it)."""
    found = _carrying([line])
    _close(found)
    if argument is not None:
        found = [process for process in found if argument in _arguments(process.pid)]
    return [(process.pid, process.name) for process in found]


def _arguments(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").split("\0")
    except OSError:
        return []


def describe(found):
    """Processes as (pid, name) pairs on one line."""
    return ", ".join(f"{pid} {name}" for pid, name in found)


def wait_until_none_left(lines, bound):
    """Waits, at most `bound` seconds (cut to the time left), until no live process carries
    any of `lines` in its environment; returns those still there."""
    if isinstance(lines, str):
        lines = [lines]
    until = time.monotonic() + deadline.bounded(bound)
    while True:
        found = _carrying(lines)
        _close(found)
        left = {process.pid: process.name for process in found}
        if not left or time.monotonic() >= until:
            return sorted(left.items())
        time.sleep(0.5)


def wait_until(predicate, bound):
    """Waits, at most `bound` seconds (cut to the time left), until `predicate()` is true;
    whether it is."""
    until = time.monotonic() + deadline.bounded(bound)
    while not predicate():
        if time.monotonic() >= until:
            return bool(predicate())
        time.sleep(POLL)
    return True


def end_carrying(lines, grace=None):
    """Ends the live processes whose environment has any of `lines`: asked, killed after
    `grace` seconds (SIGNAL_GRACE), and waited for."""
    if isinstance(lines, str):
        lines = [lines]
    found = _carrying(lines)
    try:
        _end_found(found, deadline.bounded(SIGNAL_GRACE if grace is None else grace))
    finally:
        _close(found)


def _say_unheld(found):
    """Names those that could not be held: without a pidfd, an id is not ours to signal."""
    for process in found:
        if process.fd is None:
            messages.note(f"process {process.pid} ({process.name}) cannot be held ({process.why}), so it is not "
                          "signalled: it may still run")


def _end_found(found, grace):
    """Ends processes found in /proc: each asked (TERM, not INT: a background child of a
    script ignores INT), and after `grace` seconds, time for the scripts among them to clean
    up after themselves, the rest killed and waited for."""
    _say_unheld(found)
    for process in found:
        process.signal(signal.SIGTERM)
    _wait_gone(found, grace)
    if any(process.alive() for process in found):
        for process in found:
            process.signal(signal.SIGKILL)
        # Killed is not yet gone: on a busy machine the kernel takes a moment, and what comes
        # next (the caller's clean-up) must find them gone.
        _wait_gone(found, deadline.bounded(SIGNAL_END_BOUND))


def _wait_gone(found, bound):
    return _wait_all_gone(found, [], bound)


# --- Children ---

def _open_output(target, opened):
    if isinstance(target, (str, pathlib.Path)):
        handle = open(target, "wb")  # noqa: SIM115  (closed once the child has it)
        opened.append(handle)
        return handle
    return target


def environment():
    """A copy of this process's environment, taken at once. Another thread may change it
    meanwhile (pytest names its running test there at each of its steps), and a copy made
    key by key would then look up a key that had gone; the copy of the table itself is one
    step, which no other thread can cut in two."""
    return {os.fsdecode(key): os.fsdecode(value) for key, value in os.environ._data.copy().items()}


class Child:
    """A process this script started, in a process group of its own, carrying the script's
    mark; the clean-up ends it (and all below it) should it still run."""

    def __init__(self, argv, *, stdout=None, stderr=None, stdin=subprocess.DEVNULL, env=None, cwd=None,
                 name=None, pass_fds=()):
        self.argv = [str(argument) for argument in argv]
        self.name = name or os.path.basename(self.argv[0])
        its_environment = environment()
        for key, value in (env or {}).items():
            if value is None:
                its_environment.pop(key, None)
            else:
                its_environment[key] = str(value)
        opened = []
        try:
            self._popen = subprocess.Popen(
                self.argv, stdin=_open_output(stdin, opened), stdout=_open_output(stdout, opened),
                stderr=_open_output(stderr, opened), env=its_environment, cwd=cwd, process_group=0,
                pass_fds=pass_fds)
        finally:
            for handle in opened:
                handle.close()
        _state.children.append(self)

    @property
    def pid(self):
        """For signalling it while it runs; never for reading its status."""
        return self._popen.pid

    @property
    def status(self):
        """None while it runs; its exit code, or -N when signal N ended it."""
        return self._popen.returncode

    def poll(self):
        return self._popen.poll()

    @property
    def running(self):
        return self._popen.poll() is None

    def wait(self, bound=None):
        """Waits at most `bound` seconds, cut to the time left (None: to the deadline, or for
        ever without one); True when it has ended."""
        try:
            self._popen.wait(deadline.bounded(bound))
            return True
        except subprocess.TimeoutExpired:
            return False

    def signal(self, signum):
        """Signals its process group while it is not yet waited for: until then its id, and
        so its group's, cannot name another."""
        if self._popen.poll() is None:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self._popen.pid, signum)

    def end(self, grace=None):
        """Ends it and everything below it: asked (TERM), killed after `grace` seconds
        (SIGNAL_GRACE by default, which a caller that must be quicker cuts), and waited for."""
        _end_children([self], SIGNAL_GRACE if grace is None else grace)

    def descendants(self):
        """The live processes below it, as found now, as (pid, name): to look at, not to
        signal (their ids are not ours to hold)."""
        if not self.running:
            return []
        found = _descendants(self._popen.pid)
        _close(found)
        return [(process.pid, process.name) for process in found]

    def _wait_raw(self, timeout):
        try:
            self._popen.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def forget(self):
        """Takes it off the clean-up's list once it has ended."""
        if not self.running and self in _state.children:
            _state.children.remove(self)


def _end_children(children, grace):
    """Ends children and everything below them, all at once: each asked (TERM), and after
    one grace for them all, what is left killed and waited for."""
    children = [child for child in children if child.running]
    held = []
    try:
        for child in children:
            held += _descendants(child.pid)
        below = list(held)
        _say_unheld(below)
        for child in children:
            child.signal(signal.SIGTERM)
        for process in below:
            process.signal(signal.SIGTERM)
        if not _wait_all_gone(below, children, deadline.bounded(grace)):
            for child in children:
                if child.running:
                    more = _descendants(child.pid)
                    held += more
                    below += more
                    _say_unheld(more)
                    child.signal(signal.SIGKILL)
            for process in below:
                process.signal(signal.SIGKILL)
            _wait_all_gone(below, children, deadline.bounded(SIGNAL_END_BOUND))
        for child in children:
            with contextlib.suppress(subprocess.TimeoutExpired):
                child._popen.wait(deadline.bounded(SIGNAL_END_BOUND))
    finally:
        _close(held)


def _wait_all_gone(processes, children, bound):
    until = time.monotonic() + bound
    while True:
        if not any(child.running for child in children) and not any(process.alive() for process in processes):
            return True
        if time.monotonic() >= until:
            return False
        time.sleep(POLL)


def start(argv, **options):
    """Starts a child (see Child); the clean-up ends it should it still run."""
    return Child(argv, **options)


class Result:
    def __init__(self, status, timed_out, output):
        self.status = status
        self.timed_out = timed_out
        self.output = output

    def __repr__(self):
        return f"Result(status={self.status}, timed_out={self.timed_out})"


def run(argv, bound=None, *, capture=False, **options):
    """Runs a step as a child and waits for it, at most `bound` seconds (cut to the time
    left); a TERM or INT ends it at once, and so does its bound. `Result.status` is None
    when it was ended at its bound. With `capture`, its output (stdout and stderr) is in
    `Result.output`."""
    captured = None
    if capture:
        handle, captured = tempfile.mkstemp(prefix="osver-output.")
        os.close(handle)
        options["stdout"] = captured
        options.setdefault("stderr", subprocess.STDOUT)
    try:
        child = start(argv, **options)
        outer = _state.step
        _state.step = child
        try:
            ended = _wait_step(child, deadline.bounded(bound))
        finally:
            _state.step = outer
            if child.running:
                child.end()
            child.forget()
        output = None
        if captured is not None:
            output = pathlib.Path(captured).read_text(errors="replace")
        return Result(child.status if ended else None, not ended, output)
    finally:
        if captured is not None:
            with contextlib.suppress(OSError):
                os.unlink(captured)


def _wait_step(child, bound):
    """Waits for a step within `bound` (None: no bound); a TERM or INT during the clean-up
    ends it, and the wait is over once it has gone."""
    until = None if bound is None else time.monotonic() + bound
    while True:
        slice_ = 0.2 if until is None else min(0.2, max(until - time.monotonic(), 0))
        if child._wait_raw(slice_):
            return True
        if _state.step_cut and _state.step is child:
            _state.step_cut = False
            child.end()
            return True
        if until is not None and time.monotonic() >= until:
            return False


def temporary_folder():
    """A folder of its own that the clean-up removes."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="osver."))
    _state.temporary.append(folder)
    return folder


# --- The session and its clean-up ---

def _on_signal(signum, _frame):
    _state.signalled = True
    if not deadline.ending:
        raise Interrupted(signum)
    # During the clean-up a signal ends the step running now and cuts the waits after it
    # short: the rest of the clean-up must still run.
    if _state.step is not None:
        _state.step_cut = True
        _state.step.signal(signal.SIGTERM)


def _warn(what, error):
    print(f"note: the clean-up could not {what}: {error}", file=sys.stderr, flush=True)


def _end_marked():
    # Whatever still carries the mark, wherever it was reparented: a Wine server, a process
    # a program detached.
    end_carrying([f"{_state.mark}=1"], SIGNAL_GRACE)


def _remove_temporary():
    for folder in _state.temporary:
        shutil.rmtree(folder, ignore_errors=True)


# The process control's own stages.
_OWN = {CHILDREN: lambda: _end_children(list(_state.children), SIGNAL_GRACE), MARKED: _end_marked,
        TEMPORARY: _remove_temporary}


def _clean_up():
    deadline.ending = True
    for stage in STAGES:
        if stage in _OWN:
            _OWN[stage]()
            continue
        for at, callback in cleanup_hooks():
            if at != stage:
                continue
            try:
                callback()
            except Exception as error:  # noqa: BLE001  (the rest of the clean-up must run)
                _warn(_FAILED.get(stage) or f"run {getattr(callback, '__name__', callback)}", error)


@contextlib.contextmanager
def session():
    """The deadline, the mark, the signal grace a child script gets, and the signal handlers;
    on leaving, however it is left, the one clean-up, stage by stage (STAGES): the callbacks
    given to on_cleanup, every child still running and all below it, the Wine sessions, the
    display, whatever still carries the mark, the temporary folders. Once per process."""
    if _state.active:
        yield
        return
    _state.active = True
    deadline.start_from_environment()
    # A script started from this one kills its own step before this one would kill it.
    os.environ["OSVER_SIGNAL_GRACE"] = str(SIGNAL_GRACE)
    # Every process started from now on carries the mark, wherever it is reparented.
    _state.mark = f"OSVER_RUN_MARK_{os.getpid()}"
    os.environ[_state.mark] = "1"
    previous = {signum: signal.signal(signum, _on_signal) for signum in (signal.SIGTERM, signal.SIGINT)}
    try:
        yield
    finally:
        try:
            _clean_up()
        finally:
            for signum, handler in previous.items():
                signal.signal(signum, handler)
            _state.active = False


def main(body):
    """Runs `body(arguments)` in a session and exits with its code (None: 0); a failure
    ends it with its message and 1, a TERM or INT with 128 and the signal's number, each
    after the clean-up."""
    code = 0
    try:
        with session():
            code = body(sys.argv[1:]) or 0
    except messages.Failure as failure:
        print(f"error: {failure}", file=sys.stderr, flush=True)
        code = 1
    except Interrupted as interrupted:
        code = interrupted.exit_code
    sys.stdout.flush()
    sys.exit(code)
