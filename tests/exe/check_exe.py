#!/usr/bin/env python3
"""Checks the built program: PE32+ for AMD64, GUI subsystem 5.2, no time stamp, system DLL
imports only, each of them a function the oldest Windows it names exports, narrow Windows calls
only, the manifest as its only resource, and the exploit mitigations.

  check_exe.py [--config CONFIG] [--oldest-windows VERSION] [--compile-commands FILE]
               EXE [OBJECT_OR_ARCHIVE...]

--config: the build configuration. The ones that ship (Release, MinSizeRel) must carry no
symbol table; for another the check says that it does not look.
--oldest-windows: every imported function must exist on that Windows (_WIN32_WINNT, such as
0x0502), as the cross compiler's SDK headers ($CC) tell.

--compile-commands: the compile_commands.json of the build. Each object of the optional
files (and each member of an archive) is matched by its bytes to the compile command that
wrote it, and that command must ask for the stack protector, and in every configuration
but Debug for the checked calls: what the build asked for, not what the optimiser made of it.

The image is read with pefile. The optional files are the program's own code before
linking, read with nm ($NM): none may call a wide Windows function outside the COM boundary,
which the import table alone cannot tell apart from what the C runtime brings along, and
some of them must refer to the stack protector, as the functions it guards do.

Every tool it runs (nm, the compiler) runs within its bound, cut to the deadline of the
check (OSVER_TIME_LIMIT, or its caller's): one that does not end by then fails the check,
named.
"""
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from harness import processes, records  # noqa: E402  (after the path it needs)

try:
    import pefile
except ImportError:
    print(f"FAIL no pefile for {sys.executable}: install Debian's python3-pefile (scripts/test does)")
    sys.exit(1)

import check_manifest  # noqa: E402
import oldest_windows  # noqa: E402

NM = os.environ.get("NM", "x86_64-w64-mingw32-nm")
CC = os.environ.get("CC", "x86_64-w64-mingw32-gcc-win32")
# nm lists one object file or archive of the program in well under a second; the bound is
# for a busy machine.
NM_BOUND = 120

IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000
MITIGATIONS = (("DYNAMIC_BASE", 0x0040), ("HIGH_ENTROPY_VA", 0x0020), ("NX_COMPAT", 0x0100))
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

# Each is part of every 64-bit Windows, Windows XP x64 and Server 2003 x64 included.
SYSTEM_DLLS = {"KERNEL32", "USER32", "GDI32", "COMCTL32", "ADVAPI32", "OLE32", "OLEAUT32", "MSVCRT"}
# What a function the stack protector guards refers to: the handler it calls on a smashed
# canary and the canary itself.
STACK_PROTECTOR = {"__stack_chk_fail", "__stack_chk_guard"}
RUNTIME_DLL = re.compile(r"libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1|libssp-0", re.IGNORECASE)
# The COM boundary: WMI takes BSTRs, which the caption query makes from narrow text.
COM_BOUNDARY = {"OLEAUT32!SysAllocString", "OLEAUT32!SysFreeString", "KERNEL32!MultiByteToWideChar"}
# Brought in by the statically linked mingw-w64 runtime, never by the program's own code
# (the object check holds that):
#   KERNEL32!GetModuleHandleW, KERNEL32!LoadLibraryW: libmsvcrt's rand_s shim, which looks
#     up msvcrt's rand_s or advapi32's RtlGenRandom; pulled in by libstdc++'s
#     std::random_device, which its string and exception objects drag along.
#   KERNEL32!WideCharToMultiByte, MSVCRT!wcslen: wcrtomb and "%ls" in mingw's printf,
#     which libstdc++'s terminate handler reaches through its demangler.
#   KERNEL32!CreateSemaphoreW: libgcc's win32 thread support makes the unnamed semaphores
#     of its mutexes with it; no text crosses.
RUNTIME_WIDE = {"KERNEL32!GetModuleHandleW", "KERNEL32!LoadLibraryW", "KERNEL32!WideCharToMultiByte",
                "MSVCRT!wcslen", "KERNEL32!CreateSemaphoreW"}
# Wide forms: the Win32 "...W" names, the wide-text converters, the BSTR calls and the
# C runtime's wide-string functions.
WIDE = re.compile(r"[a-z0-9]W$|WideChar|^Sys.*String|(^|_)(wcs|wmem)|wchar|^_?w(printf|scanf)"
                  r"|^_w(fopen|open|getenv|stat|system|spawn|exec)")

failures = 0


def check(name, holds, detail=""):
    global failures
    if holds:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}: {detail}")
        failures += 1


