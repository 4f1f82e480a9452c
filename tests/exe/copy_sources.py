"""What the second builds of the executable checks share: a copy of the sources, and a
build step whose log is shown when it fails."""

import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
from harness import common, processes  # noqa: E402

# Not sources: the build folders and the history (a file, in a worktree).
NOT_SOURCES = ("build", ".git")


def copy_sources(source_dir, copy, toolchain=""):
    """Copies the sources in folder source_dir to a new folder copy, without build folders
    and history. A tool chain file inside the sources is taken from the copy; returns the
    tool chain file to use ("" for none)."""
    source_dir = pathlib.Path(source_dir).resolve()
    copy = pathlib.Path(copy)

    def outside_the_sources(folder, names):
        return [name for name in names if name in NOT_SOURCES] if pathlib.Path(folder) == source_dir else []

    try:
        copy.parent.mkdir(parents=True, exist_ok=True)
        # Links stay links, as a tar of the tree would keep them.
        shutil.copytree(source_dir, copy, symlinks=True, ignore=outside_the_sources, dirs_exist_ok=True)
    except (OSError, shutil.Error) as error:
        common.fail(f"cannot copy the sources to {copy}: {error}")
    if not toolchain:
        return ""
    toolchain = pathlib.Path(toolchain)
    try:
        return str(copy / toolchain.resolve().relative_to(source_dir))
    except ValueError:
        return str(toolchain)


def jobs():
    """A second build's jobs: OSVER_BUILD_JOBS when the caller shares the machine out, else
    the processors this process may use, as nproc counts them."""
    return os.environ.get("OSVER_BUILD_JOBS") or str(len(os.sched_getaffinity(0)) or 2)


def built(log, argv, bound, *, cwd=None, what=None, env=None):
    """Runs one build step within bound seconds (cut to the deadline), its output in log;
    True when it ended with 0. Otherwise shows the log's end and says how it ended."""
    result = processes.run(argv, bound, stdout=log, stderr=subprocess.STDOUT, cwd=cwd, env=env)
    if result.status == 0:
        return True
    show_end(log)
    what = what or " ".join(str(arg) for arg in argv[:3])
    if result.timed_out:
        print(f"{what}: did not end within {bound} s", flush=True)
    else:
        print(f"{what}: exit code {result.status}", flush=True)
    return False


def show_end(log, lines=20):
    try:
        text = pathlib.Path(log).read_text(errors="replace").splitlines()
    except OSError as error:
        print(f"  (no log {log}: {error.strerror})", flush=True)
        return
    for line in text[-lines:]:
        print(f"  {line}", flush=True)
