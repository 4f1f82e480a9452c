"""Each entry point (scripts/run, scripts/bench 1, scripts/lint, scripts/fuzz 1) does its whole
job after each state the others leave: no build at all, after scripts/run (a Windows tree
with the tests off), after a configure with the tests on (what bench, lint and scripts/test
leave) and after scripts/fuzz (its own tree). The sixteen pairs are walked in chains, each
in a copy of the sources with build folders of its own, so that the checkout's builds stay
as the other tiers left them, and without a display, as on a fresh machine; the chains run
side by side (one ctest test each). After each step:
  run    the window shown, a new screenshot, exit code 0, and the tests' setting of the
         Windows tree kept (off in a new tree);
  bench  a new table with both personalities and the size; the tests on;
  lint   clean, with the count of files linted and taken from the cache, and its list of
         Windows files that of a configure with the tests on, read with a reader of its
         own; the tests on;
  fuzz   every target fuzzed anew, nothing found; the Windows tree as it was.
And the default build: without the tests it makes no window inspector, with them it does
(after the configure scripts/test runs); the Windows tree's setting as it was.
The lint steps share the checkout's lint cache (OSVER_LINT_CACHE, default build/lint-cache)
and its preprocessor's listings (OSVER_LINT_LISTINGS, default build/lint-listings): the copy
has the checkout's bytes, so they take what the lint tier linted.
  entry_points_in_any_order.py CHAIN
  entry_points_in_any_order.py --chains             the names of the chains, one a line
  entry_points_in_any_order.py --chains-with-lint   those of them that run scripts/lint
Its deadline is its caller's (ctest's time limit); each step's bound is cut to it, and the
scripts it runs get what is left."""

import fcntl
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "scripts" / "lib"))
sys.path.insert(0, str(ROOT / "tests" / "exe"))
from harness import common, processes, wine  # noqa: E402
from copy_sources import copy_sources, jobs  # noqa: E402

# Bounds on each step, in seconds: generous for a busy machine and past the script's own. A
# build in a copy starts from an empty compiler cache on a fresh checkout, beside three more
# copies' builds on as many processors: the full build of the tests has taken over 900 s so.
BOUNDS = {
    "run": 1200,    # a build, a prefix, a virtual display, two inspector runs of 210 s at most
    "lint": 1200,   # three configures, and clang-tidy over about fifty files if the cache lacks them
    # 16 starts (3 warm-up and 1 pair of each program per personality) of at most the
    # poller's 60 s each, and 4 idle holds of at most 60 + 7 s, after a build and a prefix.
    "bench": 1800,
    "fuzz": 1200,   # a build of the fuzz targets and a second of each
    "inspector-off": 900, "inspector-on": 1800,  # a configure and a default build
    "tests-on": 300,  # a configure
}
CONFIGURE_BOUND = 300

# Each chain: a name, and the steps in order, each from the state the step before left.
# Short chains, so that they end together: each bench (the longest step, above all from no
# build) and the full build of the tests in a chain of its own with at most one step more.
# The chains that lint start after the lint tier (its reports in the shared cache), so the
# full build of the tests, which needs no lint, follows the configure scripts/test runs in
# a chain that starts at once.
CHAINS = {
    "bench-run": ["bench", "run"],
    "run-bench": ["run", "bench"],
    "fuzz-bench": ["fuzz", "bench"],
    "lint-bench": ["lint", "bench"],
    "run-run-lint-lint-fuzz-fuzz": ["run", "inspector-off", "run", "lint", "lint", "fuzz", "fuzz"],
    "fuzz-run-fuzz-lint": ["fuzz", "run", "fuzz", "lint"],
    "tests-on-inspector": ["tests-on", "inspector-on"],
}
ENTRY_POINTS = ("run", "bench", "lint", "fuzz")
STATES = ("no build", "after scripts/run", "after a configure with the tests on", "after scripts/fuzz")
# The state a step leaves, as the next one sees it; the default build's steps leave the one
# they found. Only what an entry point leaves is one of the states above.
LEFT_BY = {
    "run": "after scripts/run",
    "bench": "after a configure with the tests on",
    "lint": "after a configure with the tests on",
    "fuzz": "after scripts/fuzz",
    "tests-on": "after the configure of scripts/test",
}
# At most four benches at a time, whichever chains they are in: a bench times windows and
# holds one open for a few seconds while it looks for its process among all the machine's,
# which on a machine crowded with the other tiers' Wine sessions can take longer than that
# (six chains with a bench each were too many under a load of 20).
BENCH_SLOTS = 4
# The folders of the sources scripts/lint lints.
PROJECT_FOLDERS = ("app/", "bench/", "fuzz/", "osid/", "platform/", "tests/")


def chains_with_lint(chains=CHAINS):
    return [name for name, steps in chains.items() if "lint" in steps]


