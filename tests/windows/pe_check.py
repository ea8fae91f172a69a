#!/usr/bin/python3
"""Checks a built Quorvik.exe as a file: machine and PE format for its
architecture, GUI subsystem, the version block, the main icon, the stored
window layout, the crash reporter's settings record and pages, the imports
the program cannot start without, its one export, its build seal, and the
help books beside it.

    /usr/bin/python3 tests/windows/pe_check.py <Quorvik.exe> <i686|x86_64> <uquorvik.layout> <crash folder>

The crash folder is resources/crash, which holds the settings record and
pages under their resource names.

The expected values are written here, not read from the build's own inputs
(resources/version.txt), so an input that drifts fails the check. Every
mismatch is printed as "FAIL <file>: <field>: expected ..., found ..."; exit
status 1 if any, 2 if the file cannot be read at all.
"""
import os
import struct
import sys

import pefile
import xxhash

# Per architecture: (machine, optional header magic).
ARCHITECTURES = {
    "i686": (0x014C, 0x010B),  # IMAGE_FILE_MACHINE_I386, PE32
    "x86_64": (0x8664, 0x020B),  # IMAGE_FILE_MACHINE_AMD64, PE32+
}
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2

# VS_FIXEDFILEINFO, field by field.
FIXED_FILE_INFO = {
    "Signature": 0xFEEF04BD,
    "StrucVersion": 0x00010000,
    "FileVersion": (0, 0, 0, 0),
    "ProductVersion": (0, 0, 0, 0),
    "FileFlags": 0,
    "FileType": 1,  # VFT_APP
    "FileOS": 0x00000004,  # VOS__WINDOWS32
}
STRING_TABLE = "140904E4"  # English (New Zealand), Windows-1252
TRANSLATION = [(0x1409, 0x04E4)]
NON_EMPTY = object()
STRINGS = {
    "CompanyName": NON_EMPTY,
    "FileDescription": "",
    "FileVersion": "0.0.0.0",
    "InternalName": "",
    "LegalCopyright": NON_EMPTY,
    "LegalTrademarks": "",
    "OriginalFilename": "",
    "ProductName": "",
    "ProductVersion": "0.00",
    "Comments": "",
}
IMPORTS = {
    "comctl32.dll": ["InitCommonControlsEx"],
    "hhctrl.ocx": ["HtmlHelpA"],
}
# The help books the program opens, beside it under these very names.
HELP_BOOKS = ["Quorvik.chm", "VIEWHLP.CHM"]
CHM_SIGNATURE = b"ITSF"
ICON_GROUP = "MAINICON"
LAYOUT_RESOURCE = "TFORM1"
# The crash reporter's resources and the files they are made from.
CRASH_RESOURCES = {
    "TCRASHSETTINGS": "TCRASHSETTINGS.txt",
    "TCRCONTACTFORM": "TCRCONTACTFORM.layout",
    "TCRDETAILSFORM": "TCRDETAILSFORM.layout",
    "TCRSCRSHOTFORM": "TCRSCRSHOTFORM.layout",
}
# What the executable exports, exactly.
EXPORTS = ["TraceProcess"]
# The build seal: a trailer of 24 bytes after the PE's end: this magic, the
# length before the trailer and the XXH3 64-bit hash (seed 0) of those
# bytes, both little-endian.
SEAL_MAGIC = b"QVSEAL03"

RT_ICON = 3
RT_RCDATA = 10
RT_GROUP_ICON = 14
RT_VERSION = 16


class Checker:
    def __init__(self, path):
        self.path = path
        self.failures = []
        self.checks = 0

    def expect(self, field, expected, found):
        if expected != found:
            self.fail(field, expected, found)
        else:
            self.checks += 1

    def fail(self, field, expected, found):
        self.checks += 1
        self.failures.append(f"FAIL {self.path}: {field}: expected {fmt(expected)}, found {fmt(found)}")


def fmt(value):
    if value is NON_EMPTY:
        return "a non-empty text"
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, int):
        return f"0x{value:X}"
    if isinstance(value, tuple) and len(value) == 4 and all(isinstance(v, int) for v in value):
        return ".".join(str(v) for v in value)
    if isinstance(value, (list, tuple)):
        return "(" + ", ".join(fmt(v) for v in value) + ")" if isinstance(value, tuple) else \
            "[" + ", ".join(fmt(v) for v in value) + "]"
    return repr(value)


def resource(pe, type_id, name):
    """The data of a resource of type <type_id> named <name> (or numbered, if
    <name> is an int), first language; None if absent."""
    for kind in resource_types(pe):
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            entry_name = entry.id if isinstance(name, int) else (str(entry.name) if entry.name else None)
            if entry_name != name:
                continue
            language = entry.directory.entries[0]
            return pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
    return None


def resource_types(pe):
    return pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []


