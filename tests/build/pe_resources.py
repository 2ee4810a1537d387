#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the resources of a Windows program: its application manifest and its version resource.

usage: pe_resources.py EXE VERSION [ORIGINAL_FILENAME]

The manifest must be well-formed XML that asks for asInvoker (no elevation, and with it no file
virtualization), names Windows 7, 8, 8.1 and 10/11 as supported, and sets no active code page.
The version resource must carry VERSION (the project version) as its file and product version,
in the numbers and in the strings, and name the product and the original file (ORIGINAL_FILENAME,
brightrelay.exe unless given). Prints one line per finding; exits 1 on any fault.
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10/11",
}
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def read_resources(image):
    """{(type id, name id): bytes} of the first language of each resource, from the .rsrc data
    the PE header's resource directory points at."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if rsrc_size == 0:
        return {}
    table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", image, table + i * 40 + 8)
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError("address 0x%x is in no section" % rva)

    base = offset_of(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", image, base + directory + 16 + i * 8)
            yield ident, target

    found = {}
    for type_id, type_dir in entries(0):
        for name_id, name_dir in entries(type_dir & 0x7FFFFFFF):
            for _, leaf in entries(name_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                found.setdefault((type_id, name_id), image[offset_of(rva):offset_of(rva) + size])
    return found


def version_node(data, at):
    """One node of a version resource: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = (node[3] + 3) & ~3
    return key, value, children, end


def check_manifest(text, version_parts, faults):
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        faults.append("the manifest is not well-formed XML: %s" % error)
        return
    by_name = {}
    for element in root.iter():
        by_name.setdefault(element.tag.rsplit("}", 1)[-1], []).append(element)
    if root.tag != "{urn:schemas-microsoft-com:asm.v1}assembly":
        faults.append("the manifest's root is %s, not asm.v1's assembly" % root.tag)
    levels = [(e.get("level"), e.get("uiAccess")) for e in by_name.get("requestedExecutionLevel", [])]
    if levels != [("asInvoker", "false")]:
        faults.append("requestedExecutionLevel is %s, not one asInvoker without uiAccess" % levels)
    named = sorted(SUPPORTED_OS.get(e.get("Id", "").lower(), e.get("Id"))
                   for e in by_name.get("supportedOS", []))
    if named != sorted(SUPPORTED_OS.values()):
        faults.append("supportedOS names Windows %s, not 7, 8, 8.1 and 10/11" % named)
    if "activeCodePage" in by_name:
        faults.append("the manifest sets an active code page: %s" % by_name["activeCodePage"][0].text)
    identities = [e.get("version") for e in by_name.get("assemblyIdentity", [])]
    if identities != [".".join(map(str, version_parts))]:
        faults.append("assemblyIdentity version %s, not %s" % (identities, ".".join(map(str, version_parts))))


def check_version(data, version, version_parts, original, faults):
    key, value, children, _ = version_node(data, 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        faults.append("the version resource has no fixed file information")
        return
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value, 0)
    numbers = lambda ms, ls: [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
    if signature != FIXED_FILE_INFO_SIGNATURE:
        faults.append("fixed file information signature 0x%08x" % signature)
    for what, got in (("file", numbers(file_ms, file_ls)), ("product", numbers(product_ms, product_ls))):
        if got != version_parts:
            faults.append("%s version numbers %s, not %s" % (what, got, version_parts))
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries, _ in tables:
                for name, text, _, _ in entries:
                    strings[name] = text.decode("utf-16-le").split("\0", 1)[0]
    expected = {"FileVersion": version, "ProductVersion": version,
                "OriginalFilename": original, "ProductName": "Brightrelay"}
    for name, want in expected.items():
        if strings.get(name) != want:
            faults.append("version string %s is %r, not %r" % (name, strings.get(name), want))
    for name in ("FileDescription", "CompanyName", "InternalName"):
        if not strings.get(name):
            faults.append("version string %s is missing" % name)
    return strings


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__)
        return 2
    exe, version = argv[1], argv[2]
    original = argv[3] if len(argv) == 4 else "brightrelay.exe"
    version_parts = [int(p) for p in version.split(".")] + [0] * (4 - len(version.split(".")))
    with open(exe, "rb") as f:
        resources = read_resources(f.read())
    faults = []
    manifest = resources.get((RT_MANIFEST, 1))
    if manifest is None:
        faults.append("no application manifest (resource type 24, id 1)")
    else:
        check_manifest(manifest, version_parts, faults)
        if not faults:
            print("manifest: asInvoker, supported Windows 7, 8, 8.1, 10/11, no active code page")
    version_data = resources.get((RT_VERSION, 1))
    if version_data is None:
        faults.append("no version resource (type 16, id 1)")
    else:
        strings = check_version(version_data, version, version_parts, original, faults) or {}
        print("version resource: %s %s (%s)" % (strings.get("ProductName"), strings.get("FileVersion"),
                                                strings.get("FileDescription")))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
