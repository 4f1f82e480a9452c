"""Start-to-ready and idle cost of osver.exe under Wine, beside a bare reference window.

  scripts/bench [PAIRS]      PAIRS per personality after a warm-up (default 40)
  scripts/bench --row PERSONALITY SAMPLES
                             the start-to-ready row of the table from the samples of a run
                             (build/bench/PERSONALITY.samples), without Wine or a build

A samples file has a line per pair, "OSVER REFERENCE", the two times in microseconds; a time
marked with a "*" after it ("135612* 98001") is that of a sample the poller started twice, as
Wine had failed its first start (the time is the second start's). The table counts them.

Prints the table and writes it to build/bench/results.md. It configures build/windows with
the tests on; OSVER_BENCH_BUILD names an already configured Windows build (tests on) to use
instead, as it is.

The figures are read and written by Python, with a decimal point whatever the user's locale:
with a decimal comma the table would read "1000,1 (1000,0–1000,1)". Wine keeps the user's
locale.
"""

import datetime
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[0]))
from harness import common, display, processes, records, wine  # noqa: E402

PERSONALITIES = ("win7", "win2003")
PERSONALITY_VERSION = {"win7": "6.1", "win2003": "5.2"}
RATIO_GOAL = {"win7": "1.05", "win2003": "1.5"}
SIZE_GOAL = 262144

WARMUP_RUNS = 3
IDLE_SECONDS = 5
IDLE_SETTLE = 1  # lets the first paint and activation finish before the idle window counts
# How much longer the window may be held than the bench reads it: on a busy machine the
# bench notices the window's ready, finds its process and reads its times seconds late. The
# bench releases the hold as soon as it has read them.
IDLE_SLACK = 60
POLLER_BOUND = 60  # one start of a program, to its ready window and its end
IDLE_READY_BOUND = 60  # the held window to get ready
STRIP_BOUND = 60

SAMPLE_LINE = re.compile(r"[0-9]+\*? [1-9][0-9]*\*?")
STARTED_TWICE = "*"
# The poller's first line when Wine failed its first start of the program (error 1359) and it
# started it once more; it retries on that error alone.
SECOND_START = "second start"
SECOND_START_MARK = f"{SECOND_START}\t1359"
# What the poller's exit codes mean, for the error that ends the run.
POLLER_EXITS = {
    1: "it was given wrong arguments",
    2: "it could not start the program",
    3: "the program's window never held its four labels",
    4: "the program did not end with exit code 0 after WM_CLOSE",
    5: "it could not write its answer to the ready file",
}


# --- The figures ---


