"""Each rule of check_exe.py, of the import lookup it runs (oldest_windows.py) and of the
manifest check (check_manifest.py) fails on a fixture that breaks that rule, with the
rule's own message, and the program as built passes them all; a tool it runs that never
ends (nm, the compiler) fails it at its deadline, named. Each row is a test of its own.

  pytest test_exe_rules.py --build-config CONFIG --compile-commands FILE --guarded OBJECT
         --unguarded OBJECT --exe EXE --program-code CODE...

EXE is the program of a shipped configuration (no symbol table) and CODE its objects and
libraries, as exe.check gives them. The fixtures are made here, from those: a patched copy
of the image (a header field, a flag, the name of an import, the resource tree rebuilt, a
symbol table appended), a patched copy of the compile commands, a compiler whose answer is
rewritten (fake_compiler.py), and the two objects of stack_fixture.cpp, GUARDED built with
the stack protector and UNGUARDED without it. A row whose patch finds nothing to patch
fails and says why. $NM and $CC as for check_exe.py. Every row's check runs side by side in
one module fixture; each test judges its own row.
"""
import json
import os
import shlex
import struct
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import check_runs  # noqa: E402

try:
    import pefile
except ImportError:
    pefile = None

CHECK_EXE = os.path.join(HERE, "check_exe.py")
FAKE_COMPILER = os.path.join(HERE, "fake_compiler.py")
OLDEST = "0x0502"
OK = None  # the expected message of a row whose rule must pass

# The compile command patched by the rows of the hardening rule: one member of one archive,
# so that the rule is seen to read each member, not the first object alone.
ARCHIVE, MEMBER = "libosid_logic.a", "version_line.cpp.obj"
HARDENING = f"compile commands of {ARCHIVE} ask for the stack protector and the checked calls"
# The object whose calls the narrow-forms rule of the program's own code reads.
CALLS_OBJECT = "system_calls.cpp.obj"
RT_MANIFEST, RT_ICON, RT_GROUP_ICON, RT_VERSION = 24, 3, 14, 16
IMAGE_DIRECTORY_ENTRY_RESOURCE, IMAGE_DIRECTORY_ENTRY_DEBUG, IMAGE_DIRECTORY_ENTRY_BASERELOC = 2, 6, 5
IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_WRITE = 0x20000000, 0x80000000
IMAGE_SYM_CLASS_EXTERNAL, IMAGE_SYM_DTYPE_FUNCTION = 2, 0x20
STAMP = 0x5F5E1000


# The image: each patch parses the good image afresh, changes parsed structures (pefile
# writes them back), then bytes that are no structure of pefile's.

def parsed(context):
    return pefile.PE(data=context["image"])


def header(struct_name, field, value):
    """A field of FILE_HEADER or OPTIONAL_HEADER set to `value`."""
    def patch(context):
        pe = parsed(context)
        structure = getattr(pe, struct_name)
        if getattr(structure, field) == value:
            raise LookupError(f"{struct_name}.{field} is {value:#x} already")
        setattr(structure, field, value)
        return {"image": pe.write()}
    return patch


def subsystem_version(major, minor):
    def patch(context):
        pe = parsed(context)
        pe.OPTIONAL_HEADER.MajorSubsystemVersion, pe.OPTIONAL_HEADER.MinorSubsystemVersion = major, minor
        return {"image": pe.write()}
    return patch


def flags(struct_name, field, clear=0, add=0):
    """Bits of a header field cleared or set; each must have been the other way."""
    def patch(context):
        pe = parsed(context)
        structure = getattr(pe, struct_name)
        value = getattr(structure, field)
        if value & clear != clear or value & add:
            raise LookupError(f"{struct_name}.{field} is {value:#06x}: bits {clear:#x} not all set or {add:#x} set")
        setattr(structure, field, (value & ~clear) | add)
        return {"image": pe.write()}
    return patch


def section_flags(name, add):
    def patch(context):
        pe = parsed(context)
        sections = [section for section in pe.sections if section.Name.rstrip(b"\0").decode("latin-1") == name]
        if len(sections) != 1 or sections[0].Characteristics & add:
            raise LookupError(f"no section {name} without the bits {add:#x}")
        sections[0].Characteristics |= add
        return {"image": pe.write()}
    return patch


def section_size(name, size):
    """A section's size in the file set to `size`."""
    def patch(context):
        pe = parsed(context)
        sections = [section for section in pe.sections if section.Name.rstrip(b"\0").decode("latin-1") == name]
        if len(sections) != 1:
            raise LookupError(f"no section {name} in the image")
        sections[0].SizeOfRawData = size
        return {"image": pe.write()}
    return patch


def directory_size(index, size):
    def patch(context):
        pe = parsed(context)
        entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
        if entry.Size == size:
            raise LookupError(f"data directory {index} is {size:#x} bytes already")
        entry.Size = size
        return {"image": pe.write()}
    return patch


def no_directory(index):
    """A data directory entry emptied: no address, no size."""
    def patch(context):
        pe = parsed(context)
        entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
        if not entry.VirtualAddress:
            raise LookupError(f"the image has no data directory {index} to empty")
        entry.VirtualAddress, entry.Size = 0, 0
        return {"image": pe.write()}
    return patch


def replace_bytes(data, old, new):
    """`data` with the one occurrence of `old` replaced by `new`, padded with NULs."""
    if len(new) > len(old):
        raise LookupError(f"{new!r} is longer than {old!r}")
    if data.count(old) != 1:
        raise LookupError(f"{old!r} occurs {data.count(old)} times in the image, not once")
    at = data.index(old)
    return data[:at] + new.ljust(len(old), b"\0") + data[at + len(old):]


def text_in_image(old, new):
    def patch(context):
        return {"image": replace_bytes(context["image"], old, new)}
    return patch


def imported_dll(context, dll):
    pe = parsed(context)
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        if entry.dll.upper() == dll.upper():
            return pe, entry
    raise LookupError(f"the image imports nothing from {dll.decode()}")


