"""The virtual display: Xvfb, started when there is no display, stopped by the clean-up."""

import os
import select
import shutil

from . import common, processes

DISPLAY_START_BOUND = 20
DISPLAY_STOP_BOUND = 10

_server = None
_registered = False


def ensure_display():
    """Keeps the display the environment names; without one (DISPLAY unset or empty, as a
    shell that exported it empty leaves it) starts a private virtual display and sets
    DISPLAY. The clean-up stops it."""
    if os.environ.get("DISPLAY"):
        return
    start_display()


def start_display():
    """A display of the script's own even when there is one."""
    global _server, _registered
    if not _registered:
        processes.on_cleanup(stop_display, processes.DISPLAY)
        _registered = True
    os.environ.pop("DISPLAY", None)
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        common.fail("no display and no Xvfb")
    reader, writer = os.pipe()
    try:
        # Xvfb writes the number it took to the descriptor once it is ready for clients.
        _server = processes.start([xvfb, "-displayfd", str(writer), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  stdout=processes.subprocess.DEVNULL, stderr=processes.subprocess.DEVNULL,
                                  pass_fds=(writer,), name="Xvfb")
        os.close(writer)
        writer = None
        number = _read_number(reader, processes.deadline.bounded(DISPLAY_START_BOUND))
    finally:
        os.close(reader)
        if writer is not None:
            os.close(writer)
    if not number:
        stop_display()
        common.fail(f"the virtual display did not start within {DISPLAY_START_BOUND} s")
    os.environ["DISPLAY"] = f":{number}"


def _read_number(reader, bound):
    text = b""
    until = processes.time.monotonic() + bound
    while b"\n" not in text:
        left = until - processes.time.monotonic()
        if left <= 0 or not select.select([reader], [], [], left)[0]:
            return ""
        chunk = os.read(reader, 64)
        if not chunk:
            break
        text += chunk
    return text.decode(errors="replace").strip()


def stop_display():
    """Ends the virtual display this script started, if any."""
    global _server
    if _server is not None:
        # After a signal the clean-up must be done within seconds: the display is given
        # less than its usual bound.
        _server.end(grace=processes.SIGNAL_END_BOUND if processes.signalled() else DISPLAY_STOP_BOUND)
        _server.forget()
        _server = None

