#!/usr/bin/env python3
"""Runs the timing tests over and over beside a load of busy processes, and prints how many
passed and how long each took.

    python3 bench/under_load.py --preset default --rounds 5
    python3 bench/under_load.py --preset tsan --rounds 3 --per-core 6 --regex 'SilentFile|HungCall'

The load is `--per-core` processes (6 by default) for each core, each spinning without a pause.
The tests are the end-to-end tests that judge a bound by the clock (`--regex`, a ctest -R
pattern), run through ctest of the preset's build, `--jobs` at a time, `--rounds` times. Prints a
line per test: passes of rounds, and the shortest and longest time.
"""
import argparse
import collections
import multiprocessing
import os
import pathlib
import re
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
TIMING_TESTS = ("SilentFile|StalledLoad|HungCall|PausedDuringAStop|LinkThatStopsAnswering|PrintHeld|"
                "ComputerPauses|RunThatDoesNotAnswer|DuringProgramming|ThreadsThatCannotStart")


def spin():
    while True:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--preset", default="default")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--per-core", type=int, default=6)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--regex", default=TIMING_TESTS)
    args = parser.parse_args()

    load = [multiprocessing.Process(target=spin, daemon=True) for _ in range(args.per_core * os.cpu_count())]
    for process in load:
        process.start()
    results = collections.defaultdict(list)  # test: [(passed, seconds)]
    line = re.compile(r"Test +#\d+: (\S+) \.+\**(\s*\w+(?: \w+)*)\s+([\d.]+) sec")
    try:
        time.sleep(2)
        for _ in range(args.rounds):
            done = subprocess.run(["ctest", "--preset", args.preset, "-R", args.regex, "-j", str(args.jobs)],
                                  cwd=ROOT, stdout=subprocess.PIPE, text=True, check=False)
            for match in line.finditer(done.stdout):
                results[match.group(1)].append((match.group(2).strip() == "Passed", float(match.group(3))))
    finally:
        for process in load:
            process.kill()
    print(f"{len(load)} busy processes on {os.cpu_count()} cores, preset {args.preset}, {args.rounds} rounds")
    failed = 0
    for test, runs in sorted(results.items()):
        passes = sum(passed for passed, _ in runs)
        failed += len(runs) - passes
        times = [seconds for _, seconds in runs]
        print(f"{passes}/{len(runs)} passed, {min(times):.1f}-{max(times):.1f} s: {test}")
    print(f"{sum(len(r) for r in results.values()) - failed} of {sum(len(r) for r in results.values())} runs passed")


if __name__ == "__main__":
    main()
