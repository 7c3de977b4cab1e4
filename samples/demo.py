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


def count_operations(trace):
    """The operations of a trace file by kind, and its violation texts. "<t> repeat N" stands for
    the operation before it, N more times."""
    ops = collections.Counter()
    violations = []
    last = None
    for line in pathlib.Path(trace).read_text().splitlines():
        _, op, *rest = line.split(" ", 2)
        if op == "repeat":
            ops[last] += int(rest[0])
            continue
        ops[op] += 1
        last = op
        if op == "violation":
            violations.append(rest[0])
    return ops, violations


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantrel", required=True)
    parser.add_argument("--hex", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    # A clean board: the caller's own board settings are left out, and named.
    dropped = sorted(k for k in os.environ if k.startswith("QUELM_SIM_"))
    if dropped:
        print("[a clean board: left out " + ", ".join(dropped) + "]", flush=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
    env.update(QUELM_SIM_TRACE=str(out / "trace.txt"), QUELM_SIM_FLASH_DIR=str(out))
    command = [args.vantrel, "1", "2", "3", args.hex]
    print("$ " + " ".join(command), flush=True)
    run = subprocess.run(command, env=env, stdout=subprocess.PIPE, check=False)
    sys.stdout.buffer.write(run.stdout)
    print(f"\n\n[exit status {run.returncode}]")

    ops, violations = count_operations(out / "trace.txt")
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
