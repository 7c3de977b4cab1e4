"""The peer HEX library's side of the peer tests, run by the interpreter that has Debian's
python3-intelhex (tests/e2e/test_peer.py calls it):

  peer_hex.py image FILE          the 30,720-byte image the peer reads from FILE, 0xFF where no
                                  record places a byte, on standard output
  peer_hex.py write IMAGE FILE N  the peer's own HEX file of the binary IMAGE, N bytes a record
  peer_hex.py vectors FOLDER      the peer's own test vectors that fit the image, one file each
"""
import pathlib
import sys

import intelhex
import intelhex.test

IMAGE_SIZE = 0x7800
# Vectors with no data, or with a non-zero extended address, which moves data in the peer but not
# in the upgrader, are left out.
VECTORS = ("hex8", "hex16", "hex_simple", "hex_rectype3", "hex_rectype5", "hex_bug_lp_341051")


def image(path):
    hex_file = intelhex.IntelHex(str(path))
    if hex_file.maxaddr() is not None and hex_file.maxaddr() >= IMAGE_SIZE:
        sys.exit(f"{path}: data beyond the image")
    hex_file.padding = 0xFF
    sys.stdout.buffer.write(hex_file.tobinarray(start=0, size=IMAGE_SIZE).tobytes())


def write(binary, path, record_bytes):
    hex_file = intelhex.IntelHex()
    hex_file.frombytes(pathlib.Path(binary).read_bytes())
    with open(path, "w", newline="") as out:
        hex_file.write_hex_file(out, write_start_addr=False, eolstyle="CRLF", byte_count=int(record_bytes))


def vectors(folder):
    for name in VECTORS:
        (pathlib.Path(folder) / f"{name}.hex").write_text(getattr(intelhex.test, name), newline="\n")


if __name__ == "__main__":
    {"image": image, "write": write, "vectors": vectors}[sys.argv[1]](*sys.argv[2:])
