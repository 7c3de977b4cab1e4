"""Runs the built programs against their stand-ins and reads back what the stand-ins saw.

The build hands in paths and settings through the environment (see tests/CMakeLists.txt).
"""
import dataclasses
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

IMAGE_SIZE = 0x7800
BLOCK = 8
BOARD_TYPE_REGISTER = 0x8140
UNLOCK = (int(os.environ.get("UNLOCK_FIRST", "0x5A"), 0), int(os.environ.get("UNLOCK_SECOND", "0xC3"), 0))
RUN_TIMEOUT = 60  # seconds; a hung program fails its test instead of hanging the suite


sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "samples"))
from make_firmware import hex_text as hex_file, pattern as pattern_image, record  # noqa: E402,F401


@dataclasses.dataclass
class Op:
    t_us: int
    name: str
    args: tuple
    count: int = 1  # identical operations in a row, as the trace folds them
    last_us: int = 0
    raised: tuple = ()  # for the close: the requests still raised, as "0x1234=0x00F2"
    stalled: bool = False  # for a read: the simulated board held it up (QUELM_SIM_STALL_*)

    def key(self):
        return (self.name,) + self.args


class Trace(list):
    """The Ops of a trace; `unloaded` tells whether the library's clean-up at exit ran, which
    writes the trace's last line."""
    unloaded = False


def parse_trace(path):
    """Trace lines as Ops; a failed read has value None, a lost write a third argument -1."""
    ops = Trace()
    if not path.exists():
        return None
    for line in path.read_text().splitlines():
        t, name, *rest = line.split(" ", 2)
        if name == "unload":
            ops.unloaded = True
            continue
        text = rest[0] if rest else ""
        raised = ()
        stalled = False
        if name == "write":
            address, value, *result = text.split()
            args = (int(address, 16), int(value, 16)) + ((int(result[1]),) if result else ())
        elif name == "read":
            address, _, rc, *value = text.split()
            args = (int(address, 16), int(value[0], 16) if int(rc) == 0 else None)
            stalled = "stalled" in value
        elif name == "open":
            *params, _, rc = text.split()
            args = tuple(int(p) for p in params) + (int(rc),)
        elif name == "close":
            args = ()
            raised = tuple(text.split(" raised ", 1)[1].split()) if " raised " in text else ()
        elif name == "repeat":
            ops[-1].count += int(text)
            ops[-1].last_us = int(t)
            continue
        else:
            args = (text,)
        ops.append(Op(int(t), name, args, 1, int(t), raised, stalled))
    return ops


class Pair:
    """One controller's registers, stated here independently of the programs."""

    def __init__(self, shift):
        self.data = [0x1020 + shift, 0x1024 + shift, 0x1120 + shift, 0x1124 + shift]
        self.command = 0x1034 + shift
        self.status = 0x1038 + shift
        self.control = 0x1134 + shift


PAIR01 = Pair(0)
PAIR23 = Pair(0x200)


def unlock_ops(pair, status=0):
    return [("read", pair.status, status), ("write", pair.command, UNLOCK[0]),
            ("write", pair.control, UNLOCK[1])]