def nm(*arguments):
    """nm's output, or None when it cannot read the file. nm that cannot be run, or does not
    end within its bound, ends the check: nothing it would have read can be judged."""
    bound = processes.deadline.bounded(NM_BOUND)
    try:
        result = processes.run([NM, *arguments], bound, capture=True, stderr=subprocess.DEVNULL)
    except OSError as problem:
        print(f"FAIL cannot run {NM}: {problem}")
        sys.exit(1)
    if result.timed_out:
        said = f"{NM} {' '.join(arguments)} still ran after {bound:.0f} s; it was ended"
        records.record("timeout", said)
        print(f"FAIL nm ended at its bound: {said}", flush=True)
        sys.exit(1)
    return result.output if result.status == 0 else None


def dll_key(raw):
    name = raw.decode("ascii", "replace").upper()
    return name[:-4] if name.endswith(".DLL") else name


def check_headers(pe, stripped):
    optional, header = pe.OPTIONAL_HEADER, pe.FILE_HEADER
    check("PE32+ image", optional.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC, f"magic {optional.Magic:#x}")
    check("AMD64 machine", header.Machine == IMAGE_FILE_MACHINE_AMD64, f"machine {header.Machine:#x}")
    check("GUI subsystem", optional.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI, f"subsystem {optional.Subsystem}")
    version = f"{optional.MajorSubsystemVersion}.{optional.MinorSubsystemVersion}"
    check("subsystem version 5.2", version == "5.2", f"found {version}")
    # A build from another folder or at another time must give the same bytes.
    stamps = {"COFF header": header.TimeDateStamp}
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        stamps["resource directory"] = pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        stamps["debug directory"] = entry.struct.TimeDateStamp
    stamped = ", ".join(f"{where} {stamp:#x}" for where, stamp in stamps.items() if stamp)
    check("no time stamp", not stamped, stamped)
    if stripped:
        check("no symbol table", header.PointerToSymbolTable == 0 and header.NumberOfSymbols == 0,
              f"{header.NumberOfSymbols} symbols at {header.PointerToSymbolTable:#x}")


def check_mitigations(pe, data, exe):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for name, bit in MITIGATIONS:
        check(name, flags & bit, f"DllCharacteristics {flags:#06x}")
    # ASLR can only move an image that still has its relocations.
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    characteristics = pe.FILE_HEADER.Characteristics
    check("relocations kept for ASLR",
          not characteristics & IMAGE_FILE_RELOCS_STRIPPED and relocations.Size > 0,
          f"Characteristics {characteristics:#06x}, relocation size {relocations.Size:#x}")
    writable_code = [section.Name.rstrip(b"\0").decode("latin-1") for section in pe.sections
                     if section.Characteristics & IMAGE_SCN_MEM_EXECUTE
                     and section.Characteristics & IMAGE_SCN_MEM_WRITE]
    check("no section both writable and executable", not writable_code, " ".join(writable_code))

    # libssp's handler is linked in only when protected code calls it; its message survives stripping.
    check("stack protector handler linked in", b"*** stack smashing detected ***" in data,
          "no '*** stack smashing detected ***' in the image")
    # A stripped image has no symbol table; the handler and archive checks stand for it then.
    defined = {fields[2] for fields in map(str.split, (nm(exe) or "").splitlines())
               if len(fields) == 3 and fields[1] in "TtBbDd"}
    if defined:
        check("stack protector symbols", {"__stack_chk_fail", "__stack_chk_guard"} <= defined,
              "no __stack_chk_fail/__stack_chk_guard defined")


def check_imports(pe, oldest):
    dlls, functions, ordinals = set(), set(), set()
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = dll_key(entry.dll)
        dlls.add(dll)
        for function in entry.imports:
            if function.import_by_ordinal or function.name is None:
                ordinals.add(dll)
            else:
                functions.add(f"{dll}!{function.name.decode('ascii', 'replace')}")
    foreign = sorted(dlls - SYSTEM_DLLS)
    runtime = sorted(dll for dll in dlls if RUNTIME_DLL.search(dll))
    check("imports only system DLLs", not foreign,
          f"imports {' '.join(foreign)}" + (" (a runtime DLL: link statically)" if runtime else ""))
    check("imports from KERNEL32 and USER32", {"KERNEL32", "USER32"} <= dlls, f"found: {' '.join(sorted(dlls))}")
    wide = sorted(function for function in functions
                  if WIDE.search(function.split("!", 1)[1]) and function not in COM_BOUNDARY | RUNTIME_WIDE)
    check("imports only narrow forms outside the COM boundary", not wide, f"wide imports: {' '.join(wide)}")
    check("imports by name only", not ordinals, f"ordinal imports from: {' '.join(sorted(ordinals))}")
    if oldest:
        missing, problem = oldest_windows.imports_missing_on(functions, CC, oldest)
        check(f"imports only functions Windows {oldest} exports", not missing and not problem,
              problem or "".join(f"\n       {entry}" for entry in missing))


