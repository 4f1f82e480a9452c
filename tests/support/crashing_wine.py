#!/usr/bin/env python3
"""Wine whose process ends by a signal once its work is done, as a crash at its exit would:
runs the real Wine ($OSVER_TEST_REAL_WINE) with the arguments given, then ends by signal
$OSVER_TEST_END_SIGNAL (a name, such as SIGABRT). The check of the prefix preparation runs
reg add with it: what reg wrote is saved, but a crash is not Wine's kill after the end, so
the saved registry must not settle it."""

import os
import signal
import subprocess
import sys


def main():
    ending = signal.Signals[os.environ["OSVER_TEST_END_SIGNAL"]]
    subprocess.run([os.environ["OSVER_TEST_REAL_WINE"], *sys.argv[1:]], check=False)
    sys.stdout.flush()
    signal.signal(ending, signal.SIG_DFL)
    os.kill(os.getpid(), ending)


if __name__ == "__main__":
    main()
