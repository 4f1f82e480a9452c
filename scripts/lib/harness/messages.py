"""How a script tells its user what went wrong: a note, and it goes on; a failure, and it
ends with `error: ...` and exit code 1 after its clean-up. The process control and the
scripts' shared helpers both say things so, and neither needs the other for it."""

import sys


class Failure(Exception):
    """What ends a script with `error: ...` and exit code 1, after its clean-up."""


def fail(message):
    raise Failure(message)


def note(text):
    print(f"note: {text}", file=sys.stderr, flush=True)