def check_own_code(files):
    if not files:
        print("note no object or archive given: the program's own calls are not told from the runtime's")
        return
    boundary_names = {function.split("!", 1)[1] for function in COM_BOUNDARY}
    undefined = {code: nm("-u", code) for code in files}
    for code, symbols in undefined.items():
        check(f"nm reads {os.path.basename(code)}", symbols is not None, "no symbol list")
    # The compile commands say what the build asked for; a guarded function's call of the
    # handler, or its read of the guard, says the compiler did it. Which objects hold a
    # function with a local array depends on what the optimiser inlined (an object of calls
    # only has none), so the program's code as a whole must show it, not each file of it.
    guarded = [code for code, symbols in undefined.items()
               if STACK_PROTECTOR & {line.split()[-1].removeprefix("__imp_")
                                     for line in (symbols or "").splitlines() if line.split()}]
    check("stack protector in the program's own code", guarded,
          f"none of {' '.join(os.path.basename(code) for code in files)} references "
          f"{' or '.join(sorted(STACK_PROTECTOR))}")
    for code in files:
        called = set()
        for line in (undefined[code] or "").splitlines():
            if not line.split():
                continue
            name = line.split()[-1].removeprefix("__imp_")
            if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) and not name.startswith("_Z"):
                called.add(name)
        wide = sorted(name for name in called if WIDE.search(name) and name not in boundary_names)
        check(f"own code in {os.path.basename(code)} calls only narrow forms outside the COM boundary",
              not wide, f"calls {' '.join(wide)}")


def archive_members(path):
    """[(name, bytes)] of a System V / GNU archive; None when it is not one."""
    with open(path, "rb") as archive:
        data = archive.read()
    if not data.startswith(b"!<arch>\n"):
        return None
    members, long_names, at = [], b"", 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        if header[58:60] != b"`\n":
            return None
        name, size = header[:16].decode("latin-1").rstrip(), int(header[48:58].decode("ascii").strip())
        body = data[at + 60:at + 60 + size]
        at += 60 + size + size % 2
        if name == "//":
            long_names = body
        elif name in ("/", "/SYM64/"):
            continue
        elif re.fullmatch(r"/\d+", name):
            start = int(name[1:])
            members.append((long_names[start:long_names.index(b"/\n", start)].decode("latin-1"), body))
        else:
            members.append((name.removesuffix("/"), body))
    return members


def command_arguments(entry):
    """The compile command's arguments, response files (@file) expanded."""
    arguments = entry.get("arguments") or shlex.split(entry.get("command", ""))
    expanded = []
    for argument in arguments:
        response = os.path.join(entry.get("directory", ""), argument[1:]) if argument.startswith("@") else None
        if response and os.path.isfile(response):
            with open(response, encoding="utf-8") as text:
                expanded += shlex.split(text.read())
        else:
            expanded.append(argument)
    return expanded


def last_of(arguments, pattern):
    """The last argument that matches `pattern`, "-D NAME" joined to "-DNAME"; None if none."""
    chosen, pending = None, ""
    for argument in arguments:
        if argument in ("-D", "-U"):
            pending = argument
            continue
        if re.fullmatch(pattern, pending + argument):
            chosen = pending + argument
        pending = ""
    return chosen


def hardening_faults(arguments, config):
    """What a compile command's arguments fail to ask for."""
    faults = []
    # The last of the stack-protector options is the one the compiler follows.
    protector = last_of(arguments, r"-f(no-)?stack-protector(-strong|-all|-explicit)?")
    if protector not in ("-fstack-protector-strong", "-fstack-protector-all"):
        faults.append(f"stack protector {protector or 'not asked for'}")
    if config != "Debug":
        fortify = last_of(arguments, r"-[DU]_FORTIFY_SOURCE(=.*)?")
        if not (fortify and re.fullmatch(r"-D_FORTIFY_SOURCE=[2-9]", fortify)):
            faults.append(f"checked calls {fortify or 'not asked for'}")
    return faults


def compiled_objects(compile_commands):
    """{sha256 of an object file: [arguments of each command that wrote those bytes]}; None
    when the file cannot be read. A multi-configuration build lists every configuration:
    only the objects on disk count."""
    try:
        with open(compile_commands, encoding="utf-8") as text:
            entries = json.load(text)
    except (OSError, ValueError) as problem:
        print(f"FAIL cannot read the compile commands {compile_commands}: {problem}")
        return None
    objects = {}
    for entry in entries:
        arguments = command_arguments(entry)
        outputs = [value for flag, value in zip(arguments, arguments[1:]) if flag == "-o"]
        if len(outputs) != 1:
            continue
        path = os.path.join(entry.get("directory", ""), outputs[0])
        if os.path.isfile(path):
            with open(path, "rb") as made:
                objects.setdefault(hashlib.sha256(made.read()).hexdigest(), []).append(arguments)
    return objects


