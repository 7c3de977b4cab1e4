#!/usr/bin/env python3
"""Runs the test suites beside a load of busy processes, several rounds, and prints what failed
and how long each round took.

    python3 bench/under_load.py --rounds 3
    python3 bench/under_load.py --preset tsan --rounds 5 --regex 'SilentFile|HungCall' --per-test

The load is `--per-core` processes (6 by default) for each core, each spinning without a pause.
By default every preset of the test command runs its whole suite, through ctest of its build with
the preset's own jobs and timeouts, `--rounds` times; `--preset` (repeatable) and `--regex` (a
ctest -R pattern) pick a part. Each preset is built before the load starts. Prints a line a
preset and round, each failed test, and, with `--per-test`, every test's passes and its shortest
and longest time. Exits with 1 when any test failed.
"""
import argparse
import collections
import multiprocessing
import os
import pathlib
import re
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PRESETS = ("default", "sanitize", "tsan", "debug", "windows")  # as test.sh runs them
# ctest's line for a test: its name, then "Passed" or, after stars, whatever ended it
# ("Failed", "Timeout", "Exception: SegFault", "Subprocess aborted", ...), then its time.
LINE = re.compile(r"Test +#\d+: (\S+) \.+\s*\**\s*(\S.*?)\s+([\d.]+) sec")


def spin():
    while True:
        pass


def run_round(preset, regex):
    """One ctest run of `preset`: {test: (passed, seconds)} and the seconds it took."""
    command = ["ctest", "--preset", preset] + (["-R", regex] if regex else [])
    started = time.monotonic()
    done = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          check=False)
    seconds = time.monotonic() - started
    results = {m.group(1): (m.group(2) == "Passed", float(m.group(3))) for m in LINE.finditer(done.stdout)}
    total = re.search(r"tests failed out of (\d+)", done.stdout)
    if total is None or int(total.group(1)) != len(results):
        # A test whose line was not read counts as failed, under ctest's own summary's name.
        results["(ctest's summary: " + (total.group(0) if total else "none") + ")"] = (False, seconds)
        print(done.stdout[-2000:])
    return results, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--preset", action="append", help="a test preset; repeatable (default: all five)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--per-core", type=int, default=6)
    parser.add_argument("--regex", default="", help="a ctest -R pattern (default: the whole suite)")
    parser.add_argument("--per-test", action="store_true", help="a line for every test")
    args = parser.parse_args()
    presets = args.preset or list(PRESETS)

    for preset in presets:
        subprocess.run(["cmake", "--build", "--preset", preset], cwd=ROOT, stdout=subprocess.DEVNULL, check=True)

    load = [multiprocessing.Process(target=spin, daemon=True) for _ in range(args.per_core * os.cpu_count())]
    for process in load:
        process.start()
    runs = collections.defaultdict(list)  # (preset, test): [(passed, seconds)]
    failures = []
    loads = []
    started = time.monotonic()
    try:
        time.sleep(2)
        for round_number in range(1, args.rounds + 1):
            for preset in presets:
                results, seconds = run_round(preset, args.regex)
                loads.append(os.getloadavg()[0])
                failed = sorted(test for test, (passed, _) in results.items() if not passed)
                for test, outcome in results.items():
                    runs[(preset, test)].append(outcome)
                failures += [(preset, round_number, test) for test in failed]
                print(f"round {round_number} {preset}: {len(results) - len(failed)} of {len(results)} passed "
                      f"in {seconds:.0f} s (load {loads[-1]:.0f})", flush=True)
                for test in failed:
                    print(f"  failed: {test}", flush=True)
    finally:
        for process in load:
            process.kill()
    total = sum(len(outcomes) for outcomes in runs.values())
    print(f"{len(load)} busy processes on {os.cpu_count()} cores, presets {' '.join(presets)}, {args.rounds} rounds "
          f"in {(time.monotonic() - started) / 60:.0f} min, load average {min(loads):.0f}-{max(loads):.0f}")
    if args.per_test:
        for (preset, test), outcomes in sorted(runs.items()):
            times = [seconds for _, seconds in outcomes]
            passes = sum(passed for passed, _ in outcomes)
            print(f"{passes}/{len(outcomes)} passed, {min(times):.1f}-{max(times):.1f} s: {preset} {test}")
    print(f"{total - len(failures)} of {total} test runs passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
