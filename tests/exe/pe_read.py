#!/usr/bin/env python3
"""Reads the parts of a PE image that objdump does not show plainly.

  pe_read.py sections EXE             name and Characteristics (hex) of every section
  pe_read.py resources EXE            type, name and language of every resource, with its size
  pe_read.py resource EXE TYPE NAME LANG   the bytes of one resource, to stdout

Numeric resource names print as decimals, string names as "'text'". A malformed image ends
with exit code 2 and a message instead of a traceback.
"""
import struct
import sys


class Malformed(Exception):
    pass


def unpack(fmt, data, offset):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise Malformed(f"read of {size} bytes at {offset:#x} is outside the file")
    return struct.unpack_from(fmt, data, offset)


def read_sections(data):
    (pe_offset,) = unpack("<I", data, 0x3C)
    if data[:2] != b"MZ" or data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise Malformed("no MZ/PE signature")
    coff = pe_offset + 4
    _, count, _, _, _, optional_size, _ = unpack("<HHIIIHH", data, coff)
    optional = coff + 20
    sections = []
    for index in range(count):
        header = optional + optional_size + 40 * index
        name, vsize, vaddr, raw_size, raw_ptr, _, _, _, _, flags = unpack("<8sIIIIIIHHI", data, header)
        sections.append((name.rstrip(b"\0").decode("latin-1"), vaddr, max(vsize, raw_size), raw_size, raw_ptr, flags))
    return optional, sections


def resource_directory(data, optional):
    (magic,) = unpack("<H", data, optional)
    if magic != 0x20B:
        raise Malformed(f"optional header magic {magic:#x} is not PE32+")
    # PE32+: NumberOfRvaAndSizes at 108, the data directories follow; resources are entry 2.
    (count,) = unpack("<I", data, optional + 108)
    if count < 3:
        return 0, 0
    return unpack("<II", data, optional + 112 + 8 * 2)


def file_offset(sections, rva, size):
    for _, vaddr, vsize, raw_size, raw_ptr, _ in sections:
        if vaddr <= rva and rva + size <= vaddr + min(vsize, raw_size):
            return raw_ptr + rva - vaddr
    raise Malformed(f"RVA {rva:#x}+{size} lies in no section's file data")


def read_resources(data):
    optional, sections = read_sections(data)
    rva, size = resource_directory(data, optional)
    if rva == 0:
        return []
    base = file_offset(sections, rva, size)
    leaves = []
    seen = set()

    def entry_name(value):
        if value & 0x80000000:
            at = base + (value & 0x7FFFFFFF)
            (length,) = unpack("<H", data, at)
            raw = data[at + 2:at + 2 + 2 * length]
            return "'" + raw.decode("utf-16-le", "replace") + "'"
        return str(value)

    # Resource trees are exactly three levels deep: type, name, language.
    def walk(offset, path):
        if offset in seen:
            raise Malformed("resource directory loops")
        seen.add(offset)
        named, numbered = unpack("<HH", data, base + offset + 12)
        for index in range(named + numbered):
            name, target = unpack("<II", data, base + offset + 16 + 8 * index)
            here = path + [entry_name(name)]
            is_directory = bool(target & 0x80000000)
            if is_directory != (len(here) < 3):
                raise Malformed("resource tree is not type/name/language")
            if is_directory:
                walk(target & 0x7FFFFFFF, here)
            else:
                data_rva, data_size, _, _ = unpack("<IIII", data, base + target)
                start = file_offset(sections, data_rva, data_size)
                leaves.append((here[0], here[1], here[2], data[start:start + data_size]))

    walk(0, [])
    return leaves


def main(argv):
    if len(argv) < 3 or argv[1] not in ("sections", "resources", "resource"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[2], "rb") as image:
        data = image.read()
    try:
        if argv[1] == "sections":
            for name, _, _, _, _, flags in read_sections(data)[1]:
                print(f"{name} {flags:#010x}")
        elif argv[1] == "resources":
            for kind, name, language, body in read_resources(data):
                print(kind, name, language, len(body))
        else:
            if len(argv) != 6:
                print(__doc__.strip(), file=sys.stderr)
                return 2
            wanted = tuple(argv[3:6])
            found = [body for kind, name, language, body in read_resources(data) if (kind, name, language) == wanted]
            if not found:
                print(f"no resource {' '.join(wanted)}", file=sys.stderr)
                return 1
            sys.stdout.buffer.write(found[0])
    except Malformed as problem:
        print(f"{argv[2]}: malformed image: {problem}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