def rename_dll(old, new):
    """An import descriptor's DLL name changed in place."""
    def patch(context):
        pe, entry = imported_dll(context, old)
        at = pe.get_offset_from_rva(entry.struct.Name)
        data = bytearray(context["image"])
        if data[at:at + len(old) + 1].upper() != old.upper() + b"\0" or len(new) > len(old):
            raise LookupError(f"no name {old.decode()} at the descriptor's offset {at:#x} to put {new.decode()} in")
        data[at:at + len(old)] = new.ljust(len(old), b"\0")
        return {"image": bytes(data)}
    return patch


def rename_function(dll, old, new):
    """An imported function's name changed in place, in its hint/name entry."""
    def patch(context):
        pe, entry = imported_dll(context, dll)
        functions = [function for function in entry.imports if function.name == old]
        if len(functions) != 1 or len(new) > len(old):
            raise LookupError(f"no import {dll.decode()}!{old.decode()} to rename to {new.decode()}")
        at = functions[0].name_offset
        data = bytearray(context["image"])
        if data[at:at + len(old)] != old:
            raise LookupError(f"the name {old.decode()} is not at its offset {at:#x}")
        data[at:at + len(old)] = new.ljust(len(old), b"\0")
        return {"image": bytes(data)}
    return patch


def import_by_ordinal(dll):
    """The first function of `dll` imported by ordinal 1: its lookup and address entries."""
    def patch(context):
        pe, entry = imported_dll(context, dll)
        data = bytearray(context["image"])
        for rva in (entry.struct.OriginalFirstThunk, entry.struct.FirstThunk):
            at = pe.get_offset_from_rva(rva)
            data[at:at + 8] = struct.pack("<Q", 0x8000000000000001)
        return {"image": bytes(data)}
    return patch


def symbol_table(names, config=None):
    """A COFF symbol table appended, one external symbol for each (name, section number)."""
    def patch(context):
        pe = parsed(context)
        if pe.FILE_HEADER.PointerToSymbolTable or pe.FILE_HEADER.NumberOfSymbols:
            raise LookupError("the image has a symbol table already: the rows need a shipped build's program")
        strings, records = b"", b""
        for name, section in names:
            records += struct.pack("<IIIhHBB", 0, 4 + len(strings), 0, section, IMAGE_SYM_DTYPE_FUNCTION,
                                   IMAGE_SYM_CLASS_EXTERNAL, 0)
            strings += name.encode("ascii") + b"\0"
        pe.FILE_HEADER.PointerToSymbolTable = len(context["image"])
        pe.FILE_HEADER.NumberOfSymbols = len(names)
        image = pe.write() + records + struct.pack("<I", 4 + len(strings)) + strings
        return {"image": image, **({"config": config} if config else {})}
    return patch


def resource_leaves(pe):
    """[(type, name, language, bytes)] of the image's resources, ids only."""
    leaves = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                leaves.append((kind.id, name.id, language.id,
                               pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)))
    return leaves


def resource_tree(leaves, section_rva):
    """A resource section holding `leaves`: the three levels of directories, then the data
    entries, then the data, each 8-aligned as the resource compiler lays them out."""
    tree = {}
    for kind, name, language, body in leaves:
        tree.setdefault(kind, {}).setdefault(name, {})[language] = body

    def size_of(count):
        return 16 + 8 * count

    at = size_of(len(tree))
    names_at, languages_at, entries_at, data_at = {}, {}, {}, {}
    for kind in sorted(tree):
        names_at[kind], at = at, at + size_of(len(tree[kind]))
    for kind in sorted(tree):
        for name in sorted(tree[kind]):
            languages_at[kind, name], at = at, at + size_of(len(tree[kind][name]))
    ordered = sorted((kind, name, language) for kind in tree for name in tree[kind] for language in tree[kind][name])
    for leaf in ordered:
        entries_at[leaf], at = at, at + 16
    for leaf in ordered:
        at = (at + 7) & ~7
        data_at[leaf], at = at, at + len(tree[leaf[0]][leaf[1]][leaf[2]])
    out = bytearray(at)

    def directory(offset, targets):
        struct.pack_into("<IIHHHH", out, offset, 0, 0, 0, 0, 0, len(targets))
        for index, (ident, target, is_directory) in enumerate(targets):
            struct.pack_into("<II", out, offset + 16 + 8 * index, ident, target | (0x80000000 if is_directory else 0))

    directory(0, [(kind, names_at[kind], True) for kind in sorted(tree)])
    for kind in sorted(tree):
        directory(names_at[kind], [(name, languages_at[kind, name], True) for name in sorted(tree[kind])])
        for name in sorted(tree[kind]):
            directory(languages_at[kind, name],
                      [(language, entries_at[kind, name, language], False) for language in sorted(tree[kind][name])])
    for leaf in ordered:
        body = tree[leaf[0]][leaf[1]][leaf[2]]
        struct.pack_into("<IIII", out, entries_at[leaf], section_rva + data_at[leaf], len(body), 0, 0)
        out[data_at[leaf]:data_at[leaf] + len(body)] = body
    return bytes(out)


def with_resources(context, change):
    """The image with its resource section rebuilt from change(leaves)."""
    pe = parsed(context)
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_RESOURCE]
    sections = [section for section in pe.sections if section.VirtualAddress == directory.VirtualAddress]
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") or len(sections) != 1:
        raise LookupError("no resource section of its own in the image")
    section = sections[0]
    tree = resource_tree(change(resource_leaves(pe)), section.VirtualAddress)
    if len(tree) > section.SizeOfRawData:
        raise LookupError(f"the rebuilt resources ({len(tree)} bytes) do not fit the section ({section.SizeOfRawData})")
    directory.Size, section.Misc_VirtualSize = len(tree), len(tree)
    image = bytearray(pe.write())
    start = section.PointerToRawData
    image[start:start + section.SizeOfRawData] = tree.ljust(section.SizeOfRawData, b"\0")
    return bytes(image)


def resources(change):
    def patch(context):
        return {"image": with_resources(context, change)}
    return patch


def manifest(old, new):
    """The manifest with its one `old` replaced by `new`."""
    def change(leaves):
        manifests = [leaf for leaf in leaves if leaf[:3] == (RT_MANIFEST, 1, 1033)]
        if len(manifests) != 1 or manifests[0][3].count(old) != 1:
            raise LookupError(f"no manifest 24/1/1033 with {old!r} once in it")
        return [(kind, name, language, body.replace(old, new) if (kind, name, language) == (RT_MANIFEST, 1, 1033)
                 else body) for kind, name, language, body in leaves]
    return resources(change)


