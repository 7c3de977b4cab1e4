"""A peer as oracle: the image that Vantrel flashes from a HEX file must equal the image that an
independent HEX reader, Debian's python3-intelhex, makes of the same file. The files come from
the peer's own test vectors and from three writers: the peer's, objcopy's and srec_cat's, with
LF and with CR LF line ends, and with CR LF and a stray CR after the last line."""
import os
import random
import subprocess
import unittest

from support import (IMAGE_SIZE, ProgramTest)

PEER_PYTHON = os.environ.get("PEER_PYTHON", "/usr/bin/python3")
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer_hex.py")


def peer(*args):
    return subprocess.run([PEER_PYTHON, PEER, *map(str, args)], stdout=subprocess.PIPE, check=True,
                          timeout=60).stdout


class PeerReadsTheSameImage(ProgramTest):
    def files(self):
        """The HEX files to compare, LF and CR LF alike."""
        vectors = self.dir / "vectors"
        vectors.mkdir()
        peer("vectors", vectors)
        made = sorted(vectors.iterdir())
        rng = random.Random(0x5EED)
        binary = self.dir / "image.bin"
        # The whole image but its last 100 bytes, so that the padding counts too.
        binary.write_bytes(rng.randbytes(IMAGE_SIZE - 100))
        writers = {
            "intelhex-16.hex": lambda out: peer("write", binary, out, 16),
            "intelhex-32.hex": lambda out: peer("write", binary, out, 32),
            "objcopy.hex": lambda out: subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", binary, out],
                                                      check=True),
            "srec_cat-16.hex": lambda out: subprocess.run(
                ["srec_cat", binary, "-binary", "-o", out, "-intel", "-Output_Block_Size", "16"], check=True),
            "srec_cat-32.hex": lambda out: subprocess.run(
                ["srec_cat", binary, "-binary", "-o", out, "-intel", "-Output_Block_Size", "32"], check=True),
        }
        for name, writer in writers.items():
            writer(self.dir / name)
            made.append(self.dir / name)
        for path in list(made):
            text = path.read_bytes().replace(b"\r\n", b"\n")
            # The last variant ends in a stray CR after the last line's CR LF, which every
            # reader here takes as an empty last line.
            for ending, suffix, tail in ((b"\n", "lf", b""), (b"\r\n", "crlf", b""), (b"\r\n", "crlf-cr", b"\r")):
                variant = path.with_name(f"{path.stem}-{suffix}.hex")
                variant.write_bytes(text.replace(b"\n", ending) + tail)
                yield variant

    def test_every_file(self):
        count = 0
        for path in self.files():
            with self.subTest(path.name):
                expected = peer("image", path)
                self.assertEqual(len(expected), IMAGE_SIZE)
                run = self.vantrel("1", "2", "3", str(path), board_type=3, status_23=0xF0)
                self.assertEqual(run.stdout[-5:], b"\n\n Ok", run.stdout[-120:])
                self.assertFlash(run, {"23": expected})
                count += 1
        self.assertEqual(count, 33)


if __name__ == "__main__":
    unittest.main()