def resource_names(pe, type_id):
    names = []
    for kind in resource_types(pe):
        if kind.id == type_id:
            names += [str(e.name) if e.name else e.id for e in kind.directory.entries]
    return names


def parse_version_node(data, offset):
    """One node of a VS_VERSIONINFO tree: (key, wType, wValueLength, value
    bytes, children, end offset). The layout: WORD wLength, WORD wValueLength,
    WORD wType, zero-ended UTF-16 key, padding to 32 bits, value, padding,
    children up to wLength."""
    if offset + 6 > len(data):
        raise ValueError(f"node at {offset} runs past the resource's end")
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise ValueError(f"node at {offset} has length {length}, past the resource's end {len(data)}")
    position = offset + 6
    key_end = position
    while key_end + 1 < end and data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[position:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[position:min(position + value_bytes, end)]
    position = (position + value_bytes + 3) & ~3
    children = []
    while position < end:
        child = parse_version_node(data, position)
        children.append(child)
        position = (child[5] + 3) & ~3
    return key, kind, value_length, value, children, end


def check_version(checker, pe):
    data = resource(pe, RT_VERSION, 1)
    if data is None:
        checker.fail("version resource (RT_VERSION 1)", "present", "absent")
        return
    try:
        key, _, value_length, value, children, _ = parse_version_node(data, 0)
    except ValueError as error:
        checker.fail("version resource layout", "a well-formed VS_VERSIONINFO", str(error))
        return
    checker.expect("version block key", "VS_VERSION_INFO", key)
    checker.expect("VS_FIXEDFILEINFO size", 52, value_length)
    if len(value) < 52:
        return
    fields = struct.unpack_from("<13I", value)
    found = {
        "Signature": fields[0],
        "StrucVersion": fields[1],
        "FileVersion": (fields[2] >> 16, fields[2] & 0xFFFF, fields[3] >> 16, fields[3] & 0xFFFF),
        "ProductVersion": (fields[4] >> 16, fields[4] & 0xFFFF, fields[5] >> 16, fields[5] & 0xFFFF),
        "FileFlags": fields[7],
        "FileOS": fields[8],
        "FileType": fields[9],
    }
    for name, expected in FIXED_FILE_INFO.items():
        checker.expect(f"fixed {name}", expected, found[name])
    # pefile's own reading of the fixed part must agree with ours.
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    checker.expect("fixed FileVersion as pefile reads it", (fields[2], fields[3]),
                   (fixed.FileVersionMS, fixed.FileVersionLS) if fixed else None)

    blocks = {}
    for child in children:
        if child[0] in blocks:
            checker.fail(f"block {child[0]}", "once", "twice")
        blocks[child[0]] = child
    checker.expect("blocks below VS_VERSION_INFO", ["StringFileInfo", "VarFileInfo"], sorted(blocks))

    if "StringFileInfo" in blocks:
        tables = blocks["StringFileInfo"][4]
        checker.expect("string tables", [STRING_TABLE], [t[0].upper() for t in tables])
        for table in tables:
            check_strings(checker, table)

    if "VarFileInfo" in blocks:
        variables = blocks["VarFileInfo"][4]
        checker.expect("VarFileInfo entries", ["Translation"], [v[0] for v in variables])
        for variable in variables:
            if variable[0] == "Translation":
                words = struct.unpack_from(f"<{len(variable[3]) // 2}H", variable[3])
                checker.expect("Translation (language, code page)", TRANSLATION,
                               [(words[i], words[i + 1]) for i in range(0, len(words) - 1, 2)])


def check_strings(checker, table):
    found = {}
    for key, kind, value_length, value, _, _ in table[4]:
        text = value.decode("utf-16-le", errors="replace").split("\0")[0]
        if key in found:
            checker.fail(f"string {key}", "once", "more than once")
        found[key] = text
        checker.expect(f"string {key}: wType (1 = text)", 1, kind)
        # What VerQueryValue reports as the length: the text, with or without
        # its terminating zero.
        if value_length not in (len(text), len(text) + 1):
            checker.fail(f"string {key}: wValueLength", f"{len(text)} or {len(text) + 1}", value_length)
    missing = sorted(set(STRINGS) - set(found))
    extra = sorted(set(found) - set(STRINGS))
    if missing or extra:
        checker.fail("string names", f"exactly {sorted(STRINGS)}", f"missing {missing}, extra {extra}")
    for name, expected in STRINGS.items():
        if name not in found:
            continue
        if expected is NON_EMPTY:
            checker.expect(f"string {name} is not empty", True, found[name] != "")
        else:
            checker.expect(f"string {name}", expected, found[name])


def check_icon(checker, pe):
    group = resource(pe, RT_GROUP_ICON, ICON_GROUP)
    if group is None:
        checker.fail("icon group", ICON_GROUP, resource_names(pe, RT_GROUP_ICON))
        return
    # GRPICONDIR: reserved, type (1 = icon), count; then 14-byte entries
    # whose last WORD is the RT_ICON resource's number.
    reserved, kind, count = struct.unpack_from("<HHH", group)
    checker.expect(f"icon group {ICON_GROUP} type", 1, kind)
    checker.expect(f"icon group {ICON_GROUP} size", 6 + 14 * count, len(group))
    checker.expect(f"icon group {ICON_GROUP} has images", True, count > 0)
    for index in range(count):
        if 6 + 14 * (index + 1) > len(group):
            break
        width, height, _, _, _, _, size, number = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        image = resource(pe, RT_ICON, number)
        label = f"icon group {ICON_GROUP} image {index} ({width or 256}x{height or 256}, RT_ICON {number})"
        checker.expect(f"{label} size", size, len(image) if image is not None else None)


def check_rcdata(checker, pe, name, path):
    """RCDATA <name> holds exactly the bytes of the file at <path>."""
    with open(path, "rb") as file:
        expected = file.read()
    stored = resource(pe, RT_RCDATA, name)
    if stored is None:
        checker.fail(f"RCDATA {name}", "present", resource_names(pe, RT_RCDATA))
        return
    if stored != expected:
        differ = next((i for i, (a, b) in enumerate(zip(stored, expected)) if a != b), min(len(stored), len(expected)))
        checker.fail(f"RCDATA {name}", f"the {len(expected)} bytes of {path}",
                     f"{len(stored)} bytes, first difference at byte {differ}: "
                     f"{stored[differ:differ + 16]!r} where the file has {expected[differ:differ + 16]!r}")
    else:
        checker.expect(f"RCDATA {name}", True, True)


def check_exports(checker, pe):
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    found = sorted(s.name.decode() if s.name else f"#{s.ordinal}" for s in directory.symbols) if directory else []
    checker.expect("exports", EXPORTS, found)


def check_seal(checker, path):
    with open(path, "rb") as file:
        data = file.read()
    if len(data) < 24 or data[-24:-16] != SEAL_MAGIC:
        checker.fail("build seal", f"a trailer beginning {SEAL_MAGIC!r}", repr(data[-24:-16]))
        return
    length, stored = struct.unpack_from("<QQ", data, len(data) - 16)
    checker.expect("build seal: length before the trailer", len(data) - 24, length)
    checker.expect("build seal: XXH3 of the bytes before it", xxhash.xxh3_64_intdigest(data[:-24]), stored)


def check_imports(checker, pe):
    found = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = {i.name.decode() for i in entry.imports if i.name}
        found.setdefault(entry.dll.decode().lower(), set()).update(names)
    for dll, functions in IMPORTS.items():
        if dll not in found:
            checker.fail(f"imports from {dll}", functions, f"no such DLL among {sorted(found)}")
            continue
        for function in functions:
            checker.expect(f"import {dll}!{function}", True, function in found[dll])


def check_help_books(checker, path):
    folder = os.path.dirname(os.path.abspath(path))
    present = sorted(os.listdir(folder))
    for name in HELP_BOOKS:
        book = os.path.join(folder, name)
        if not os.path.isfile(book):
            checker.fail(f"help book {name} beside the program", "present", f"absent; the folder holds {present}")
            continue
        with open(book, "rb") as file:
            checker.expect(f"help book {name}: signature", CHM_SIGNATURE, file.read(4))


def main(argv):
    if len(argv) != 5 or argv[2] not in ARCHITECTURES:
        print(f"usage: {argv[0]} <Quorvik.exe> <{'|'.join(ARCHITECTURES)}> <uquorvik.layout> <crash folder>",
              file=sys.stderr)
        return 2
    path, architecture, layout_path, crash_folder = argv[1:]
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        print(f"FAIL {path}: not a readable PE file: {error}")
        return 2
    checker = Checker(path)
    machine, magic = ARCHITECTURES[architecture]
    checker.expect("machine", machine, pe.FILE_HEADER.Machine)
    checker.expect("optional header magic", magic, pe.OPTIONAL_HEADER.Magic)
    checker.expect("subsystem (2 = GUI)", IMAGE_SUBSYSTEM_WINDOWS_GUI, pe.OPTIONAL_HEADER.Subsystem)
    check_version(checker, pe)
    check_icon(checker, pe)
    check_rcdata(checker, pe, LAYOUT_RESOURCE, layout_path)
    for name, file_name in CRASH_RESOURCES.items():
        check_rcdata(checker, pe, name, os.path.join(crash_folder, file_name))
    check_imports(checker, pe)
    check_exports(checker, pe)
    check_seal(checker, path)
    check_help_books(checker, path)
    for failure in checker.failures:
        print(failure)
    if checker.failures:
        print(f"{len(checker.failures)} of {checker.checks} checks failed for {architecture} {path}")
        return 1
    print(f"PASS {path}: {checker.checks} checks for {architecture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