def manifest_leaf(leaves):
    manifests = [leaf for leaf in leaves if leaf[:3] == (RT_MANIFEST, 1, 1033)]
    if len(manifests) != 1:
        raise LookupError("no manifest 24/1/1033 in the image")
    return manifests[0]


def manifest_as(kind, name, language):
    """The manifest moved to another type, id or language."""
    return resources(lambda leaves: [(kind, name, language, manifest_leaf(leaves)[3])])


def manifest_beside(kind, name, language, body):
    """Another resource beside the manifest."""
    return resources(lambda leaves: [manifest_leaf(leaves), (kind, name, language, body)])


def resource_stamp(context):
    pe = parsed(context)
    pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp = STAMP
    return {"image": pe.write()}


def resource_past_the_file(context):
    pe = parsed(context)
    language = pe.DIRECTORY_ENTRY_RESOURCE.entries[0].directory.entries[0].directory.entries[0]
    language.data.struct.Size = len(context["image"])
    return {"image": pe.write()}


def debug_directory(context):
    """A debug directory with a time stamp, put in the slack of the resource section."""
    pe = parsed(context)
    if hasattr(pe, "DIRECTORY_ENTRY_DEBUG"):
        raise LookupError("the image has a debug directory already")
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_RESOURCE]
    section = [section for section in pe.sections if section.VirtualAddress == directory.VirtualAddress][0]
    at = (section.Misc_VirtualSize + 15) & ~15
    if at + 28 > section.SizeOfRawData:
        raise LookupError("no room for a debug directory in the resource section")
    pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_DEBUG].VirtualAddress = section.VirtualAddress + at
    pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_DEBUG].Size = 28
    section.Misc_VirtualSize = at + 28
    image = bytearray(pe.write())
    struct.pack_into("<IIHHIIII", image, section.PointerToRawData + at, 0, STAMP, 0, 0, 0, 0, 0, 0)
    return {"image": bytes(image)}


# The compile commands and the program's code.

def output_of(arguments):
    outputs = [index + 1 for index, flag in enumerate(arguments[:-1]) if flag == "-o"]
    return outputs[0] if len(outputs) == 1 else None


def entry_writing(entries, suffix):
    """The index of the one compile command whose output ends with `suffix`."""
    found = [index for index, entry in enumerate(entries)
             if (arguments := shlex.split(entry.get("command", ""))) and output_of(arguments) is not None
             and arguments[output_of(arguments)].endswith(suffix)]
    if len(found) != 1:
        raise LookupError(f"{len(found)} compile commands write an object ending in {suffix}, not one")
    return found[0]


def command(old, new, suffix=f"/{MEMBER}", config=None):
    """The compile command of one object with its one `old` replaced by `new` (a regular
    string, spaces around it)."""
    def patch(context):
        entries = json.loads(json.dumps(context["entries"]))
        entry = entries[entry_writing(entries, suffix)]
        text = f" {entry['command']} "
        if text.count(f" {old} ") != 1:
            raise LookupError(f"the compile command of {suffix} has not one '{old}': {entry['command']}")
        entry["command"] = text.replace(f" {old} ", f" {new} ".replace("  ", " "), 1).strip()
        return {"entries": entries, **({"config": config} if config else {})}
    return patch


def response_file(flag):
    """A response file with `flag` named at the end of the compile command."""
    def patch(context):
        path = os.path.join(context["work"], "flags.rsp")
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{flag}\n")
        return command("-c", f"@{path} -c")(context)
    return patch


def compile_commands_text(text):
    def patch(context):
        path = os.path.join(context["work"], "compile_commands.json")
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return {"db": path}
    return patch


def claimed(entries, suffix, path):
    """`entries` and one more: the command that wrote the object ending in `suffix`, now
    writing `path`."""
    arguments = shlex.split(entries[entry_writing(entries, suffix)]["command"])
    arguments[output_of(arguments)] = path
    return entries + [{"directory": os.path.dirname(path), "arguments": arguments, "file": arguments[-1]}]


def own_object(suffix, old, new, name):
    """A copy of the object ending in `suffix` with `old` bytes made `new`, given with the
    program's code and claimed by a copy of its compile command. `old` None: the bytes are `new`."""
    def patch(context):
        entries = context["entries"]
        arguments = shlex.split(entries[entry_writing(entries, suffix)]["command"])
        source = os.path.join(entries[entry_writing(entries, suffix)]["directory"], arguments[output_of(arguments)])
        with open(source, "rb") as made:
            body = made.read()
        body = new if old is None else replace_bytes(body, old, new)
        path = os.path.join(context["work"], name)
        with open(path, "wb") as out:
            out.write(body)
        return {"code": context["code"] + [path], "entries": claimed(entries, suffix, path)}
    return patch


def code_file(name, body):
    """A file with the program's code that is no object."""
    def patch(context):
        path = os.path.join(context["work"], name)
        with open(path, "wb") as out:
            out.write(body)
        return {"code": context["code"] + [path]}
    return patch


def fixture_code(which, protector_asked=False):
    """The program's code is one object of stack_fixture.cpp; `protector_asked`: its compile
    command is made to ask for the stack protector it was built without."""
    def patch(context):
        path = context[which]
        changes = {"code": [path]}
        if protector_asked:
            changes.update(command("-fno-stack-protector", "", suffix=os.path.basename(os.path.dirname(path))
                                   + "/" + os.path.basename(path))(context))
        return changes
    return patch


def without_compile_commands(context):
    return {"db": None}


def leave_out_command(suffix):
    def patch(context):
        entries = list(context["entries"])
        del entries[entry_writing(entries, suffix)]
        return {"entries": entries}
    return patch


# The import lookup.

def oldest(version):
    def patch(context):
        return {"oldest": version}
    return patch


