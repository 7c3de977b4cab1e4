#!/usr/bin/env python3
"""Times whole processes that turn an Intel HEX file into the 30,720-byte image, side by side:
Vantrel's loader (hex-to-image), `objcopy -I ihex -O binary` and `srec_cat`, on the same files
of 1x, 10x and 100x a full image's lines, in records of 16 and of 32 data bytes, the three
tools' runs taken in turn. Each pass overwrites the image with new content, so the larger files
hold overlapping records; all three tools must give the same, last-wins image.

    python3 bench/compare_loaders.py build/default/bench/hex-to-image
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from support import IMAGE_SIZE, pattern, record  # noqa: E402


def make_file(path, passes, size):
    with open(path, "w", newline="") as out:
        for p in range(passes):
            image = pattern(p + 1)
            for a in range(0, IMAGE_SIZE, size):
                out.write(record(a, 0, image[a:a + size]))
        out.write(record(0, 1))
    return pattern(passes)


def timed_side_by_side(commands, runs):
    """The median seconds of each command, its runs taken in turn with the others' (ours,
    objcopy, srec_cat, ours, ...), so that a change in the machine's load weighs on all alike."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


def comparison(loader):
    """Rows of (record size, lines, file bytes, {tool: seconds}), each tool's image checked."""
    objcopy = shutil.which("objcopy")
    srec_cat = shutil.which("srec_cat")
    if not (loader.exists() and objcopy and srec_cat):
        sys.exit("needs the built hex-to-image, objcopy (binutils) and srec_cat (srecord)")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        for size, passes, runs in ((s, p, r) for s in (16, 32) for p, r in ((1, 40), (10, 20), (100, 5))):
            hex_path = work / f"x{passes}-{size}.hex"
            expected = make_file(hex_path, passes, size)
            lines = passes * IMAGE_SIZE // size + 1
            tools = {
                "ours": [str(loader), str(hex_path), str(work / "ours.bin")],
                "objcopy": [objcopy, "-I", "ihex", "-O", "binary", str(hex_path), str(work / "objcopy.bin")],
                "srec_cat": [srec_cat, "-multiple", str(hex_path), "-Intel", "-o", str(work / "srec_cat.bin"), "-Binary"],
            }
            seconds = timed_side_by_side(tools, runs)
            for name in tools:
                if (work / f"{name}.bin").read_bytes() != expected:
                    sys.exit(f"{name} gave a different image for {passes}x")
            rows.append((size, lines, os.path.getsize(hex_path), seconds))
    return rows


def main():
    loader = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/default/bench/hex-to-image").resolve()
    print(f"{'record':>6} {'lines':>8} {'file':>9}  {'hex-to-image':>13} {'objcopy':>13} {'srec_cat':>13}"
          "  objcopy/ours srec_cat/ours")
    for size, lines, file_bytes, seconds in comparison(loader):
        print(f"{size:>6} {lines:>8} {file_bytes:>9}  "
              + " ".join(f"{seconds[n] * 1000:>10.2f} ms" for n in ("ours", "objcopy", "srec_cat"))
              + f"  {seconds['objcopy'] / seconds['ours']:>11.1f}x {seconds['srec_cat'] / seconds['ours']:>12.1f}x")


if __name__ == "__main__":
    main()