def program_ops(pair, image, blocks=IMAGE_SIZE // BLOCK):
    """The exchanges of one programming pass with instant acknowledgements."""
    ops = [("write", pair.control, 0xF1), ("read", pair.status, 0xF3), ("write", pair.control, 0),
           ("read", pair.status, 0), ("write", pair.command, 0), ("write", pair.control, 0)]
    for offset in range(0, blocks * BLOCK, BLOCK):
        for i, register in enumerate(pair.data):
            word = image[offset + 2 * i] | image[offset + 2 * i + 1] << 8
            ops.append(("write", register, word))
        ops += [("write", pair.command, 0xF2), ("read", pair.status, 0xF0),
                ("write", pair.command, 0), ("read", pair.status, 0)]
    return ops + [("write", pair.command, 0), ("write", pair.control, 0)]


HEADER01 = b"\n CH0..1 Firmware Upgrade "
HEADER23 = b"\n\n CH2..3 Firmware Upgrade "


def pass_output():
    return b"\n\n Erasing ... \n\n Programming ...\n\n *" + b"*" * 47


@dataclasses.dataclass
class Run:
    stdout: bytes
    returncode: int
    seconds: float
    trace: list
    flash: dict


class ProgramTest(unittest.TestCase):
    """Gives each test its own folder for fixtures, trace and flash files."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="e2e-")
        self.dir = pathlib.Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def write(self, name, text):
        """Writes a fixture file and returns its path as the program under test spells it."""
        path = self.dir / name
        path.write_bytes(text.encode("latin-1") if isinstance(text, str) else text)
        return self.host_path(path)

    def host_path(self, path):
        """A path as the program under test spells it."""
        return str(path)

    def command(self, program):
        """The command line that starts `program`."""
        return [program]

    def vantrel_env(self, env=None, **sim):
        """The environment of a Vantrel run with QUELM_SIM_<KEY>=value for each keyword argument."""
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
        full_env.update({"QUELM_SIM_TRACE": self.host_path(self.dir / "trace.txt"),
                         "QUELM_SIM_FLASH_DIR": self.host_path(self.dir)})
        full_env.update({f"QUELM_SIM_{k.upper()}": str(v) for k, v in sim.items()})
        full_env.update(env or {})
        return full_env

    def vantrel(self, *args, program=None, env=None, **sim):
        """Runs Vantrel with QUELM_SIM_<KEY>=value for each keyword argument."""
        start = time.monotonic()
        done = self.run_program(self.command(program or os.environ["VANTREL"]) + list(args),
                                self.vantrel_env(env, **sim))
        seconds = time.monotonic() - start
        return self.collect(done.stdout, done.returncode, seconds)

    def run_program(self, command, env):
        """Runs `command` to its end with its standard output captured."""
        return subprocess.run(command, env=env, stdout=subprocess.PIPE, timeout=RUN_TIMEOUT, check=False)

    def await_trace(self, text, count=1, timeout=30):
        """Waits until the trace holds `text` `count` times."""
        trace = self.dir / "trace.txt"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if trace.exists() and trace.read_text().count(text) >= count:
                return
            time.sleep(0.02)
        self.fail(f"the trace never showed {text!r} {count} times")

    def collect(self, stdout, returncode, seconds):
        """A finished run with what the simulated board left in the test's folder."""
        flash = {}
        for pair in ("01", "23"):
            path = self.dir / f"flash-{pair}.bin"
            if path.exists():
                flash[pair] = path.read_bytes()
        return Run(stdout, returncode, seconds, parse_trace(self.dir / "trace.txt"), flash)

    def assertFlash(self, run, expected):
        """Compares each controller's flash, naming the first differing offset."""
        self.assertEqual(sorted(run.flash), sorted(expected))
        for pair, image in expected.items():
            got = run.flash[pair]
            if got != image:
                at = next((i for i, (a, b) in enumerate(zip(got, image)) if a != b), min(len(got), len(image)))
                self.fail(f"flash {pair} differs first at 0x{at:04X}: "
                          f"got {got[at:at + 8].hex()}, expected {image[at:at + 8].hex()} "
                          f"({len(got)} bytes, expected {len(image)})")

    def assertNoViolations(self, run):
        self.assertEqual([op.args[0] for op in run.trace if op.name == "violation"], [])

    def assertOps(self, run, expected):
        """Compares the trace, timestamps aside, with the expected operations."""
        actual = [op.key() for op in run.trace]
        self.assertEqual(len(actual), len(expected))
        for i, (a, e) in enumerate(zip(actual, expected)):
            if a != e:
                self.fail(f"operation {i}: got {a}, expected {e}")


BLOCK_SIZE = 38


def parse_boot_trace(path):
    """The boot device stand-in's trace: calls, request blocks and the handles left at exit."""
    calls, requests, completions, violations, left_open = [], [], [], [], None
    for line in path.read_text().splitlines():
        text = line.strip()
        if text.startswith("request ") and " in " in text:
            requests.append(bytes.fromhex(text.split(" in ", 1)[1]))
        elif text.startswith("request ") and " completed " in text:
            completions.append(bytes.fromhex(text.split(" out ", 1)[1]))
        elif text.startswith("violation"):
            violations.append(text)
        elif text.startswith("exit open handles:"):
            left_open = [h for h in text.split(":", 1)[1].split() if h != "none"]
        if not line.startswith(" "):
            calls.append(text)
    return calls, requests, completions, violations, left_open