def compiler(mode):
    """$CC a wrapper of fake_compiler.py in `mode` around the cross compiler."""
    def patch(context):
        path = os.path.join(context["work"], "cc")
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"#!/bin/sh\nexec {shlex.quote(sys.executable)} {shlex.quote(FAKE_COMPILER)} {mode} "
                      f"{shlex.quote(context['cc'])} \"$@\"\n")
        os.chmod(path, 0o755)
        return {"cc": path, "oldest": OLDEST}
    return patch


def both(*patches):
    def patch(context):
        changes = {}
        for one in patches:
            changes.update(one(dict(context, **changes)))
        return changes
    return patch


def unchanged(context):
    return {"oldest": OLDEST}


LOOKUP = f"imports only functions Windows {OLDEST} exports"
MANIFEST_FIELDS = "manifest fields"
MANIFEST_AS = "manifest as type 24, id 1, language 1033, alone"
GUARDED_CODE = "stack protector in the program's own code"
PROTECTOR = "stack protector symbols"
SYSTEM_DLLS = "imports only system DLLs"
NARROW = "imports only narrow forms outside the COM boundary"
BOTH_SYMBOLS = (("__stack_chk_fail", 1), ("__stack_chk_guard", 2))
FIXTURE_HARDENING = "compile commands of stack_fixture.cpp.obj ask for the stack protector and the checked calls"

