"""Runs the built programs against their stand-ins and reads back what the stand-ins saw.

The build hands in paths and settings through the environment (see tests/CMakeLists.txt).
"""
import dataclasses
import errno
import faulthandler
import fcntl
import shutil
import signal
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time
import unittest

IMAGE_SIZE = 0x7800
BLOCK = 8
BOARD_TYPE_REGISTER = 0x8140
UNLOCK = (int(os.environ.get("UNLOCK_FIRST", "0x5A"), 0), int(os.environ.get("UNLOCK_SECOND", "0xC3"), 0))
RUN_TIMEOUT = 60  # seconds; a hung program fails its test instead of hanging the suite
# The harness's own bounds, shorter than ctest's (cmake/E2eTests.cmake passes E2E_TEST_BOUND):
# past RUN_BOUND a program that a test started is killed, and the test fails with what it printed;
# past TEST_BOUND the whole test ends, with every thread's traceback, so that it says where it hung.
TEST_BOUND = float(os.environ.get("E2E_TEST_BOUND", "110"))
RUN_BOUND = TEST_BOUND - 10


sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "samples"))
from make_firmware import hex_text, pattern, record  # noqa: E402,F401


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


def labelled(*labels):
    """Gives a test method ctest labels of its own, besides its module's (list_tests.py prints
    them): "no-tsan" leaves it out of the ThreadSanitizer preset, for the reason docs/testing.md
    gives."""
    def mark(method):
        method.ctest_labels = labels
        return method
    return mark


class BoundedPopen(subprocess.Popen):
    """subprocess.Popen, which subprocess.run also uses, for every process the end-to-end tests
    start: while a ProgramTest runs, a process still running RUN_BOUND after its start is killed,
    and the test fails once it has seen what the process printed."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._test = ProgramTest.current
        self._watch = None
        if self._test is not None:
            self._test.processes.append(self)
            self._watch = threading.Timer(RUN_BOUND, self._overrun)
            self._watch.daemon = True
            self._watch.start()

    def _overrun(self):
        if self.poll() is None:
            self._test.overruns.append(self.args)
            self.kill_tree()

    def kill_tree(self):
        """Kills the process and every process it started, which may hold its output open."""
        def descendants(pid):
            found = []
            for children in pathlib.Path(f"/proc/{pid}/task").glob("*/children"):
                try:
                    for child in children.read_text().split():
                        found += [int(child)] + descendants(int(child))
                except OSError:
                    pass
            return found
        for pid in descendants(self.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.kill()

    def wait(self, timeout=None):
        code = super().wait(timeout)
        if self._watch is not None:
            self._watch.cancel()
        return code


subprocess.Popen = BoundedPopen


class ProgramTest(unittest.TestCase):
    """Gives each test its own folder for fixtures, trace and flash files, the harness's bounds,
    and, with SANITIZER_REPORTS set, a folder for the sanitizer reports of the programs it runs,
    which fail the test."""

    current = None  # the test under way, for BoundedPopen

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="e2e-")
        self.dir = pathlib.Path(self._dir.name)
        self.processes, self.overruns = [], []
        ProgramTest.current = self
        self._test_watch = threading.Timer(TEST_BOUND, self._test_overrun)
        self._test_watch.daemon = True
        self._test_watch.start()
        self.reports = None
        if os.environ.get("SANITIZER_REPORTS"):
            self.reports = pathlib.Path(os.environ["SANITIZER_REPORTS"]) / self.id()
            shutil.rmtree(self.reports, ignore_errors=True)
            self.reports.mkdir(parents=True)
            self._sanitizer_options = os.environ.get("TSAN_OPTIONS")
            os.environ["TSAN_OPTIONS"] = f"{self._sanitizer_options or ''}:log_path={self.reports / 'report'}"

    def _test_overrun(self):
        """The test has outlasted its bound: where each thread is, then the end, before ctest's."""
        sys.stderr.write(f"\n{self.id()} still running after {TEST_BOUND:.0f} s; its threads:\n")
        faulthandler.dump_traceback(all_threads=True)
        for process in self.processes:
            if process.poll() is None:
                sys.stderr.write(f"killing {process.args}\n")
                process.kill_tree()
        sys.stderr.flush()
        os._exit(3)

    def tearDown(self):
        self._test_watch.cancel()
        ProgramTest.current = None
        for process in self.processes:
            if process.poll() is None:  # a test that failed before its process ended
                process.kill_tree()
                process.wait()
        self._dir.cleanup()
        if self.reports is not None:
            if self._sanitizer_options is None:
                del os.environ["TSAN_OPTIONS"]
            else:
                os.environ["TSAN_OPTIONS"] = self._sanitizer_options
            reports = sorted(self.reports.iterdir())
            if reports:
                self.fail("sanitizer reports:\n" + "\n".join(f"{r.name}:\n{r.read_text(errors='replace')[:6000]}"
                                                            for r in reports))
        if self.overruns:
            self.fail(f"killed after {RUN_BOUND:.0f} s, still running: {self.overruns}")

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


