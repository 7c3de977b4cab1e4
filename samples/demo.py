#!/usr/bin/env python3
"""Upgrades the simulated board with the sample firmware and shows what the board saw."""
import argparse
import collections
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import make_firmware  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantrel", required=True)
    parser.add_argument("--hex", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, QUELM_SIM_TRACE=str(out / "trace.txt"), QUELM_SIM_FLASH_DIR=str(out))
    command = [args.vantrel, "1", "2", "3", args.hex]
    print("$ " + " ".join(command), flush=True)
    run = subprocess.run(command, env=env, stdout=subprocess.PIPE, check=False)
    sys.stdout.buffer.write(run.stdout)
    print(f"\n\n[exit status {run.returncode}]")

    ops = collections.Counter()
    violations = []
    for line in (out / "trace.txt").read_text().splitlines():
        _, op, *rest = line.split(" ", 2)
        ops[op] += 1
        if op == "violation":
            violations.append(rest[0])
    print(f"[simulated board: {ops['write']} writes, {ops['read']} reads, "
          f"{len(violations)} protocol violations; trace in {out / 'trace.txt'}]")
    expected = make_firmware.image()
    ok = True
    for name in ("flash-01.bin", "flash-23.bin"):
        path = out / name
        if path.exists():
            same = path.read_bytes() == expected
            ok = ok and same
            print(f"[{name}: {'matches' if same else 'DIFFERS FROM'} the sample image]")
    return 0 if ok and not violations and run.stdout.endswith(b"\n\n Ok") else 1


if __name__ == "__main__":
    sys.exit(main())
