#!/usr/bin/env python3
"""Reads back what a Windows program carries, as Explorer shows it: the sizes of
its icon group, the strings of its version block and its manifest.

    read_resources.py FILE.exe

prints "icon 16x16 32x32 ...", one "version KEY=VALUE" line a string, and the
manifest's XML after a "manifest" line. Uses wrestool and icotool (icoutils)."""
import re
import struct
import subprocess
import sys
import tempfile


def resource(exe, kind):
    got = subprocess.run(["wrestool", "-x", "--raw", f"--type={kind}", exe],
                         capture_output=True, check=True).stdout
    return got


def icon_sizes(exe):
    with tempfile.NamedTemporaryFile(suffix=".ico") as ico:
        ico.write(subprocess.run(["wrestool", "-x", "--type=14", exe], capture_output=True,
                                 check=True).stdout)
        ico.flush()
        listing = subprocess.run(["icotool", "-l", ico.name], capture_output=True, text=True,
                                 check=True).stdout
    return [f"{w}x{h}" for w, h in re.findall(r"--width=(\d+) --height=(\d+)", listing)]


def version_strings(block):
    """The StringFileInfo strings of a VS_VERSIONINFO, as (key, value)."""
    out = []

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        end = at + length
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        if kind == 1 and value_length:  # text, in characters with its zero
            value = block[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
            children_at = (value_at + 2 * value_length + 3) & ~3
        else:
            value = None
            children_at = (value_at + value_length + 3) & ~3
        return key, value, children_at, end

    def walk(at, end, depth):
        while at < end:
            key, value, children, stop = node(at)
            if stop <= at:
                break
            if depth == 3 and value is not None:
                out.append((key, value))
            walk(children, stop, depth + 1)
            at = (stop + 3) & ~3

    walk(0, len(block), 0)
    return out


def main():
    exe = sys.argv[1]
    print("icon " + " ".join(icon_sizes(exe)))
    for key, value in version_strings(resource(exe, 16)):
        print(f"version {key}={value}")
    print("manifest")
    print(resource(exe, 24).decode("utf-8"))


if __name__ == "__main__":
    main()
