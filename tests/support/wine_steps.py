#!/usr/bin/env python3
"""Steps of harness.wine that the check of wine_run.py runs each in a process of its own,
beside its other cases:
  wine_steps.py prepare VERSION NAME   the prefix NAME for VERSION, made afresh; prints its path
  wine_steps.py run NAME PROGRAM [ARGS...]
                                       a run of PROGRAM in the default prefix named NAME, the
                                       arguments as given: prints its output, fails with what
                                       it said
  wine_steps.py shared FIXTURE_EXE     two runs in one session, both returning and never
                                       leaving, as osver.exe and the inspector share one: once
                                       both got to their end, the first, ended at its bound,
                                       leaves the second to be judged on its own; prints what
                                       each run printed and said, and fails"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))

from harness import common, processes, wine  # noqa: E402  (after the path it needs)

# Each of the two shared runs' bound, from the moment its program never leaves.
SHARED_BOUND = 1


def prepare(version, name):
    print(wine.use_prefix(version, name, fresh=True), flush=True)
    return 0


def run(name, program, args):
    wine.use_prefix("default", name)
    done = wine.run(pathlib.Path(program).name, program, args, bound=wine.WINE_COMMAND_BOUND)
    sys.stdout.write(done.output)
    if not done.ok:
        common.fail(done.said)
    return 0


def shared(fixture):
    wine.use_prefix("default", "wine-run-check-shared")
    work = processes.temporary_folder()
    runs = []
    for name in ("first", "second"):
        done = work / f"{name}.done"
        run = wine.start(name, fixture, ["--exit=0", "--hang-at-exit"],
                         env={"OSVER_FIXTURE_DONE": wine.windows_path(done)})
        if not run.started:
            common.fail(run.said)
        runs.append((run, done))
    # What the runs show is how the first's end at its bound leaves the second, not how soon a
    # busy machine starts two programs: each bound begins once both programs have got to their
    # end (the file each makes as its last step) and never leave. That wait has no bound but
    # the working time.
    if not processes.wait_until(lambda: all(done.exists() for _, done in runs), None):
        common.fail("the programs did not both get to their end within the working time: "
                    + ", ".join(run.name for run, done in runs if not done.exists()) + " did not")
    for run, _ in runs:
        wine.finish(run, SHARED_BOUND)
        for line in run.output.splitlines():
            print(f"{run.name} printed: {line}")
        print(f"{run.name}: {run.said}", flush=True)
    return 1


def body(argv):
    if len(argv) == 3 and argv[0] == "prepare":
        return prepare(argv[1], argv[2])
    if len(argv) >= 3 and argv[0] == "run":
        return run(argv[1], argv[2], argv[3:])
    if len(argv) == 2 and argv[0] == "shared":
        return shared(argv[1])
    common.fail("usage: wine_steps.py prepare VERSION NAME | run NAME PROGRAM [ARGS...] | shared FIXTURE_EXE")


if __name__ == "__main__":
    processes.main(body)