# (case, fixture, rule, the rule's own message or OK, rules that may fail beside it)
ROWS = (
    ("the program as built, its imports looked up", unchanged, LOOKUP, OK, ()),
    # Headers.
    ("a section larger than the file", section_size(".reloc", 0x100000),
     "image reads without warnings", "SizeOfRawData is larger than file", ()),
    ("a PE32 optional header", header("OPTIONAL_HEADER", "Magic", 0x10B), "PE32+ image", "magic 0x10b", ("*",)),
    ("an i386 machine", header("FILE_HEADER", "Machine", 0x14C), "AMD64 machine", "machine 0x14c", ()),
    ("an ARM64 machine", header("FILE_HEADER", "Machine", 0xAA64), "AMD64 machine", "machine 0xaa64", ()),
    ("the console subsystem", header("OPTIONAL_HEADER", "Subsystem", 3), "GUI subsystem", "subsystem 3", ()),
    ("subsystem version 5.1", subsystem_version(5, 1), "subsystem version 5.2", "found 5.1", ()),
    ("subsystem version 6.2", subsystem_version(6, 2), "subsystem version 5.2", "found 6.2", ()),
    ("subsystem version 6.0", subsystem_version(6, 0), "subsystem version 5.2", "found 6.0", ()),
    ("a link time stamp", header("FILE_HEADER", "TimeDateStamp", STAMP), "no time stamp",
     f"COFF header {STAMP:#x}", ()),
    ("a resource directory time stamp", resource_stamp, "no time stamp", f"resource directory {STAMP:#x}", ()),
    ("a debug directory time stamp", debug_directory, "no time stamp", f"debug directory {STAMP:#x}", ()),
    ("a symbol table", symbol_table(BOTH_SYMBOLS), "no symbol table", "2 symbols at 0x", ()),
    ("a symbol table in Release", symbol_table(BOTH_SYMBOLS, "Release"), "no symbol table", "2 symbols at 0x", ()),
    ("a symbol count alone", header("FILE_HEADER", "NumberOfSymbols", 2), "no symbol table", "2 symbols at 0x0", ()),
    ("a symbol table offset alone", header("FILE_HEADER", "PointerToSymbolTable", 0x400), "no symbol table",
     "0 symbols at 0x400", ()),
    # Mitigations.
    ("no DYNAMIC_BASE", flags("OPTIONAL_HEADER", "DllCharacteristics", clear=0x0040), "DYNAMIC_BASE",
     "DllCharacteristics 0x0120", ()),
    ("no HIGH_ENTROPY_VA", flags("OPTIONAL_HEADER", "DllCharacteristics", clear=0x0020), "HIGH_ENTROPY_VA",
     "DllCharacteristics 0x0140", ()),
    ("no NX_COMPAT", flags("OPTIONAL_HEADER", "DllCharacteristics", clear=0x0100), "NX_COMPAT",
     "DllCharacteristics 0x0060", ()),
    ("relocations stripped", flags("FILE_HEADER", "Characteristics", add=0x0001), "relocations kept for ASLR",
     "Characteristics 0x022f", ()),
    ("an empty relocation directory", directory_size(IMAGE_DIRECTORY_ENTRY_BASERELOC, 0), "relocations kept for ASLR",
     "relocation size 0x0", ()),
    # pefile warns of such a section too.
    ("writable code", section_flags(".text", IMAGE_SCN_MEM_WRITE), "no section both writable and executable",
     ".text", ("image reads without warnings",)),
    ("executable data", section_flags(".data", IMAGE_SCN_MEM_EXECUTE), "no section both writable and executable",
     ".data", ("image reads without warnings",)),
    ("no stack protector handler", text_in_image(b"*** stack smashing detected ***", b"*** stack smashing averted ***"),
     "stack protector handler linked in", "no '*** stack smashing detected ***' in the image", ()),
    ("a symbol table with both stack protector symbols, Debug", symbol_table(BOTH_SYMBOLS, "Debug"), PROTECTOR, OK, ()),
    ("a symbol table without __stack_chk_guard, Debug", symbol_table(BOTH_SYMBOLS[:1], "Debug"), PROTECTOR,
     "no __stack_chk_fail/__stack_chk_guard defined", ()),
    ("a symbol table without __stack_chk_fail, Debug", symbol_table(BOTH_SYMBOLS[1:], "Debug"), PROTECTOR,
     "no __stack_chk_fail/__stack_chk_guard defined", ()),
    # Imports.
    ("a runtime DLL", rename_dll(b"ADVAPI32.dll", b"libssp-0.dll"), SYSTEM_DLLS,
     "imports LIBSSP-0 (a runtime DLL: link statically)", ()),
    ("a DLL that is not the system's", rename_dll(b"GDI32.dll", b"GDI64.dll"), SYSTEM_DLLS, "imports GDI64", ()),
    ("nothing from USER32", rename_dll(b"USER32.dll", b"MSVCRT.dll"), "imports from KERNEL32 and USER32",
     "found: ADVAPI32 COMCTL32 GDI32 KERNEL32 MSVCRT OLE32 OLEAUT32", ()),
    # The runtime's wide calls are let through as KERNEL32's: under another name they fail too.
    ("nothing from KERNEL32", rename_dll(b"KERNEL32.dll", b"ADVAPI32.dll"), "imports from KERNEL32 and USER32",
     "found: ADVAPI32 COMCTL32 GDI32 MSVCRT OLE32 OLEAUT32 USER32", (NARROW,)),
    ("a wide Windows call", rename_function(b"KERNEL32.dll", b"GetVersionExA", b"GetVersionExW"), NARROW,
     "wide imports: KERNEL32!GetVersionExW", ()),
    ("a wide C runtime call", rename_function(b"msvcrt.dll", b"strncmp", b"wcsncmp"), NARROW,
     "wide imports: MSVCRT!wcsncmp", ()),
    ("an import by ordinal", import_by_ordinal(b"KERNEL32.dll"), "imports by name only",
     "ordinal imports from: KERNEL32", ()),
    # The import lookup.
    ("a Windows Vista call", both(rename_function(b"KERNEL32.dll", b"GetNativeSystemInfo", b"GetProductInfo"),
                                   oldest(OLDEST)), LOOKUP,
     f"KERNEL32!GetProductInfo: the headers declare it only for a Windows later than {OLDEST}", ()),
    ("a runtime entry point nobody reviewed", both(rename_function(b"msvcrt.dll", b"_initterm", b"_osver_xx"),
                                                    oldest(OLDEST)), LOOKUP,
     "MSVCRT!_osver_xx: no header declares it and it is not on the reviewed list", ()),
    ("an import that is no C identifier", both(rename_function(b"msvcrt.dll", b"strncmp", b"str.cmp"),
                                                oldest(OLDEST)), LOOKUP,
     "imports that are no C identifier cannot be looked up: str.cmp", ()),
    ("an oldest Windows the controls do not fit", oldest("0x0600"), "imports only functions Windows 0x0600 exports",
     "the controls are for a Windows older than 0x0600, not 0x0600", ()),
    ("a compiler passed through", compiler("as-is"), LOOKUP, OK, ()),
    ("a compiler that misses the present control", compiler("present-undeclared"), LOOKUP,
     f"control failed: GetVersionExA, which every Windows NT has, is undeclared for {OLDEST}", ()),
    ("a compiler that declares the later control", compiler("later-declared"), LOOKUP,
     f"control failed: GetTickCount64, which came with Windows 0x0600, is declared for {OLDEST}", ()),
    ("a compiler that misses the later control for the newest Windows", compiler("later-undeclared-newest"), LOOKUP,
     "control failed: GetTickCount64 is undeclared for the newest Windows 0x0A00", ()),
    ("an undeclared name on a line that is no probe", compiler("error-outside-probes"), LOOKUP,
     f"failed for {OLDEST} on something other than an undeclared name", ()),
    ("an undeclared name in a header", compiler("error-in-header"), LOOKUP,
     f"failed for {OLDEST} on something other than an undeclared name", ()),
    ("another name on a probe's line", compiler("other-name-on-probe"), LOOKUP,
     f"failed for {OLDEST} on something other than an undeclared name", ()),
    ("a compiler that reports names and exits with 0", compiler("exit-zero"), LOOKUP,
     f"exited with code 0 for {OLDEST} having reported", ()),
    ("a compiler ended by a signal", compiler("signal"), LOOKUP, f"was ended by signal 15 for {OLDEST}", ()),
    # The program's own code.
    ("a code file nm cannot read", own_object(f"/{MEMBER}", None, b"no object\n", "unreadable.obj"),
     "nm reads unreadable.obj", "no symbol list", ()),
    ("a wide call in the program's own code", own_object(f"/{CALLS_OBJECT}", b"GetVersionExA\0", b"GetVersionExW\0",
                                                          CALLS_OBJECT),
     f"own code in {CALLS_OBJECT} calls only narrow forms outside the COM boundary", "calls GetVersionExW", ()),
    ("the stack protector's object, built with it", fixture_code("guarded"), GUARDED_CODE, OK, ()),
    ("the stack protector's object, built without it, said to have it", fixture_code("unguarded", True), GUARDED_CODE,
     "none of stack_fixture.cpp.obj references __stack_chk_fail or __stack_chk_guard", ()),
    ("the stack protector's object, built without it", fixture_code("unguarded"), GUARDED_CODE,
     "none of stack_fixture.cpp.obj references", (FIXTURE_HARDENING,)),
    # The hardening the compile commands ask for.
    ("the program's objects without compile commands", without_compile_commands,
     "compile commands given with the program's objects", "--compile-commands is needed", ()),
    ("compile commands of objects not on disk", compile_commands_text("[]"), "compile commands name objects on disk",
     "no object on disk from", ()),
    ("compile commands that are no JSON", compile_commands_text("{"), "compile commands name objects on disk",
     "no object on disk from", ("cannot read the compile commands",)),
    ("an object no command wrote", leave_out_command(f"/{MEMBER}"), f"each object in {ARCHIVE} has its compile command",
     f"no compile command wrote {MEMBER}", ()),
    ("an empty archive", code_file("empty.a", b"!<arch>\n"), "objects readable in empty.a", "no object in it", ()),
    ("an archive that is none", code_file("none.a", b"no archive\n"), "objects readable in none.a",
     "not a file or archive", ("nm reads none.a",)),
    ("-fstack-protector", command("-fstack-protector-strong", "-fstack-protector"), HARDENING,
     f"{MEMBER}: stack protector -fstack-protector", ()),
    ("-fstack-protector-explicit", command("-fstack-protector-strong", "-fstack-protector-explicit"), HARDENING,
     f"{MEMBER}: stack protector -fstack-protector-explicit", ()),
    ("no stack protector option", command("-fstack-protector-strong", ""), HARDENING,
     f"{MEMBER}: stack protector not asked for", ()),
    ("-fno-stack-protector after it", command("-c", "-fno-stack-protector -c"), HARDENING,
     f"{MEMBER}: stack protector -fno-stack-protector", ()),
    ("-fstack-protector in a response file after it", response_file("-fstack-protector"), HARDENING,
     f"{MEMBER}: stack protector -fstack-protector", ()),
    ("-fstack-protector-all", command("-fstack-protector-strong", "-fstack-protector-all"), HARDENING, OK, ()),
    ("in the main program's object, -fno-stack-protector after it",
     command("-c", "-fno-stack-protector -c", suffix="/osver.dir/app/main.cpp.obj"),
     "compile commands of main.cpp.obj ask for the stack protector and the checked calls",
     "main.cpp.obj: stack protector -fno-stack-protector", ()),
    ("_FORTIFY_SOURCE=1", command("-D_FORTIFY_SOURCE=2", "-D_FORTIFY_SOURCE=1"), HARDENING,
     f"{MEMBER}: checked calls -D_FORTIFY_SOURCE=1", ()),
    ("_FORTIFY_SOURCE without a level", command("-D_FORTIFY_SOURCE=2", "-D_FORTIFY_SOURCE"), HARDENING,
     f"{MEMBER}: checked calls -D_FORTIFY_SOURCE", ()),
    ("_FORTIFY_SOURCE=1 given apart", command("-c", "-D _FORTIFY_SOURCE=1 -c"), HARDENING,
     f"{MEMBER}: checked calls -D_FORTIFY_SOURCE=1", ()),
    ("_FORTIFY_SOURCE undefined after it", command("-c", "-U_FORTIFY_SOURCE -c"), HARDENING,
     f"{MEMBER}: checked calls -U_FORTIFY_SOURCE", ()),
    ("no _FORTIFY_SOURCE", both(command("-U_FORTIFY_SOURCE", ""), command("-D_FORTIFY_SOURCE=2", "")), HARDENING,
     f"{MEMBER}: checked calls not asked for", ()),
    ("_FORTIFY_SOURCE=1 in Release", command("-D_FORTIFY_SOURCE=2", "-D_FORTIFY_SOURCE=1", config="Release"),
     HARDENING, f"{MEMBER}: checked calls -D_FORTIFY_SOURCE=1", ()),
    ("_FORTIFY_SOURCE=3", command("-D_FORTIFY_SOURCE=2", "-D_FORTIFY_SOURCE=3"), HARDENING, OK, ()),
    ("no _FORTIFY_SOURCE in Debug", command("-D_FORTIFY_SOURCE=2", "", config="Debug"),
     f"compile commands of {ARCHIVE} ask for the stack protector", OK, ()),
    ("-fstack-protector in Debug", command("-fstack-protector-strong", "-fstack-protector", config="Debug"),
     f"compile commands of {ARCHIVE} ask for the stack protector", f"{MEMBER}: stack protector -fstack-protector", ()),
    # Resources and the manifest.
    ("the resources rebuilt as they are", resources(list), MANIFEST_FIELDS, OK, ()),
    ("the manifest as an icon", manifest_as(RT_ICON, 1, 1033), "no icon resource", "3 1 1033",
     (MANIFEST_AS, MANIFEST_FIELDS)),
    ("the manifest as an icon group", manifest_as(RT_GROUP_ICON, 1, 1033), "no icon resource", "14 1 1033",
     (MANIFEST_AS, MANIFEST_FIELDS)),
    # pefile reads a version resource and warns that a manifest is none.
    ("the manifest as a version resource", manifest_as(RT_VERSION, 1, 1033), "no version resource", "16 1 1033",
     (MANIFEST_AS, MANIFEST_FIELDS, "image reads without warnings")),
    ("an icon beside the manifest", manifest_beside(RT_ICON, 1, 1033, b"\0" * 40), "no icon resource", "3 1 1033 40",
     (MANIFEST_AS,)),
    ("the manifest as id 2", manifest_as(RT_MANIFEST, 2, 1033), MANIFEST_AS, "resources: 24 2 1033",
     (MANIFEST_FIELDS,)),
    ("the manifest in language 1049", manifest_as(RT_MANIFEST, 1, 1049), MANIFEST_AS, "resources: 24 1 1049",
     (MANIFEST_FIELDS,)),
    ("a second manifest", manifest_beside(RT_MANIFEST, 2, 1033, b"<assembly/>"), MANIFEST_AS, "; 24 2 1033 11", ()),
    ("an empty manifest", resources(lambda leaves: [(RT_MANIFEST, 1, 1033, b"")]), MANIFEST_AS,
     "resources: 24 1 1033 0", (MANIFEST_FIELDS,)),
    ("no resources", resources(lambda leaves: []), MANIFEST_AS, "resources: ", (MANIFEST_FIELDS,)),
    ("no resource directory", no_directory(IMAGE_DIRECTORY_ENTRY_RESOURCE), MANIFEST_AS, "resources: ",
     (MANIFEST_FIELDS,)),
    ("a resource past the end of the file", resource_past_the_file, "resources readable",
     "the resource tree is not type/name/language with data in the file", ()),
)

