#!/usr/bin/env python3
"""Writes samples/firmware.hex: a whole 30,720-byte image in 32-byte data records, CR LF ends.

The content is a fixed pseudo-random pattern, so that every block differs and a misplaced
block shows in the flash. `image()` gives the same bytes for checks. The record encoder and
the pattern also serve the tests.
"""
import pathlib
import sys

IMAGE_SIZE = 0x7800
RECORD_BYTES = 32


def pattern(start: int) -> bytes:
    """30,720 pseudo-random bytes; each start gives other bytes."""
    state = start
    out = bytearray()
    for _ in range(IMAGE_SIZE):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((state >> 16) & 0xFF)
    return bytes(out)


def image() -> bytes:
    return pattern(0x1234ABCD)


def record(address: int, kind: int, data: bytes = b"", end: str = "\r\n") -> str:
    fields = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + bytes(data)
    checksum = (-sum(fields)) & 0xFF
    return ":" + (fields + bytes([checksum])).hex().upper() + end


def hex_text(content: bytes, record_bytes: int = RECORD_BYTES) -> str:
    """Data records for every byte of `content`, then the end-of-file record."""
    lines = [record(a, 0, content[a:a + record_bytes]) for a in range(0, len(content), record_bytes)]
    return "".join(lines) + record(0, 1)


if __name__ == "__main__":
    target = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("firmware.hex"))
    target.write_bytes(hex_text(image()).encode("ascii"))