def check_hardening_asked(files, compile_commands, config):
    objects = compiled_objects(compile_commands)
    check("compile commands name objects on disk", objects, f"no object on disk from {compile_commands}")
    if not objects:
        return
    for code in files:
        if not os.path.isfile(code):
            members = None
        elif code.endswith(".a"):
            members = archive_members(code)
        else:
            with open(code, "rb") as unit:
                members = [(os.path.basename(code), unit.read())]
        where = os.path.basename(code)
        if not members:
            check(f"objects readable in {where}", False, "no object in it" if members == [] else "not a file or archive")
            continue
        unmatched, faults = [], []
        for name, body in members:
            commands = objects.get(hashlib.sha256(body).hexdigest())
            if not commands:
                unmatched.append(name)
            faults += sorted({f"{name}: {fault}" for arguments in commands or [] for fault in hardening_faults(arguments, config)})
        check(f"each object in {where} has its compile command", not unmatched,
              f"no compile command wrote {' '.join(unmatched)}")
        check(f"compile commands of {where} ask for the stack protector"
              + ("" if config == "Debug" else " and the checked calls"),
              not faults, "".join(f"\n       {fault}" for fault in faults))


def entry_name(entry):
    return str(entry.id) if entry.name is None else f"'{entry.name}'"


def read_resources(pe):
    """Every resource as (type, name, language, bytes); None when the tree is not
    type/name/language or a resource lies outside the file."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return []
    leaves = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if not kind.struct.DataIsDirectory:
            return None
        for name in kind.directory.entries:
            if not name.struct.DataIsDirectory:
                return None
            for language in name.directory.entries:
                if language.struct.DataIsDirectory:
                    return None
                rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                body = pe.get_data(rva, size)
                if len(body) != size:
                    return None
                leaves.append((entry_name(kind), entry_name(name), entry_name(language), body))
    return leaves


def check_resources(pe):
    resources = read_resources(pe)
    if resources is None:
        check("resources readable", False, "the resource tree is not type/name/language with data in the file")
        return
    listing = "; ".join(f"{kind} {name} {language} {len(body)}" for kind, name, language, body in resources)
    kinds = {kind for kind, _, _, _ in resources}
    check("no icon resource", not kinds & {str(RT_ICON), str(RT_GROUP_ICON)}, listing)
    check("no version resource", str(RT_VERSION) not in kinds, listing)
    manifests = [body for kind, name, language, body in resources if (kind, name, language) == ("24", "1", "1033")]
    check("manifest as type 24, id 1, language 1033, alone",
          len(resources) == 1 and len(manifests) == 1 and len(manifests[0]) > 0, f"resources: {listing}")
    if not manifests:
        check("manifest fields", False, "no manifest resource 24/1/1033 to read")
        return
    faults = check_manifest.check(manifests[0])
    check("manifest fields", not faults, "".join(f"\n       manifest: {fault}" for fault in faults))


SHIPPED_CONFIGS = ("MinSizeRel", "Release")


def parse_options(arguments):
    """{option: value} and the rest; None when an option lacks its value."""
    options = {}
    while arguments[:1] and arguments[0] in ("--config", "--oldest-windows", "--compile-commands"):
        if len(arguments) < 2:
            return None, arguments
        options[arguments[0]], arguments = arguments[1], arguments[2:]
    return options, arguments


def body(argv):
    options, arguments = parse_options(argv)
    if options is None or not arguments or not os.path.isfile(arguments[0]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    exe, own_code = arguments[0], arguments[1:]
    config = options.get("--config", "")
    oldest = options.get("--oldest-windows")
    stripped = config in SHIPPED_CONFIGS
    if not stripped:
        print(f"note the configuration '{config}' does not ship: its symbol table is not checked")
    with open(exe, "rb") as image:
        data = image.read()
    try:
        pe = pefile.PE(data=data)
    except pefile.PEFormatError as problem:
        print(f"FAIL pefile cannot read {exe}: {problem}")
        return 1
    warnings = pe.get_warnings()
    check("image reads without warnings", not warnings, "; ".join(warnings))
    check_headers(pe, stripped)
    if pe.OPTIONAL_HEADER.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC:
        # pefile reads another optional header then: the other checks would read wrong fields.
        print(f"{failures} check(s) failed for {exe}; the others read a PE32+ image only")
        return 1
    check_mitigations(pe, data, exe)
    check_imports(pe, oldest)
    check_own_code(own_code)
    compile_commands = options.get("--compile-commands")
    if compile_commands:
        check_hardening_asked(own_code, compile_commands, config)
    elif own_code:
        check("compile commands given with the program's objects", False,
              "--compile-commands is needed to read the hardening they were built with")
    check_resources(pe)
    if failures:
        print(f"{failures} check(s) failed for {exe}")
        return 1
    print(f"all checks passed for {exe}")
    return 0


if __name__ == "__main__":
    processes.main(body)