# The manifest's own rules, each broken by one change of its text: (case, old, new, every
# fault the check must list, or OK).
MANIFEST_ROWS = (
    ("a byte order mark", b"<?xml", b"\xef\xbb\xbf<?xml", OK),
    ("not UTF-8", b"<description>", b"<description>\xff", ("not UTF-8",)),
    ("no XML declaration", b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>', b"", ("no XML declaration",)),
    ("another encoding", b'encoding="UTF-8"', b'encoding="UTF-16"',
     ("declaration: encoding='UTF-16', expected 'UTF-8'",)),
    ("not standalone", b'standalone="yes"', b'standalone="no"', ("declaration: standalone='no', expected 'yes'",)),
    ("not well-formed", b"</assembly>", b"</assembl>", ("not well-formed XML",)),
    ("another manifest version", b'manifestVersion="1.0"', b'manifestVersion="2.0"',
     ("root is {urn:schemas-microsoft-com:asm.v1}assembly manifestVersion='2.0'",)),
    ("another root namespace", b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1"',
     b'<assembly xmlns="urn:schemas-microsoft-com:asm.v2"',
     ("root is {urn:schemas-microsoft-com:asm.v2}assembly", "top-level elements are", "no own assemblyIdentity",
      "0 dependent assemblies")),
    ("no description element", b"<description></description>", b"", ("top-level elements are",)),
    ("the description before the identity", b'<assemblyIdentity version="1.0.0.0" processorArchitecture="amd64" '
     b'name="osver" type="win32"/>\n  <description></description>', b'<description></description>\n  '
     b'<assemblyIdentity version="1.0.0.0" processorArchitecture="amd64" name="osver" type="win32"/>',
     ("top-level elements are",)),
    ("no own identity",
     b'<assemblyIdentity version="1.0.0.0" processorArchitecture="amd64" name="osver" type="win32"/>',
     b"", ("top-level elements are", "no own assemblyIdentity")),
    ("own version", b'version="1.0.0.0"', b'version="1.0.0.1"', ("own assemblyIdentity: version='1.0.0.1'",)),
    ("own architecture", b'processorArchitecture="amd64" name="osver"', b'processorArchitecture="x86" name="osver"',
     ("own assemblyIdentity: processorArchitecture='x86'",)),
    ("own type", b'name="osver" type="win32"', b'name="osver" type="win64"', ("own assemblyIdentity: type='win64'",)),
    ("own name empty", b'name="osver"', b'name=""', ("own assemblyIdentity has no name",)),
    ("a description", b"<description></description>", b"<description>osver</description>",
     ("description is 'osver', expected empty",)),
    ("two dependencies", b"</dependentAssembly>",
     b'</dependentAssembly><dependentAssembly><assemblyIdentity type="win32"/></dependentAssembly>',
     ("2 dependent assemblies", "dependency: name=None", "dependency: version=None",
      "dependency: processorArchitecture=None", "dependency: publicKeyToken=None", "dependency: language=None")),
    ("dependency type", b'<assemblyIdentity type="win32" name="Microsoft',
     b'<assemblyIdentity type="win64" name="Microsoft',
     ("dependency: type='win64'",)),
    ("dependency name", b'"Microsoft.Windows.Common-Controls"', b'"Microsoft.Windows.Common-Control"',
     ("dependency: name='Microsoft.Windows.Common-Control'",)),
    ("dependency version", b'version="6.0.0.0"', b'version="5.8.0.0"', ("dependency: version='5.8.0.0'",)),
    ("dependency architecture", b'processorArchitecture="amd64" publicKeyToken',
     b'processorArchitecture="*" publicKeyToken', ("dependency: processorArchitecture='*'",)),
    ("dependency key", b'publicKeyToken="6595b64144ccf1df"', b'publicKeyToken="6595b64144ccf1de"',
     ("dependency: publicKeyToken='6595b64144ccf1de'",)),
    ("dependency language", b'language="*"', b'language="en-us"', ("dependency: language='en-us'",)),
    ("execution level", b'level="requireAdministrator"', b'level="asInvoker"',
     ("requestedExecutionLevel: level='asInvoker'",)),
    ("UI access", b'uiAccess="false"', b'uiAccess="true"', ("requestedExecutionLevel: uiAccess='true'",)),
    ("two execution levels", b"</requestedPrivileges>",
     b'<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/></requestedPrivileges>',
     ("2 requestedExecutionLevel elements",)),
    ("the trust information in asm.v1", b'<trustInfo xmlns="urn:schemas-microsoft-com:asm.v2">',
     b'<trustInfo xmlns="urn:schemas-microsoft-com:asm.v1">',
     ("top-level elements are", "0 requestedExecutionLevel elements")),
    ("a compatibility section", b"<description></description>", b"<description><compatibility/></description>",
     ("declares a compatibility section (compatibility)",)),
    ("a supported OS", b"<description></description>", b"<description><supportedOS/></description>",
     ("declares a compatibility section (supportedOS)",)),
    ("a highest version tested", b"<description></description>", b"<description><maxversiontested/></description>",
     ("declares a compatibility section (maxversiontested)",)),
    ("window settings", b"<description></description>", b"<description><windowsSettings/></description>",
     ("declares DPI settings (windowsSettings)",)),
    ("DPI awareness", b"<description></description>", b"<description><dpiAware/></description>",
     ("declares DPI settings (dpiAware)",)),
    ("DPI awareness, the later element", b"<description></description>", b"<description><dpiAwareness/></description>",
     ("declares DPI settings (dpiAwareness)",)),
)


def run_arguments(context, changes, work):
    """check_exe.py's arguments and environment for the fixture `changes` makes, its files
    written to `work`."""
    run = dict(context, **changes)
    exe = context["exe_path"] if run["image"] is context["image"] else os.path.join(work, "osver.exe")
    if exe != context["exe_path"]:
        with open(exe, "wb") as out:
            out.write(run["image"])
    db = run["db"]
    if "entries" in changes:
        db = os.path.join(work, "compile_commands.json")
        with open(db, "w", encoding="utf-8") as out:
            json.dump(run["entries"], out)
    arguments = ["--config", run["config"]]
    arguments += ["--oldest-windows", run["oldest"]] if run["oldest"] else []
    arguments += ["--compile-commands", db] if db else []
    return arguments + [exe, *run["code"]], {"CC": run["cc"]}


def verdicts(stdout):
    """{rule: (passed, its text with the continuation lines)} of check_exe.py's output."""
    found, last = {}, None
    for line in stdout.splitlines():
        if line.startswith("ok   "):
            found[line[5:]], last = (True, ""), None
        elif line.startswith("FAIL "):
            rule, _, detail = line[5:].partition(": ")
            found[rule], last = (False, detail), rule
        elif last and line.startswith("       "):
            found[last] = (False, f"{found[last][1]}\n{line.strip()}")
        else:
            last = None
    return found


def prepare(row, context, work):
    """(run, None) for the row's check on its fixture, or (None, why the fixture is none)."""
    name, fixture, _, _, _ = row
    try:
        changes = fixture(dict(context, work=work))
    except (LookupError, OSError) as problem:
        return None, f"the fixture does not apply: {problem}"
    if "image" in changes and changes["image"] == context["image"]:
        return None, "the patch left the image as it was"
    if "entries" in changes and changes["entries"] == context["entries"]:
        return None, "the patch left the compile commands as they were"
    arguments, env = run_arguments(context, changes, work)
    return check_runs.Run(name, arguments, env), None


def judge(row, run):
    """None when the row holds, else what went wrong."""
    _, _, rule, message, also = row
    if run.unjudged():
        return run.unjudged()
    code, stdout, stderr = run.status, run.stdout, run.stderr
    found = verdicts(stdout)
    # The rules that passed are left out: what failed and what went to stderr is the story.
    shown = "".join(f"\n     | {line}" for line in f"{stdout}{stderr}".splitlines() if not line.startswith("ok   "))
    if "Traceback" in stderr:
        return f"check_exe.py crashed:{shown}"
    failed = {other for other, (passed, _) in found.items() if not passed and other != rule}
    unexpected = sorted(other for other in failed
                        if "*" not in also and not any(other.startswith(allowed) for allowed in also))
    if message is OK:
        if found.get(rule) != (True, "") or code != 0 or failed:
            return f"expected '{rule}' to pass and the whole check with it (exit code {code}):{shown}"
        return None
    # A tuple: the rule lists each of these faults, one a line, and no other.
    wanted = (message,) if isinstance(message, str) else message
    if rule not in found or found[rule][0] or not all(piece in found[rule][1] for piece in wanted):
        return f"expected FAIL {rule}: ...{' ... '.join(wanted)}...:{shown}"
    listed = [line for line in found[rule][1].splitlines() if line.strip()]
    if not isinstance(message, str) and len(listed) != len(wanted):
        return f"expected {len(wanted)} fault(s) listed by {rule}, found {len(listed)}:{shown}"
    if code != 1:
        return f"exit code {code}, expected 1:{shown}"
    if unexpected:
        return f"other rules failed too: {'; '.join(unexpected)}:{shown}"
    return None


ALL_ROWS = list(ROWS) + [(f"manifest: {name}", manifest(old, new), MANIFEST_FIELDS,
                          faults if faults is OK else tuple(f"manifest: {fault}" for fault in faults), ())
                         for name, old, new, faults in MANIFEST_ROWS]

# A tool that never ends, within a deadline of a few seconds: the check fails naming it, well
# before ctest would kill it at the time limit. The clean-up's share is cut to fit.
HANG_LIMIT = 40
HANG_CLEANUP_SHARE = 10
# (tool, the variable it is given by, the rule that names it, the message)
HANGS = (
    ("nm", "NM", "nm ended at its bound", "still ran after"),
    ("the compiler", "CC", LOOKUP, "still ran after"),
)


def stand_in_that_never_ends(work):
    path = os.path.join(work, "never-ends")
    with open(path, "w", encoding="utf-8") as out:
        out.write("#!/bin/sh\nexec sleep 86400\n")
    os.chmod(path, 0o755)
    return path


@pytest.fixture(scope="module")
def context(given):
    if pefile is None:
        pytest.fail(f"no pefile for {sys.executable}: install Debian's python3-pefile (scripts/test does)")
    exe = given("--exe")
    with open(exe, "rb") as image:
        good = image.read()
    db = given("--compile-commands")
    with open(db, encoding="utf-8") as text:
        entries = json.load(text)
    # Every patch is made by pefile writing its parse back: it must give the bytes it read.
    if pefile.PE(data=good).write() != good:
        pytest.fail(f"pefile does not write {exe} back as it read it: no patch can be trusted")
    return {"image": good, "entries": entries, "code": given("--program-code"),
            "config": given("--build-config", is_file=False), "guarded": given("--guarded"),
            "unguarded": given("--unguarded"), "db": db, "exe_path": exe,
            "cc": os.environ.get("CC", "x86_64-w64-mingw32-gcc-win32"), "oldest": None}


@pytest.fixture(scope="module")
def runs(context, tmp_path_factory):
    """{row or hang name: (run or None, why there is no run)}, every run made side by side."""
    work = tmp_path_factory.mktemp("rules")
    prepared = {}
    for index, row in enumerate(ALL_ROWS):
        folder = work / f"row-{index}"
        folder.mkdir()
        prepared[row[0]] = prepare(row, context, str(folder))
    never_ends = stand_in_that_never_ends(str(work))
    for tool, variable, _, _ in HANGS:
        arguments, env = run_arguments(context, {"oldest": OLDEST}, str(work))
        env.update({variable: never_ends, "OSVER_TIME_LIMIT": str(HANG_LIMIT),
                    "OSVER_CLEANUP_SHARE": str(HANG_CLEANUP_SHARE)})
        # It may take its limit and no more; a little past it tells a hang from a late end.
        prepared[tool] = (check_runs.Run(tool, arguments, env, bound=2 * HANG_LIMIT), None)
    logs = work / "logs"
    logs.mkdir()
    check_runs.run_side_by_side([run for run, _ in prepared.values() if run is not None], logs)
    return prepared


def row_id(row):
    return row[0]


def test_the_rows_are_named_apart():
    names = [row[0] for row in ALL_ROWS]
    assert len(set(names)) == len(names), \
        f"rows of the same name: {sorted({name for name in names if names.count(name) > 1})}"


@pytest.mark.parametrize("row", ALL_ROWS, ids=row_id)
def test_each_rule_judges_its_fixture(runs, row):
    run, problem = runs[row[0]]
    problem = problem or judge(row, run)
    said = row[3] if row[3] is OK or isinstance(row[3], str) else "', '".join(row[3])
    assert problem is None, \
        f"{row[2]}{' passes' if said is OK else f' fails with {said!r}'} on this fixture; but: {problem}"


@pytest.mark.parametrize("tool, variable, rule, message", HANGS, ids=[hang[0] for hang in HANGS])
def test_a_tool_that_never_ends_fails_the_check_at_its_deadline(runs, tool, variable, rule, message):
    run, _ = runs[tool]
    found = verdicts(run.stdout)
    said = found.get(rule)
    assert not run.unjudged() and run.seconds < HANG_LIMIT and run.status == 1 and said and not said[0] \
        and message in said[1] and "never-ends" in said[1], \
        f"{tool} ({variable}) that never ends, time limit {HANG_LIMIT} s: expected FAIL {rule}: ...{message}... " \
        f"within {HANG_LIMIT} s; the check {run.unjudged() or f'ended with {run.status} after {run.seconds:.0f} s'}, saying: {(run.stdout + run.stderr)[-600:]}"
