"""A cmake that builds nothing, for the second builds' drivers: a configure (-B FOLDER) makes
the build folder; a build (--build FOLDER) writes into it what a build of osver leaves there
that the drivers read: osver.exe, the program's objects and the compile commands.
  OSVER_STAND_IN_PROGRAM  the file whose bytes the build writes as osver.exe
  OSVER_STAND_IN_FLIP     an offset whose byte is inverted in that copy (none when unset)
  OSVER_STAND_IN_OBJECTS  how many objects of its own osver gets (1 when unset)
Anything else it is asked exits 2 and says so, so that a driver that asks otherwise fails."""

import os
import pathlib
import sys


def refused(text):
    print(f"stand-in cmake: {text}", file=sys.stderr)
    return 2


def build(folder):
    if not folder.is_dir():
        return refused(f"no build folder {folder}: it was never configured")
    program = bytearray(pathlib.Path(os.environ["OSVER_STAND_IN_PROGRAM"]).read_bytes())
    flip = os.environ.get("OSVER_STAND_IN_FLIP")
    if flip:
        program[int(flip)] ^= 0xFF
    (folder / "osver.exe").write_bytes(program)
    objects = folder / "CMakeFiles" / "osver.dir" / "src"
    objects.mkdir(parents=True, exist_ok=True)
    for number in range(int(os.environ.get("OSVER_STAND_IN_OBJECTS", "1"))):
        (objects / f"part{number}.cpp.obj").write_bytes(b"\0")
    (folder / "compile_commands.json").write_text("[]\n")
    print(f"stand-in cmake: built {folder / 'osver.exe'}")
    return 0


def main(args):
    if len(args) >= 2 and args[0] == "--build":
        return build(pathlib.Path(args[1]))
    if "-B" in args[:-1]:
        pathlib.Path(args[args.index("-B") + 1]).mkdir(parents=True, exist_ok=True)
        print("stand-in cmake: configured")
        return 0
    return refused(f"not a configure nor a build: {args}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
