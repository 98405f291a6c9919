#!/usr/bin/env python3
"""Reads the header of an NSIS installer made with /SOLID lzma (the one block
that holds its pages, texts and script) and tells whether a text is in it
whole, as a page shows it (NSIS keeps a Unicode installer's texts in UTF-16).

    read_nsis.py SETUP.exe TEXT_FILE

Exit 0 and "SETUP.exe's header holds TEXT_FILE whole (N characters)", or 1."""
import lzma
import pathlib
import struct
import sys


def header(path):
    data = pathlib.Path(path).read_bytes()
    at = data.find(b"\xef\xbe\xad\xdeNullsoftInst")
    if at < 4:
        sys.exit(f"{path}: no NSIS installer data")
    header_length = struct.unpack_from("<I", data, at + 16)[0]
    stream = data[at + 24:]
    props, dict_size = stream[0], struct.unpack_from("<I", stream, 1)[0]
    lc, lp, pb = props % 9, props // 9 % 5, props // 45
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}])
    # The solid stream begins with the header's length, then the header.
    block = decoder.decompress(stream[5:], max_length=4 + header_length)
    return block[4:4 + header_length]


def main():
    setup, text_file = sys.argv[1], sys.argv[2]
    text = pathlib.Path(text_file).read_text(encoding="utf-8-sig")
    held = header(setup)
    if text.encode("utf-16-le") in held:
        print(f"{setup}'s header holds {text_file} whole ({len(text)} characters)")
        return
    print(f"{setup}'s header does not hold {text_file}", file=sys.stderr)
    sys.exit(1)


if __name__ == "__main__":
    main()
