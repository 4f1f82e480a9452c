#!/usr/bin/env python3
"""Checks the program's application manifest, read from stdin; prints one line per fault.

Exit code 0 when it holds everything the program needs and nothing it must not declare.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V2 = "{urn:schemas-microsoft-com:asm.v2}"
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "amd64",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}
EXECUTION_LEVEL = {"level": "requireAdministrator", "uiAccess": "false"}
OWN_IDENTITY = {"version": "1.0.0.0", "processorArchitecture": "amd64", "type": "win32"}


def attribute_faults(element, wanted, what):
    return [f"{what}: {key}={element.get(key)!r}, expected {value!r}"
            for key, value in wanted.items() if element.get(key) != value]


def check(raw):
    faults = []
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as problem:
        return [f"not UTF-8: {problem}"]
    declaration = re.match(r"<\?xml\s([^?]*)\?>", text)
    if declaration is None:
        return ["no XML declaration at the start"]
    fields = dict(re.findall(r'(\w+)\s*=\s*["\']([^"\']*)["\']', declaration.group(1)))
    if fields.get("encoding", "").upper() != "UTF-8":
        faults.append(f"declaration: encoding={fields.get('encoding')!r}, expected 'UTF-8'")
    if fields.get("standalone") != "yes":
        faults.append(f"declaration: standalone={fields.get('standalone')!r}, expected 'yes'")
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as problem:
        return faults + [f"not well-formed XML: {problem}"]

    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        faults.append(f"root is {root.tag} manifestVersion={root.get('manifestVersion')!r}, "
                      "expected asm.v1 assembly with manifestVersion '1.0'")
    order = [child.tag for child in root]
    expected_order = [ASM_V1 + "assemblyIdentity", ASM_V1 + "description", ASM_V1 + "dependency", ASM_V2 + "trustInfo"]
    if order != expected_order:
        faults.append(f"top-level elements are {order}, expected {expected_order}")

    identity = root.find(ASM_V1 + "assemblyIdentity")
    if identity is None:
        faults.append("no own assemblyIdentity")
    else:
        faults += attribute_faults(identity, OWN_IDENTITY, "own assemblyIdentity")
        if not identity.get("name"):
            faults.append("own assemblyIdentity has no name")
    description = root.find(ASM_V1 + "description")
    if description is not None and (description.text or "").strip():
        faults.append(f"description is {description.text!r}, expected empty")

    controls = root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
    if len(controls) != 1:
        faults.append(f"{len(controls)} dependent assemblies, expected the common controls alone")
    for dependency in controls:
        faults += attribute_faults(dependency, COMMON_CONTROLS, "dependency")

    levels = root.findall(f"{ASM_V2}trustInfo/{ASM_V2}security/{ASM_V2}requestedPrivileges/"
                          f"{ASM_V2}requestedExecutionLevel")
    if len(levels) != 1:
        faults.append(f"{len(levels)} requestedExecutionLevel elements under asm.v2 trustInfo, expected 1")
    for level in levels:
        faults += attribute_faults(level, EXECUTION_LEVEL, "requestedExecutionLevel")

    # Either would change what the program sees: its reported version or its pixel geometry.
    for element in root.iter():
        local = element.tag.rsplit("}", 1)[-1]
        if local in ("compatibility", "supportedOS", "maxversiontested"):
            faults.append(f"declares a compatibility section ({local})")
        if local in ("windowsSettings", "dpiAware", "dpiAwareness"):
            faults.append(f"declares DPI settings ({local})")
    return faults


def main():
    faults = check(sys.stdin.buffer.read())
    for fault in faults:
        print(f"manifest: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
