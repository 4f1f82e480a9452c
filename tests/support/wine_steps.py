#!/usr/bin/env python3
"""Steps of harness.wine that the check of wine_run.py runs each in a process of its own,
beside its other cases:
  wine_steps.py prepare VERSION NAME   the prefix NAME for VERSION, made afresh; prints its path
  wine_steps.py run NAME PROGRAM [ARGS...]
                                       a run of PROGRAM in the default prefix named NAME, the
                                       arguments as given: prints its output, fails with what
                                       it said
  wine_steps.py shared FIXTURE_EXE     two runs in one session, both returning and never
                                       leaving, as osver.exe and the inspector share one: the
                                       first, ended at its bound, leaves the second to be judged
                                       on its own; prints what each run printed and said, and
                                       fails"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))

from harness import common, processes, wine  # noqa: E402  (after the path it needs)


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
    runs = []
    for name in ("first", "second"):
        run = wine.start(name, fixture, ["--exit=0", "--hang-at-exit"])
        if not run.started:
            common.fail(run.said)
        runs.append(run)
    for run, bound in zip(runs, (15, 1)):
        wine.finish(run, bound)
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
