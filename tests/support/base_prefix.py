#!/usr/bin/env python3
"""Makes the Wine prefix that every Windows and end-to-end test clones, once, before they
start, so that each test's own time goes to its own clone.
  base_prefix.py"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))

from harness import common, processes, wine  # noqa: E402  (after the path it needs)


def body(argv):
    if argv:
        common.fail("usage: base_prefix.py")
    base = wine.base_prefix()
    common.step(f"the base Wine prefix is ready in {base}")


if __name__ == "__main__":
    processes.main(body)
