#!/usr/bin/env python3
"""Prints every figure of docs/testing.md's "Figures" table, measured here and now, with the
machine it was measured on, as Markdown to paste into the page.

    python3 bench/figures.py build/default

Needs the `default` build (vantrel_bench, hex-to-image, Vantrel and the simulated board),
objcopy (binutils), srec_cat (srecord) and /usr/bin/time (time). Takes about a minute.
"""
import datetime
import json
import os
import pathlib
import platform
import subprocess
import sys
import tempfile

from compare_loaders import comparison

ROOT = pathlib.Path(__file__).resolve().parent.parent


def machine():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 platform.machine())
    system = next((line.split("=", 1)[1].strip().strip('"') for line in open("/etc/os-release")
                   if line.startswith("PRETTY_NAME=")), platform.system())
    return f"{model}, {os.cpu_count()} cores, {system}, {datetime.date.today().isoformat()}"


def benchmarks(build):
    """Median real time of each benchmark, in its unit, and its counters."""
    done = subprocess.run([str(build / "bench" / "vantrel_bench"), "--benchmark_format=json",
                           "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                          check=True, capture_output=True, text=True)
    return {b["run_name"]: b for b in json.loads(done.stdout)["benchmarks"] if b["aggregate_name"] == "median"}


def whole_run(build, trace):
    """The peak resident memory, in MiB, of one sample run against the simulated board, with the
    board's trace or without it."""
    with tempfile.TemporaryDirectory() as folder:
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
        env.update(QUELM_SIM_FLASH_DIR=folder)
        if trace:
            env.update(QUELM_SIM_TRACE=f"{folder}/trace.txt")
        # /usr/bin/time measures the program alone: a child of this Python process would count
        # the interpreter's pages, which it holds between the fork and the exec.
        done = subprocess.run(["/usr/bin/time", "-f", "%M", str(build / "upgrader" / "Vantrel"), "1", "2", "3",
                               str(ROOT / "samples" / "firmware.hex")], env=env, capture_output=True, check=True)
        if not done.stdout.endswith(b"Ok"):
            sys.exit(f"the sample run did not end with Ok: {done.stdout[-80:]!r}")
    return int(done.stderr.split()[-1]) / 1024


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/default").resolve()
    marks = benchmarks(build)
    peak = whole_run(build, trace=False)
    traced_peak = whole_run(build, trace=True)
    rows = comparison(build / "bench" / "hex-to-image")
    print(f"Measured by `python3 bench/figures.py {sys.argv[1] if len(sys.argv) > 1 else 'build/default'}` on: "
          f"{machine()}; medians of 5 repetitions.\n")
    print("| Measurement | Figure |\n|---|---|")
    for size, lines in ((16, 1921), (32, 961)):
        b = marks[f"LoadFullImage/{size}"]
        print(f"| loading a HEX file that fills the image in {size}-byte records ({lines:,} lines), in process "
              f"| {b['real_time']:.0f} µs, {b['ns_per_line'] * 1e9:.0f} ns per line |")
    b = marks["ProgrammingPass"]
    print(f"| one programming pass over an instant in-process link | {b['real_time']:.0f} µs, "
          f"{b['ns_per_block'] * 1e9:.0f} ns per block; {b['writes_per_block']:.0f} writes and "
          f"{b['reads_per_block']:.0f} reads per block |")
    b = marks["WholeRun/iterations:10/manual_time"]
    print(f"| a whole type-10 run of the sample firmware against the simulated board, as a process | "
          f"{b['real_time']:.1f} ms of its own work, process start included, beside the 1,100 ms of the two "
          f"unlock pauses |")
    print(f"| peak resident memory of the sample run, as a process: the program with the simulated board, "
          f"no trace | {peak:.1f} MiB |")
    print(f"| the same with the simulated board's trace (`QUELM_SIM_TRACE`), as a rehearsal runs | "
          f"{traced_peak:.1f} MiB |")
    print("\nWhole processes turning the same file into the image, their runs taken in turn (median wall time):\n")
    print("| Record | Lines | File | hex-to-image | objcopy | srec_cat | objcopy / ours | srec_cat / ours |")
    print("|---|---|---|---|---|---|---|---|")
    for size, lines, file_bytes, s in rows:
        print(f"| {size} | {lines:,} | {file_bytes / 1000:,.0f} KB | {s['ours'] * 1000:.2f} ms | "
              f"{s['objcopy'] * 1000:.2f} ms | {s['srec_cat'] * 1000:.2f} ms | {s['objcopy'] / s['ours']:.1f}x | "
              f"{s['srec_cat'] / s['ours']:.1f}x |")


if __name__ == "__main__":
    main()
