#!/usr/bin/env python3
"""Prints the command a Windows shortcut (.lnk) starts, one part a line:
the target path, the arguments and the working folder (empty lines for
what the shortcut does not name). Reads the shell-link format's link-info
block (the local target path) and its string data.

    lnk_command.py <file.lnk>
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS = (
    0x1, 0x2, 0x4, 0x8, 0x10, 0x20)
IS_UNICODE = 0x80


def main(path):
    data = open(path, "rb").read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        sys.exit(f"{path}: not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 0x4C
    if flags & HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = ""
    if flags & HAS_LINK_INFO:
        size, header, info_flags, _volume, base, _net, _suffix = struct.unpack_from("<7I", data, pos)
        if header >= 0x24:  # the Unicode form of the local path
            base_u = struct.unpack_from("<I", data, pos + 0x1C)[0]
            text = data[pos + base_u:pos + size].decode("utf-16-le", errors="replace")
            target = text.split("\0", 1)[0]
        elif info_flags & 1:
            end = data.index(b"\0", pos + base)
            target = data[pos + base:end].decode("mbcs" if sys.platform == "win32" else "latin-1")
        pos += size
    strings = {}
    for name, bit in (("name", HAS_NAME), ("relative", HAS_RELATIVE_PATH),
                      ("workdir", HAS_WORKING_DIR), ("arguments", HAS_ARGUMENTS)):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[pos:pos + count * width]
            strings[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            pos += count * width
    print(target)
    print(strings.get("arguments", ""))
    print(strings.get("workdir", ""))


if __name__ == "__main__":
    main(sys.argv[1])