def unwalked(chains=CHAINS):
    """The pairs of a state and an entry point that no chain walks."""
    walked = set()
    for steps in chains.values():
        state = STATES[0]
        for step in steps:
            if step in ENTRY_POINTS:
                walked.add((state, step))
            state = LEFT_BY.get(step, state)
    return [f"scripts/{entry} {state}" for state in STATES for entry in ENTRY_POINTS if (state, entry) not in walked]


def newer(path, marker):
    """Whether path was written after marker."""
    try:
        return path.stat().st_mtime_ns > marker.stat().st_mtime_ns
    except OSError:
        return False


def text(path):
    try:
        return path.read_text(errors="replace")
    except OSError:
        return ""


def indented(lines, last=15):
    for line in lines[-last:]:
        print(f"    {line}")


class Chain:
    def __init__(self, name, steps):
        self.name, self.steps = name, steps
        self.problems = common.Problems()
        self.work = processes.temporary_folder()
        self.copy = self.work / "osver"
        self.build = self.copy / "build"
        self.state = STATES[0]
        self.runs = 0
        self.marker = None
        self.log = None
        # The setting the chain's steps must have left, checked after each: a new tree gets
        # the tests off from scripts/run and keeps its setting there; bench and lint turn
        # them on; fuzz and the default build do not touch it (None: no tree yet).
        self.expected_setting = None
        self.lint_cache = os.environ.get("OSVER_LINT_CACHE") or str(common.BUILD / "lint-cache")
        self.lint_listings = os.environ.get("OSVER_LINT_LISTINGS") or str(common.BUILD / "lint-listings")

    def passed(self, message):
        print(f"ok: {message}", flush=True)

    def prepare(self):
        copy_sources(ROOT, self.copy)
        # The copies' compilers run through one cache the chains share (ccache: keyed by
        # the compiler, its flags and the preprocessed source, the copy's folder taken
        # out), so that a source compiled the same way in another chain is not compiled
        # again. Each step still configures and builds all its state asks for; only the
        # compiler's work is saved.
        if not shutil.which("ccache"):
            common.fail("ccache is not installed (scripts/test installs it)")
        self.environment = {
            "CMAKE_C_COMPILER_LAUNCHER": "ccache", "CMAKE_CXX_COMPILER_LAUNCHER": "ccache",
            "CCACHE_DIR": str(common.BUILD / "ccache"), "CCACHE_BASEDIR": str(self.copy),
        }
        # The checkout's Wine base, which scripts/test makes first, saves the copy a
        # wineboot; a clone with registry files of its own, as the scripts make theirs.
        base = wine.prefixes() / "base"
        if (base / ".osver-ready").is_file():
            clone = self.build / "wine" / "base"
            try:
                clone.parent.mkdir(parents=True, exist_ok=True)
                shutil.copytree(base, clone, symlinks=True, copy_function=os.link)
                for registry in base.glob("*.reg"):
                    (clone / registry.name).unlink()
                    shutil.copy2(registry, clone / registry.name)
            except OSError as error:
                common.fail(f"cannot clone the Wine prefix {base}: {error}")

    def entry_point(self, script, *args):
        """Runs scripts/SCRIPT of the copy with ARGS, its output in a log of its own; False
        with the log's end when it fails."""
        self.runs += 1
        self.log = self.work / f"{script}.{self.runs}.log"
        shown = " ".join((f"scripts/{script}", *args))
        print(f"==> {shown} ({self.state})", flush=True)
        started = time.monotonic()
        # As on a fresh machine: no display, and none of the checkout's folders.
        env = {**self.environment, "DISPLAY": None, "OSVER_ROOT": None, "OSVER_BUILD": None,
               "OSVER_WINE_PREFIXES": None, "OSVER_BENCH_BUILD": None, "OSVER_LINT_CACHE": self.lint_cache,
               "OSVER_LINT_LISTINGS": self.lint_listings}
        result = processes.run(["bash", self.copy / "scripts" / script, *args], BOUNDS[script],
                               stdout=self.log, stderr=subprocess.STDOUT, env=env, cwd=self.copy)
        status = "none (ended at its bound)" if result.timed_out else result.status
        print(f"    ended with code {status} after {time.monotonic() - started:.0f} s", flush=True)
        if result.status == 0:
            return True
        indented(text(self.log).splitlines())
        if result.timed_out:
            self.problems.add(f"{shown} {self.state} did not end within {BOUNDS[script]} s")
        else:
            self.problems.add(f"{shown} {self.state} exited with code {result.status}")
        return False

    def tests_setting(self):
        """The value of OSVER_BUILD_TESTS in the copy's Windows build."""
        for line in text(self.build / "windows" / "CMakeCache.txt").splitlines():
            if line.startswith("OSVER_BUILD_TESTS:BOOL="):
                return line.split("=", 1)[1]
        return ""

    def setting_kept(self, what):
        setting = self.tests_setting()
        expected = self.expected_setting or ""
        if setting == expected:
            self.passed(f"{what} left the Windows tree with the tests {setting.lower()}" if setting
                        else f"{what} left no Windows tree, as it found none")
        else:
            self.problems.add(f"{what} left OSVER_BUILD_TESTS='{setting}' in the Windows tree, not "
                              f"{expected or 'no Windows tree'}")

    def inspector_in_default_build(self, step):
        """The default build of the copy's Windows tree with the window inspector removed:
        whether it made the inspector again."""
        inspector = self.build / "windows" / "inspector" / "window_inspector.exe"
        inspector.unlink(missing_ok=True)
        log = self.work / "all.log"
        result = processes.run(["cmake", "--build", self.build / "windows", "-j", jobs()], BOUNDS[step],
                               stdout=log, stderr=subprocess.STDOUT, env=self.environment)
        if result.status != 0:
            indented(text(log).splitlines())
            ended = f"did not end within {BOUNDS[step]} s" if result.timed_out else f"exit code {result.status}"
            return f"build failed ({ended})"
        return "yes" if inspector.is_file() else "no"

    def step_run(self):
        if not self.entry_point("run"):
            return False
        if "==> osver.exe exited with code 0" in text(self.log).splitlines() and newer(self.build / "osver.png",
                                                                                      self.marker):
            self.passed(f"scripts/run {self.state}: the window shown, a new screenshot, exit code 0")
        else:
            last = " ".join(text(self.log).splitlines()[-3:])
            self.problems.add(f"scripts/run {self.state} did not show the window and save a screenshot: {last}")
        self.expected_setting = self.expected_setting or "OFF"
        self.setting_kept(f"scripts/run {self.state}")
        return True

    def step_bench(self):
        slots = [common.BUILD / f".entry-points-bench-{n}.lock" for n in range(1, BENCH_SLOTS + 1)]
        common.BUILD.mkdir(parents=True, exist_ok=True)
        held = []

        def slot_taken():
            for slot in slots:
                # Opened close-on-exec: the bench's processes do not inherit the lock.
                lock = open(slot, "w")  # noqa: SIM115  (held while the bench runs)
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    lock.close()
                    continue
                held.append(lock)
                return True
            return False

        within = 2 * BOUNDS["bench"]
        if not processes.wait_until(slot_taken, within):
            self.problems.add(f"scripts/bench {self.state}: no bench slot free within {within} s")
            return False
        with held[0]:
            return self.bench_in_slot()

    def bench_in_slot(self):
        if not self.entry_point("bench", "1"):
            return False
        results = self.build / "bench" / "results.md"
        table = text(results).splitlines()
        wrong = [] if newer(results, self.marker) else [f"no new {results}"]
        for row in ("win7 (6.1)", "win2003 (5.2)"):
            # One row in the start-up table and one in the idle table.
            count = sum(f"| {row} | " in line for line in table)
            if count != 2:
                wrong.append(f"{count} rows of {row}, not 2")
        if not any(re.match(r"\| [0-9]+ bytes \(", line) for line in table):
            wrong.append("no size row")
        if not wrong:
            self.passed(f"scripts/bench 1 {self.state} wrote its table, both personalities and the size")
        else:
            self.problems.add(f"scripts/bench 1 {self.state}: {' '.join(wrong)}")
        self.expected_setting = "ON"
        self.setting_kept(f"scripts/bench {self.state}")
        return True

    def project_files(self):
        """The project's sources in the copy's Windows compile commands, read here."""
        root = f"{self.copy}/"
        files = set()
        for entry in json.loads(text(self.build / "windows" / "compile_commands.json") or "[]"):
            path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
            if path.startswith(root) and path.endswith(".cpp") and path[len(root):].startswith(PROJECT_FOLDERS):
                files.add(path[len(root):])
        return sorted(files)

    def step_lint(self):
        if not self.entry_point("lint"):
            return False
        listed = self.build / "lint" / "files.txt"
        linted = sorted(line[len("windows "):] for line in text(listed).splitlines() if line.startswith("windows "))
        said = text(self.log).splitlines()
        counts = [line for line in said if re.match(r"==> lint: [0-9]+ files linted, [0-9]+ taken from the cache ",
                                                    line)]
        if "==> lint: clean" in said and counts:
            self.passed(f"scripts/lint {self.state}: clean; {counts[0][len('==> lint: '):]}")
        else:
            self.problems.add(f"scripts/lint {self.state} did not say it was clean and what it linted: "
                              f"{' '.join(said[-3:])}")
        # Read before the configure below, which turns the tests on whatever lint left.
        self.expected_setting = "ON"
        self.setting_kept(f"scripts/lint {self.state}")
        # What scripts/test configures, read from the compile commands with a reader of its own.
        log = self.work / "configure.log"
        configured = processes.run(["cmake", "--preset", "windows", "-DOSVER_BUILD_TESTS=ON"], CONFIGURE_BOUND,
                                   stdout=log, stderr=subprocess.STDOUT, cwd=self.copy, env=self.environment)
        if configured.status != 0:
            indented(text(log).splitlines())
            self.problems.add("cannot configure the copy's Windows build with the tests on")
            return False
        expected = self.project_files()
        if not newer(listed, self.marker):
            self.problems.add(f"scripts/lint {self.state} wrote no new {listed}")
        elif not expected:
            self.problems.add("a configure with the tests on lists no project file in "
                              f"{self.build / 'windows' / 'compile_commands.json'}")
        elif linted == expected:
            self.passed(f"scripts/lint {self.state} linted the {len(expected)} Windows files of a build with the tests on")
        else:
            missing = " ".join(sorted(set(expected) - set(linted)))
            self.problems.add(f"scripts/lint {self.state} linted {len(linted)} Windows files, not the {len(expected)} "
                              f"of a build with the tests on; missing: {missing}")
        return True

    def step_fuzz(self):
        if not self.entry_point("fuzz", "1"):
            return False
        targets = sorted(path.name[:-len("_fuzzer.cpp")] for path in (self.copy / "fuzz").glob("*_fuzzer.cpp"))
        stale = [target for target in targets if not newer(self.build / "fuzz" / "run" / target / "log", self.marker)]
        said = text(self.log).splitlines()
        if not targets:
            self.problems.add(f"no fuzz target in {self.copy / 'fuzz'} to look for")
        elif "==> fuzz: nothing found" in said and not stale:
            self.passed(f"scripts/fuzz 1 {self.state} fuzzed every target anew and found nothing")
        else:
            self.problems.add(f"scripts/fuzz 1 {self.state}: targets without a new run: {' '.join(stale) or 'none'}; "
                              f"{' '.join(said[-3:])}")
        self.setting_kept(f"scripts/fuzz {self.state}")
        return True

    def step_tests_on(self):
        """The configure scripts/test runs, with the tests on."""
        log = self.work / "tests-on.log"
        print(f"==> cmake --preset windows -DOSVER_BUILD_TESTS=ON ({self.state})", flush=True)
        configured = processes.run(["cmake", "--preset", "windows", "-DOSVER_BUILD_TESTS=ON"], BOUNDS["tests-on"],
                                   stdout=log, stderr=subprocess.STDOUT, cwd=self.copy, env=self.environment)
        if configured.status != 0:
            indented(text(log).splitlines())
            self.problems.add(f"cannot configure the copy's Windows build with the tests on {self.state}")
            return False
        self.expected_setting = "ON"
        self.setting_kept(f"the configure of scripts/test {self.state}")
        return True

    def step_inspector_off(self):
        built = self.inspector_in_default_build("inspector-off")
        if built == "no":
            self.passed("with the tests off the default build makes no window inspector")
        else:
            self.problems.add(f"with the tests off, the default build made the window inspector: {built}")
        self.setting_kept("the default build with the tests off")
        return True

    def step_inspector_on(self):
        built = self.inspector_in_default_build("inspector-on")
        if built == "yes":
            self.passed("with the tests on the default build makes the window inspector")
        else:
            self.problems.add(f"with the tests on, the default build did not make the window inspector: {built}")
        self.setting_kept("the default build with the tests on")
        return True

    def walk(self):
        for step in self.steps:
            self.marker = self.work / f"{step}.{self.runs}.marker"
            self.marker.touch()
            if not getattr(self, f"step_{step.replace('-', '_')}")():
                self.problems.add(f"the chain {self.name} stops at scripts/{step} {self.state}: "
                                  "what follows would start from an unknown state")
                break
            self.state = LEFT_BY.get(step, self.state)


def body(args):
    if args == ["--chains"]:
        print("\n".join(CHAINS))
        return 0
    if args == ["--chains-with-lint"]:
        print("\n".join(chains_with_lint()))
        return 0
    if len(args) != 1 or args[0] not in CHAINS:
        common.fail(f"usage: entry_points_in_any_order.py CHAIN | --chains | --chains-with-lint "
                    f"(chains: {' '.join(CHAINS)})")
    chain = Chain(args[0], CHAINS[args[0]])
    # The chains together must walk every pair of a state and an entry point.
    missing = unwalked()
    if missing:
        chain.problems.add(f"no chain runs: {''.join(f'{pair}; ' for pair in missing)}")
    chain.prepare()
    chain.walk()
    if len(chain.problems):
        print(f"{len(chain.problems)} check(s) failed")
        chain.problems.check(f"the chain {chain.name}")
    print("all checks passed")
    return 0


if __name__ == "__main__":
    processes.main(body)
