#!/usr/bin/env python3
"""Prints the target and working folder of a Windows shortcut (.lnk) file:

    target C:\\Program Files\\Quorvik\\Quorvik.exe
    workdir C:\\Program Files\\Quorvik\\

Layout after the Shell Link Binary File Format ([MS-SHLLINK] 2.1-2.4): a
76-byte header whose flags say which parts follow, the target's ID list,
the LinkInfo with the target's local path, then counted strings (name,
relative path, working folder, arguments, icon). Exit status 1 with a
message when the file is not a shortcut or lacks a target."""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x1, 0x2, 0x80
STRINGS = [(0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"), (0x40, "icon")]


def read(data):
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError("not a shell link (header size is not 76)")
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    fields = {}
    if flags & HAS_LINK_INFO:
        size, _, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, at)
        if info_flags & 1:  # VolumeIDAndLocalBasePath

            def text(offset):
                end = data.index(b"\0", at + offset)
                return data[at + offset:end].decode("mbcs" if sys.platform == "win32" else "cp1252")

            fields["target"] = text(base) + text(suffix)
        at += size
    for bit, name in STRINGS:
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[at:at + count * width]
            # Some writers count the closing NUL in.
            fields[name] = raw.decode("utf-16-le" if width == 2 else "cp1252").rstrip("\0")
            at += count * width
    return fields


def main():
    if len(sys.argv) != 2:
        print("usage: lnk_read.py <file.lnk>", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            fields = read(f.read())
    except (OSError, ValueError, struct.error) as e:
        print(f"lnk_read: {sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    if "target" not in fields:
        print(f"lnk_read: {sys.argv[1]}: no local target path", file=sys.stderr)
        return 1
    for name in ("target", "workdir"):
        print(name, fields.get(name, ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