def stats(values):
    """Median, minimum and maximum of numbers given as text, the minimum and maximum as they
    were written. The median of an even count is the mean of the two middle ones, taken with
    15 digits: a fraction and seven digits must not turn into 1.00005e+06."""
    ordered = sorted(values, key=float)
    count = len(ordered)
    if count % 2:
        median = float(ordered[count // 2])
    else:
        median = (float(ordered[count // 2 - 1]) + float(ordered[count // 2])) / 2
    return float("%.15g" % median), ordered[0], ordered[-1]


def ms(microseconds):
    return "%.1f" % (float(microseconds) / 1000)


def shown(sample):
    """A sample's time as a run's progress shows it."""
    twice = sample.endswith(STARTED_TWICE)
    return f"{ms(sample.rstrip(STARTED_TWICE))} ms" + (" (started twice)" if twice else "")


def meets(value, goal):
    return "met" if float(value) <= float(goal) else "missed"


def timing_row(personality, samples):
    """The start-to-ready row of `personality` from samples file `samples`: one line per pair,
    osver's and the reference's microseconds."""
    path = pathlib.Path(samples)
    try:
        text = path.read_bytes().decode("utf-8", errors="replace") if path.stat().st_size > 0 else ""
    except OSError:
        text = ""
    if not text:
        common.fail(f"no samples in {samples}")
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    # A line of another form would drop out of the statistics or make them empty.
    bad = [f"{number}:{line}" for number, line in enumerate(lines, 1) if not SAMPLE_LINE.fullmatch(line)][:3]
    if bad:
        common.fail(f"{samples}: lines that are not two times in microseconds: {''.join(b + ';' for b in bad)}")
    pairs = [line.split(" ") for line in lines]
    twice = [sum(sample.endswith(STARTED_TWICE) for sample in program) for program in zip(*pairs)]
    pairs = [[sample.rstrip(STARTED_TWICE) for sample in pair] for pair in pairs]
    o_med, o_min, o_max = stats([osver for osver, _ in pairs])
    r_med, r_min, r_max = stats([reference for _, reference in pairs])
    ratio, _, _ = stats(["%.6f" % (int(osver) / int(reference)) for osver, reference in pairs])
    ratio = "%.3f" % ratio
    goal = RATIO_GOAL[personality]
    return (
        f"| {personality} ({PERSONALITY_VERSION[personality]}) | {ms(o_med)} ({ms(o_min)}–{ms(o_max)}) "
        f"| {ms(r_med)} ({ms(r_min)}–{ms(r_max)}) | {ratio} | ≤ {goal}: {meets(ratio, goal)} "
        f"| {twice[0]} / {twice[1]} |"
    )


def row_only(args):
    if len(args) != 2 or args[0] not in PERSONALITY_VERSION:
        common.fail(f"usage: scripts/bench --row PERSONALITY SAMPLES   (PERSONALITY: {' '.join(PERSONALITIES)})")
    print(timing_row(args[0], args[1]), flush=True)
    return 0


# --- The Wine processes the bench reads ---


def _after_name(pid):
    """The fields of /proc/PID/stat after the name, which may hold blanks and parentheses."""
    stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    return stat.rsplit(")", 1)[1].split()


def process_ticks(pid):
    """utime + stime of a process, in clock ticks, and its start time, which tells it from a
    later process given the same id."""
    fields = _after_name(pid)
    return int(fields[11]) + int(fields[12]), int(fields[19])


def wine_process_of(prefix, name):
    """The Wine process running program `name` in `prefix`. Wine starts programs detached (they
    are not children of the poller's process), so it is found by its prefix, with the shared
    scan, and by its argv[0]; of several, the one started last: the process of an earlier
    start can still be on its way out."""
    newest, newest_start = None, -1
    for pid, _ in processes.processes_with(f"WINEPREFIX={prefix}"):
        try:
            argv0 = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
            started = int(_after_name(pid)[19])
        except (OSError, IndexError, ValueError):
            continue
        if argv0.lower().endswith("\\" + name.lower()) and started > newest_start:
            newest, newest_start = pid, started
    return newest


class Bench:
    def __init__(self, pairs):
        self.pairs = pairs
        self.build = pathlib.Path(os.environ.get("OSVER_BENCH_BUILD") or common.BUILD / "windows")
        self.out = common.BUILD / "bench"
        self.prefix = self.out / "wine"
        self.strip_tool = os.environ.get("OSVER_STRIP") or "x86_64-w64-mingw32-strip"
        self.osver = self.build / "osver.exe"
        self.reference = self.build / "bench" / "reference_window.exe"
        self.poller = self.build / "bench" / "ready_poller.exe"

    def reg_add(self, key, name, value):
        done = wine.run(
            "reg",
            self.prefix / "drive_c" / "windows" / "system32" / "reg.exe",
            ["add", key, "/v", name, "/d", value, "/f"],
            bound=wine.WINE_COMMAND_BOUND,
        )
        if not done.ok:
            common.note(done.said)
        return done.ok

    def make_prefix(self):
        """A prefix of the bench's own, so that its server can be kept up and then stopped
        without touching the prefixes the test tiers share: a hard-linked clone of the base.

        It runs everything in Wine's own desktop: on a display without a window manager Wine
        waits 2 s for one at every window close. That falls after the measured ready, but would
        make the run several times longer. The desktop mode is read when the desktop starts, so
        it is set here, with the prefix's session ending before the bench starts its own."""
        ready = self.prefix / ".osver-bench-ready"
        if ready.is_file():
            return True
        wine.base_prefix()
        base = wine.prefixes() / "base"
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.copytree(base, self.prefix, symlinks=True, copy_function=os.link)
        # Registry files of its own: through a hard link the server would write the base's.
        for stale in [*self.prefix.glob("*.reg"), *self.prefix.glob(".osver-*")]:
            if not stale.is_dir():
                stale.unlink()
        for registry in base.glob("*.reg"):
            shutil.copyfile(registry, self.prefix / registry.name)
        ok = (
            self.reg_add(r"HKCU\Software\Wine\Explorer", "Desktop", "Default")
            and self.reg_add(r"HKCU\Software\Wine\Explorer\Desktops", "Default", "1024x768")
            and wine.end_session(self.prefix)
        )
        if ok:
            ready.touch()
        return ok

    def ready_time(self, program, version):
        """One start of `program`: the microseconds to its ready window, marked "*" when the
        poller had to start it twice; checks the version osver shows. Only the answer of the
        start that counts is read."""
        name = program.name
        run = wine.run("poller", self.poller, [wine.windows_path(program)], bound=POLLER_BOUND)
        if not run.ok:
            meaning = POLLER_EXITS.get(run.code) if run.ended_by_itself else None
            common.fail(f"{name} did not get ready and close: {run.said}" + (f" ({meaning})" if meaning else ""))
        microseconds, started_twice = ready_answer(run.output, name, version if program == self.osver else None)
        if not started_twice:
            return microseconds
        said = f"{name}: Wine failed the poller's first start of it (error 1359); the poller started it once more"
        common.note(said)
        records.record("retry", said)
        return microseconds + STARTED_TWICE

    def idle_ticks(self, program):
        """Ticks `program` uses over IDLE_SECONDS of an open, ready window."""
        name = program.name
        ready = self.out / "idle.ready"
        release = self.out / "idle.release"
        for stale in (ready, release):
            stale.unlink(missing_ok=True)
        idle = wine.start(
            "idle",
            self.poller,
            [
                "--hold",
                str(IDLE_SETTLE + IDLE_SECONDS + IDLE_SLACK),
                "--release",
                wine.windows_path(release),
                "--ready",
                wine.windows_path(ready),
                wine.windows_path(program),
            ],
        )
        if not idle.started:
            common.fail(idle.said)
        # The poller writes the file only once the window is ready.
        bound = processes.deadline.bounded(IDLE_READY_BOUND)
        if not processes.wait_until(lambda: ready.is_file() and ready.stat().st_size > 0, bound):
            # What the poller said, should it have ended by itself (never ready, not started).
            wine.finish(idle, 1)
            common.fail(f"{name} did not get ready within {bound:.0f} s"
                        + (f": {idle.said}" if idle.ended_by_itself or idle.outcome == "not-started" else ""))
        pid = wine_process_of(self.prefix, name)
        if pid is None:
            common.fail(f"cannot find the Wine process of {name}")
        time.sleep(IDLE_SETTLE)
        try:
            before, started = process_ticks(pid)
        except (OSError, IndexError, ValueError):
            common.fail(f"cannot read /proc/{pid}/stat")
        time.sleep(IDLE_SECONDS)
        try:
            after, still = process_ticks(pid)
        except (OSError, IndexError, ValueError):
            after, still = None, None
        if still != started:
            common.fail(f"{name} ended while idle")
        release.touch()
        if not wine.finish(idle, POLLER_BOUND):
            common.fail(f"{name} did not close with exit code 0: {idle.said}")
        return after - before

    def body(self):
        self.out.mkdir(parents=True, exist_ok=True)
        common.run_step("tools", ensure_packages)
        # On every run, not only without a cache: the bench programs are part of the build only
        # with the tests on, and scripts/run configures a new build/windows with them off.
        if not os.environ.get("OSVER_BENCH_BUILD"):
            common.run_step(
                "configure build/windows with the tests on",
                lambda: common.logged(
                    self.out / "configure.log",
                    ["cmake", "--preset", "windows", "-DOSVER_BUILD_TESTS=ON"],
                    cwd=common.ROOT,
                ),
            )
        jobs = str(processors())
        common.run_step(
            "build osver.exe and the bench programs",
            lambda: common.logged(
                self.out / "build.log",
                ["cmake", "--build", str(self.build), "-j", jobs, "--target", "osver", "reference_window",
                 "ready_poller"],
            ),
        )
        for program in (self.osver, self.reference, self.poller):
            if not program.is_file():
                common.fail(f"missing {program} (see {self.out / 'build.log'})")
        wine_program, wineserver = wine.require_wine()

        # The clean-up ends the prefix's session, the desktop keeper with it, and the display.
        # The server is a persistent one and never ends by itself, so the session is ended at
        # once.
        processes.on_cleanup(self.end_session)
        display.ensure_display()

        os.environ["WINEPREFIX"] = str(self.prefix)
        common.run_step(f"Wine prefix {self.prefix}", self.make_prefix)

        # Warm Wine: one server for the whole run, and a desktop that stays up between starts.
        common.step("start a persistent wineserver")
        if processes.run([wineserver, "-p"], bound=wine.WINE_COMMAND_BOUND).status != 0:
            common.fail(
                f"a server already runs in {self.prefix} (another bench?); "
                f"end it with: WINEPREFIX={self.prefix} wineserver -k"
            )
        keeper = wine.start("keeper", self.poller, ["--keep-desktop", "86400"])
        if not keeper.started:
            common.fail(keeper.said)

        timing_rows = []
        idle_rows = []
        for personality in PERSONALITIES:
            version = PERSONALITY_VERSION[personality]
            common.run_step(
                f"{personality}: set the personality",
                lambda: self.reg_add(r"HKCU\Software\Wine", "Version", personality),
            )
            common.step(f"{personality}: warm-up ({WARMUP_RUNS} starts of each)")
            for _ in range(WARMUP_RUNS):
                self.ready_time(self.osver, version)
                self.ready_time(self.reference, version)
            common.step(f"{personality}: {self.pairs} pairs")
            samples = self.out / f"{personality}.samples"
            samples.write_text("")
            for pair in range(1, self.pairs + 1):
                # The order swaps every pair, so a drift in Wine's state weighs on both alike.
                if pair % 2:
                    osver_us = self.ready_time(self.osver, version)
                    reference_us = self.ready_time(self.reference, version)
                else:
                    reference_us = self.ready_time(self.reference, version)
                    osver_us = self.ready_time(self.osver, version)
                with samples.open("a") as file:
                    file.write(f"{osver_us} {reference_us}\n")
                print(f"    pair {pair:2d}: osver {shown(osver_us)}, reference {shown(reference_us)}", flush=True)
            timing_rows.append(timing_row(personality, samples))

            common.step(f"{personality}: idle ticks over {IDLE_SECONDS} s")
            osver_idle = self.idle_ticks(self.osver)
            reference_idle = self.idle_ticks(self.reference)
            idle_rows.append(f"| {personality} ({version}) | {osver_idle} | {reference_idle} | 0: {meets(osver_idle, 0)} |")

        # The size as shipped: the product build strips at link time; strip a copy if it did not.
        stripped = self.out / "osver-stripped.exe"
        if processes.run([self.strip_tool, "-o", str(stripped), str(self.osver)], bound=STRIP_BOUND).status != 0:
            common.fail("cannot strip a copy of osver.exe")
        size = stripped.stat().st_size

        lines = [
            f"# osver benchmark, {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d}",
            "",
            f"Machine: {processors()} processors, {cpu_name() or 'unknown CPU'}, {wine_version(wine_program)}.",
            "Start-to-ready: from just before `CreateProcessA` until the window holds all four labels,",
            f"read from outside by bench/ready_poller.exe; {self.pairs} pairs per personality after {WARMUP_RUNS}",
            "warm-up starts of each, order swapped every pair, one warm wineserver, Wine's own desktop.",
            "Started twice: samples whose first start Wine failed (error 1359), timed from the second.",
            "",
            "| Personality | osver.exe median (min–max), ms | reference median (min–max), ms "
            "| median per-pair ratio | goal | started twice, osver / reference |",
            "|---|---|---|---|---|---|",
            *timing_rows,
            "",
            f"| Personality | osver.exe ticks over {IDLE_SECONDS} s idle | reference ticks | goal |",
            "|---|---|---|---|",
            *idle_rows,
            "",
            "| Stripped osver.exe | goal |",
            "|---|---|",
            f"| {size} bytes ({size / 1024:.1f} KiB) | ≤ 256 KiB: {meets(size, SIZE_GOAL)} |",
        ]
        table = "".join(line + "\n" for line in lines)
        sys.stdout.write(table)
        sys.stdout.flush()
        (self.out / "results.md").write_text(table)
        common.step(f"results written to {self.out / 'results.md'}")
        return 0

    def end_session(self):
        if self.prefix.is_dir():
            wine.end_session(self.prefix, at_once=True)


def ready_answer(output, name, version=None):
    """The microseconds to ready from the poller's answer (its output: "<microseconds>\\t<text
    of label 2>", after a line "second start\\t1359" when it started the program twice), and
    whether it started it twice; with `version`, the label must show it, or the personality
    did not take."""
    lines = output.split("\n")
    marks = [number for number, line in enumerate(lines) if line.startswith(SECOND_START)]
    # One mark, first, of that one error: any other form would be a retry of an error that is
    # not Wine's start failure, or a count the table could not trust.
    if marks and (marks != [0] or lines[0].rstrip("\r") != SECOND_START_MARK):
        common.fail(f"{name}: a malformed second-start mark in the poller's answer '{output.rstrip()}'")
    started_twice = bool(marks)
    if started_twice:
        output = output.partition("\n")[2]
    line = output.rstrip("\r\n")
    time_part, tab, label = line.partition("\t")
    if not tab:
        label = line
    label = label.rstrip("\r")
    if version is not None and f" {version}." not in label:
        common.fail(f"osver.exe shows '{label}', not version {version}: the personality did not take")
    # An unread time would make every statistic below empty, and an empty ratio "meets" its goal.
    if not re.fullmatch(r"[0-9]+", time_part):
        common.fail(f"{name}: no start-to-ready time in the poller's answer '{line}'")
    return time_part, started_twice


def processors():
    """The processors this process may use, as nproc counts them."""
    return len(os.sched_getaffinity(0)) or 1


def ensure_packages():
    common.ensure_packages()
    return True


def cpu_name():
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text(errors="replace").splitlines():
            found = re.match(r"model name\s*: (.*)", line)
            if found:
                return found.group(1)
    except OSError:
        pass
    return ""


def wine_version(wine_program):
    folder = processes.temporary_folder()
    said = folder / "wine-version"
    processes.run([wine_program, "--version"], bound=wine.WINE_COMMAND_BOUND, stdout=said, stderr=subprocess.DEVNULL)
    try:
        return said.read_text(errors="replace").strip()
    except OSError:
        return ""


def main(argv):
    if argv[:1] == ["--row"]:
        return row_only(argv[1:])
    pairs = argv[0] if argv else "40"
    if not re.fullmatch(r"[1-9][0-9]*", pairs):
        common.fail("usage: scripts/bench [PAIRS]")
    return Bench(int(pairs)).body()


if __name__ == "__main__":
    processes.main(main)