# Vantrel: texts and points of a run that the tests of both builds share.
PROGRAMMED = b"\n\n Erasing ... \n\n Programming ...\n\n *"
# Writes of one pass before block k's first data word: erase request and withdrawal, two clears.
FIRST_BLOCK_WRITE = 5


def block_write(block, i):
    """The 1-based number, in a pass of channel pair 0-1, of write i (0-3 data, 4 request,
    5 withdrawal) of `block`."""
    return FIRST_BLOCK_WRITE + 6 * block + i


# The two clears after the last block end a pass: with the controllers unlocked, channel pair
# 2-3's Nth write is the run's PASS_WRITES + N.
PASS_WRITES = block_write(IMAGE_SIZE // BLOCK, 0) + 1


def stopped(pair, offset):
    return b"\n\n !!! Interrupted: CH%s stopped before the block at 0x%04X." % (pair, offset)


NOTHING_ERASED = b"\n\n !!! Interrupted: nothing erased."
OPEN = ("open", 1, 2, 3, 0, 0)


def unanswered(pair, raised):
    """The last word of a stop whose link call of `pair` has not returned 15 s after it."""
    return b"\n\n !!! Interrupted: the link to CH%s does not answer%s." % (pair, RAISED if raised else b"")


def link_error(pair, raised):
    """The last word of a link call of `pair` that has not returned 30 s after it began, with no
    stop."""
    return b"\n\n !!! CH%s Link error: the link does not answer%s." % (pair, RAISED if raised else b"")


RAISED = b", a request may be left raised"
# What every last word says, in one wording or another, while a request may be raised.
MAY_BE_RAISED = b"may be left raised"


def requests_that_may_be_raised(trace):
    """The requests that the board may hold at the end of `trace`, by the board's own registers:
    each erase request (0xF1 to control) and block request (0xF2 to command) that no later
    answered write replaced, and the write that never returned, if it is a request, since it may
    have landed. As "0x1034=0x00F2", the close's own form."""
    requests = {(pair.command, 0xF2) for pair in (PAIR01, PAIR23)} | {(pair.control, 0xF1) for pair in (PAIR01, PAIR23)}
    registers = {}
    hung = None
    for op in trace:
        if op.name == "write" and len(op.args) == 2:
            registers[op.args[0]] = op.args[1]
        elif op.name == "hang" and op.args[0].startswith("write "):
            hung = tuple(int(field, 16) for field in op.args[0].split()[1:])
    raised = {(register, value) for register, value in registers.items() if (register, value) in requests}
    if hung in requests:
        raised.add(hung)
    return sorted(f"0x{register:04X}=0x{value:04X}" for register, value in raised)


LINK_DOES_NOT_ANSWER = b"\n\n !!! Interrupted: the link does not answer."
FILE_DOES_NOT_ANSWER = b"\n\n !!! Firmware file does not answer: nothing erased."


def window_closed(pair=None):
    """The last word of a run whose console window closed before it could end."""
    if pair is None:
        return b"\n\n !!! Interrupted: the window closed before the run could end."
    return b"\n\n !!! Interrupted: the window closed before the run could end, a request to CH%s may be left raised." % pair
# What the simulated board sees of a run stopped during the load of a board whose controllers
# are unlocked: the open, the board type, both unlock reads, the close.
UNTIL_THE_LOAD = [OPEN, ("read", BOARD_TYPE_REGISTER, 10), ("read", PAIR01.status, 0xF0),
                  ("read", PAIR23.status, 0xF0)]


def fill_pipe(write_end):
    """Fills the pipe of `write_end` to the brim; returns the bytes it took."""
    os.set_blocking(write_end, False)
    filler = 0
    try:
        while True:
            filler += os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return filler


def full_pipe():
    """A pipe already full, as standard output that nobody reads: (read end, write end, the
    bytes already in it)."""
    read_end, write_end = os.pipe()
    return read_end, write_end, fill_pipe(write_end)


def pipe_with_room(room):
    """A pipe of one page that nobody reads, with exactly `room` bytes left: the program's writes
    go through until they have filled it, and the first that does not fit blocks whole (a write of
    one page or less to a pipe is never split). (read end, write end, the bytes already in it)."""
    if room == 0:
        return full_pipe()
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    os.write(write_end, b"x" * (4096 - room))
    return read_end, write_end, 4096 - room


def in_system_call(pid, prefix, thread=None):
    """True while the main thread of process `pid`, or its thread `thread`, is in the system call
    that /proc shows as `prefix` (Linux on x86-64: its number, then its first argument)."""
    path = f"/proc/{pid}/syscall" if thread is None else f"/proc/{pid}/task/{thread}/syscall"
    try:
        return pathlib.Path(path).read_text().startswith(prefix)
    except OSError:
        return False


def await_any_thread_in(test, pid, prefix, timeout):
    """Waits until some thread of process `pid` is in the system call that /proc shows as
    `prefix`, as in_system_call."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(in_system_call(pid, prefix, task.name) for task in pathlib.Path(f"/proc/{pid}/task").glob("*")):
            return
        time.sleep(0.05)
    test.fail(f"no thread of the program came to system call {prefix.strip()} within {timeout} s")


def await_writing_output(test, pid, descriptor=1, timeout=30):
    """Waits until the main thread of process `pid` is in a write to `descriptor` (any, for None),
    as a write to a full pipe blocks there: system call 1."""
    deadline = time.monotonic() + timeout
    prefix = "1 " if descriptor is None else f"1 {descriptor:#x} "
    while time.monotonic() < deadline:
        if in_system_call(pid, prefix):
            return
        time.sleep(0.02)
    test.fail("the program never blocked writing its output")


def read_late(test, process, read_end, sent, at):
    """Reads the pipe only `at` seconds after `sent`, once the process has shown that it waits
    for that: it must still be running then. Returns what was in the pipe, and the seconds from
    the read to the end of the process."""
    time.sleep(max(0.0, at - (time.monotonic() - sent)))
    test.assertIsNone(process.poll(), "the process ended before its last message was read")
    read_at = time.monotonic()
    with os.fdopen(read_end, "rb") as reader:
        output = reader.read()
    process.wait(timeout=30)
    return output, time.monotonic() - read_at


# How long a test waits for the program it started to open its firmware file: the program's
# start, Wine's included on a loaded machine, takes seconds at most.
PROGRAM_OPENS_WITHIN = 45


def fifo_writer(test, fifo, process, timeout=PROGRAM_OPENS_WITHIN):
    """The FIFO `fifo` opened for writing, unbuffered, once the program `process` has opened it
    for reading. The open blocks until then, as it must: under Wine the program's own open does not
    wait for a writer, and a read with none gives the end of the file. It is made on a thread of
    its own, so that the test fails, saying what did not happen, if the program ends first or has
    not opened the file within `timeout` seconds; the test then opens the FIFO for reading itself,
    which lets that thread's open return."""
    opened = {}

    def open_for_writing():
        try:
            opened["writer"] = open(fifo, "wb", buffering=0)
        except OSError as error:
            opened["error"] = error

    thread = threading.Thread(target=open_for_writing, daemon=True)
    thread.start()
    deadline = time.monotonic() + timeout
    failure = None
    while failure is None:
        thread.join(0.05)
        if not thread.is_alive():
            break
        if process.poll() is not None:
            failure = f"the program ended, status {process.returncode}, before it opened {fifo.name}"
        elif time.monotonic() >= deadline:
            failure = f"the program had not opened {fifo.name} {timeout} s after it was started: it may never have started"
    if failure is not None:
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        thread.join(5)
        if "writer" in opened:
            opened["writer"].close()
        test.fail(failure)
    if "error" in opened:
        raise opened["error"]
    return opened["writer"]


def assert_pause_is_no_timeout(test, run, sim, bound):
    """The read after the held one follows it at once, by the trace's clock: the poll neither
    counted the pause nor waited out another bound. A poll that never gets its answer times out
    one bound of running time later. Judged from the held read on, so that how fast the program
    ran before it (a sanitizer's build, a loaded machine) does not matter."""
    stall = sim["stall_ms"] / 1000
    reads = [op for op in run.trace if op.name == "read"]
    held = next(op for op in reads if op.stalled)
    after = reads[reads.index(held) + 1]
    test.assertLess((after.t_us - held.t_us) / 1e6, stall + bound / 2)
    if not run.stdout.endswith(b"Ok"):
        test.assertLess((run.trace[-1].t_us - held.t_us) / 1e6, stall + bound * 2)


def one_test_per_case(cls, run=lambda self, case: self.check(*case)):
    """Gives `cls` a test method for each entry of its CASES, named after the entry, so that ctest
    runs the cases, most of which wait out a bound, side by side. `run(self, case)` runs one. A
    case named in the class's CASE_LABELS gets those labels (see `labelled`)."""
    for name, case in cls.CASES.items():
        method = labelled(*getattr(cls, "CASE_LABELS", {}).get(name, ()))(lambda self, case=case: run(self, case))
        setattr(cls, "test_" + name.replace(" ", "_").replace("-", "_"), method)
    return cls


class NativeVantrel:
    """How the cases that both builds run start Vantrel and interrupt it, natively. The Wine
    tests give the same hooks for Vantrel.exe."""

    def program(self):
        return os.environ["VANTREL"]

    def extra_env(self):
        return None

    def text(self, output):
        return output

    def interrupt(self, process, command):
        process.send_signal(signal.SIGINT)

    def program_pid(self, process, command):
        return process.pid

    def await_load_waits(self, process, command):
        """Waits until the load waits for the firmware file's next byte, in its poll (system call
        7), so that the stop comes there: ThreadSanitizer's runtime takes a signal at once only in
        a call it knows to block. Seen twice, 50 ms apart: a poll seen once may be the one that the
        bytes just written end."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if in_system_call(process.pid, "7 "):
                time.sleep(0.05)
                if in_system_call(process.pid, "7 "):
                    return
            time.sleep(0.005)
        self.fail("the load never waited for the file")

    def output_descriptor(self):
        """The descriptor of the program's standard output, as its writes show it; None where the
        platform writes through one of its own."""
        return 1


def assert_marks_arrive_early(test, command, env, text=lambda output: output):
    """Runs `command` with block 100 of channel pair 0-1 never acknowledged, which holds the run
    for its 1 s bound after the marks, and reads its output through a pipe: the marks must come
    well before the end. `text` gives the output as the platform's runtime writes it."""
    env = dict(env, QUELM_SIM_STATUS_01="0xF0", QUELM_SIM_STATUS_23="0xF0", QUELM_SIM_NO_BLOCK_ACK_01="100")
    expected = text(HEADER01 + PROGRAMMED + b"*")
    start = time.monotonic()
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE) as process:
        got = b""
        while len(got) < len(expected):
            chunk = process.stdout.read1(4096)
            if not chunk:
                break
            got += chunk
        marks_at = time.monotonic() - start
        rest = process.stdout.read()
        process.wait(timeout=60)
        ended_at = time.monotonic() - start
    test.assertEqual(got[:len(expected)], expected)
    test.assertTrue(rest.endswith(b"Timeout: no acknowledgement for the block at 0x0320."), rest)
    test.assertLess(marks_at, ended_at - 0.7)



# Skeldor: its texts.
USAGE = (b"Usage : Skeldor [[[--standard] || [-std]] || [[--help] || [-h]]\n"
         b"        Options:\n"
         b"          --standard or -std : reboot from standard firmware image\n"
         b"          --help or -h       : usage help\n"
         b"          if no argument is passed, board is booted from backup firmware image\n")
BACKUP = b"Sending command to reboot from backup firmware image ...\n"
STANDARD = b"Sending command to reboot from standard firmware image ...\n"
SENT = b"Command sent ....\n"
NO_DEVICE = b"Cannot connect to device ...\n"


def failed(error):
    return b"Command failed, error %d ....\n" % error

CLASS = "{A4225514-9CEC-49CD-BB1E-E777EFA1CA6B}"


