#!/usr/bin/env python3
"""Writes samples/firmware.hex: a whole 30,720-byte image in 32-byte data records, CR LF ends.

The content is a fixed pseudo-random pattern, so that every block differs and a misplaced
block shows in the flash. `image()` gives the same bytes for checks.
"""
import pathlib
import sys

IMAGE_SIZE = 0x7800
RECORD_BYTES = 32


def image() -> bytes:
    state = 0x1234ABCD
    out = bytearray()
    for _ in range(IMAGE_SIZE):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((state >> 16) & 0xFF)
    return bytes(out)


def record(address: int, kind: int, data: bytes) -> str:
    fields = bytes([len(data), address >> 8, address & 0xFF, kind]) + data
    checksum = (-sum(fields)) & 0xFF
    return ":" + (fields + bytes([checksum])).hex().upper() + "\r\n"


def hex_text(content: bytes) -> str:
    lines = [record(a, 0, content[a:a + RECORD_BYTES]) for a in range(0, len(content), RECORD_BYTES)]
    return "".join(lines) + record(0, 1, b"")


if __name__ == "__main__":
    target = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("firmware.hex"))
    target.write_bytes(hex_text(image()).encode("ascii"))
