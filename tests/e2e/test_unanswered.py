"""Calls that never return, with nobody at the console, natively: a firmware file that goes
silent, threads of the run's own that cannot start, a link call that hangs. Each run ends by
itself within its bound, with a last word and nothing more sent to the board."""
import os
import subprocess
import time
import unittest

from support import (block_write, fifo_writer, FILE_DOES_NOT_ANSWER, HEADER01, HEADER23, hex_text, IMAGE_SIZE,
                     link_error, MAY_BE_RAISED, NativeVantrel, one_test_per_case, PAIR01, PAIR23, pass_output,
                     PASS_WRITES, pattern, PROGRAMMED, ProgramTest, requests_that_may_be_raised, UNLOCK,
                     UNTIL_THE_LOAD)


class HungCallCases(NativeVantrel):
    """A link call that never returns, with nobody at the console: the run ends by itself 30 s
    of running time after the call began, with a last word that names a request as maybe raised
    exactly when the board's registers say one may be, no word of an interrupt, and nothing
    more sent to the link. A mixin of the native and the Wine test classes, each of which picks
    its cases (one_test_per_case)."""

    # Writes of a board whose controllers are unlocked: 1 and 2 the erase request and its
    # withdrawal, 3 and 4 the clears before the first block, then six a block (block_write), and
    # two after the last; channel pair 2-3's pass follows.
    FINISH01 = PASS_WRITES - 1
    ERASE_ASKED = HEADER01 + b"\n\n Erasing ... "
    ERASED = ERASE_ASKED + b"\n\n Programming ...\n\n"
    # settings, output, the trace's last line: the call that hung
    ALL_CASES = {
        "an unlock write": ({"status_01": 0, "hang_at_write": 2}, link_error(b"0..1", False),
                            ("hang", f"write 0x{PAIR01.control:04X} 0x{UNLOCK[1]:04X}")),
        "the erase request": ({"hang_at_write": 1}, HEADER01 + link_error(b"0..1", True),
                              ("hang", f"write 0x{PAIR01.control:04X} 0x00F1")),
        "the erase withdrawal": ({"hang_at_write": 2}, ERASE_ASKED + link_error(b"0..1", True),
                                 ("hang", f"write 0x{PAIR01.control:04X} 0x0000")),
        "a clear before the first block": ({"hang_at_write": 3}, ERASED + link_error(b"0..1", False),
                                           ("hang", f"write 0x{PAIR01.command:04X} 0x0000")),
        "a data write": ({"hang_at_write": block_write(100, 1)}, HEADER01 + PROGRAMMED + b"*"
                         + link_error(b"0..1", False), ("hang", f"write 0x{PAIR01.data[1]:04X} 0xCDCD")),
        "a block request": ({"hang_at_write": block_write(100, 4)}, HEADER01 + PROGRAMMED + b"*"
                            + link_error(b"0..1", True), ("hang", f"write 0x{PAIR01.command:04X} 0x00F2")),
        "a block withdrawal": ({"hang_at_write": block_write(100, 5)}, HEADER01 + PROGRAMMED + b"*"
                               + link_error(b"0..1", True), ("hang", f"write 0x{PAIR01.command:04X} 0x0000")),
        "a clear after the last block": ({"hang_at_write": FINISH01}, HEADER01 + pass_output()
                                         + link_error(b"0..1", False),
                                         ("hang", f"write 0x{PAIR01.command:04X} 0x0000")),
        "a data write of the second pair": ({"hang_at_write": PASS_WRITES + block_write(100, 1)},
                                            HEADER01 + pass_output() + HEADER23 + PROGRAMMED + b"*"
                                            + link_error(b"2..3", False),
                                            ("hang", f"write 0x{PAIR23.data[1]:04X} 0xCDCD")),
        "the open": ({"hang_at_open": 1}, b"\n !!! Communication Error: the link does not answer.", ("hang", "open")),
        # The firmware is in, but a link that does not close is no success.
        "the close after both passes": ({"hang_at_close": 1},
                                        HEADER01 + pass_output() + HEADER23 + pass_output()
                                        + b"\n\n !!! Link error: the link does not answer.", ("hang", "close")),
    }
    IMAGE = bytes([0xCD]) * IMAGE_SIZE

    def check(self, sim, output, last):
        env = self.vantrel_env(self.extra_env(), **dict({"status_01": 0xF0, "status_23": 0xF0}, **sim))
        command = self.command(self.program()) + ["1", "2", "3", self.write("fw.hex", hex_text(self.IMAGE))]
        started = time.monotonic()
        done = subprocess.run(command, env=env, stdout=subprocess.PIPE, timeout=90, check=False)
        run = self.collect(done.stdout, done.returncode, time.monotonic() - started)
        self.assertEqual((run.stdout, run.returncode), (self.text(output), 0))
        self.assertEqual(run.trace[-1].key(), last)
        # The word follows the board: a request may be left raised exactly when one may be.
        self.assertEqual(MAY_BE_RAISED in run.stdout, bool(requests_that_may_be_raised(run.trace)))
        self.assertFalse(run.trace.unloaded)
        hung_at = run.trace[-1].t_us / 1e6
        # 30 s after the call began, by the trace's clock, which starts at the library's load.
        self.assertGreaterEqual(run.seconds, hung_at + 29.9)
        self.assertLess(run.seconds, hung_at + 36)
        print(f"\nthe call hung {hung_at:.2f} s after the load; the run ended at {run.seconds:.2f} s", end="")


class SilentFileCases(NativeVantrel):
    """A firmware file that delivers part of itself and then goes silent, with nobody at the
    console: the run ends by itself kLoadBound (30 s) after the last byte came, as a stop during
    the load would end it, with the file's message instead of the interrupt's. A mixin of the
    native and the Wine test classes."""

    TEXT = hex_text(pattern(45)).encode()

    def test_a_file_that_goes_silent_ends_the_run_30_s_after_its_last_byte(self):
        # A first part, then 10 s of silence, then a second part: the bound counts from the last
        # byte, not from the start of the load.
        fifo = self.dir / "fw.hex"
        os.mkfifo(fifo)
        env = self.vantrel_env(self.extra_env(), status_01="0xF0", status_23="0xF0")
        command = self.command(self.program()) + ["1", "2", "3", self.host_path(fifo)]
        third = len(self.TEXT) // 3
        started = time.monotonic()
        with subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              start_new_session=True) as process:
            with fifo_writer(self, fifo, process) as writer:
                writer.write(self.TEXT[:third])
                time.sleep(10)
                writer.write(self.TEXT[third:2 * third])
                last = time.monotonic()
                stdout, _ = process.communicate(timeout=60)
                ended = time.monotonic() - last
        run = self.collect(stdout, process.returncode, ended)
        self.assertEqual((run.stdout, run.returncode), (self.text(FILE_DOES_NOT_ANSWER), 0))
        self.assertEqual([op.key() for op in run.trace], UNTIL_THE_LOAD + [("close",)])
        self.assertNoViolations(run)
        # Never before the bound, by the test's clock. Its end is judged at the close's start, by
        # the trace's clock, which begins at the library's load, after the test's `started`: the
        # close and the process's end after it are the board's and the system's time (a disk
        # that holds up the trace), not the bound's.
        self.assertGreaterEqual(ended, 29.9)
        close_after_last_byte = run.trace[-1].t_us / 1e6 - (last - started)
        self.assertLess(close_after_last_byte, 36)
        print(f"\nfrom the last byte to the close: {close_after_last_byte:.2f} s by the trace's clock, "
              f"to the end of the run {ended:.2f} s", end="")


@one_test_per_case
class HungCall(HungCallCases, ProgramTest):
    """A link call that never returns, natively: every kind of write of a pass, the unlock, the
    open and the close."""

    CASES = HungCallCases.ALL_CASES


class SilentFile(SilentFileCases, ProgramTest):
    """The silent-file cases, natively, in a session of its own with no terminal."""


CANNOT_START = b"\n !!! Cannot start the run: a thread of its own did not start (Resource temporarily unavailable)."


class ThreadsThatCannotStart(ProgramTest):
    """A process at the system's thread limit: the run would have no bound, so it ends before the
    open, and nothing reaches the board."""

    def test_neither_the_stop_thread_nor_the_watch(self):
        # The first thread Vantrel starts is the stop thread, the second the watch. Either may
        # fail alone: a run whose watch started but whose stop thread did not would have nobody
        # to close a lent link.
        for setting in ({"NO_THREADS_FROM": "1"}, {"NO_THREADS_FROM": "2"}, {"NO_THREADS_ONLY": "1"},
                        {"NO_THREADS_ONLY": "2"}):
            with self.subTest(**setting):
                # ASan checks that its runtime comes first; the preload comes before it.
                env = {"LD_PRELOAD": os.environ["NO_THREADS"], **setting,
                       "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
                run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(pattern(46))), env=env)
                self.assertEqual((run.stdout, run.returncode), (CANNOT_START, 0))
                self.assertFalse(run.trace, "nothing may reach the board")

    def test_nor_the_simulated_boards_own(self):
        # Vantrel's two threads start; the third, the board's, which writes its trace through,
        # does not. The board says so and ends the process as for a bad setting, at its open.
        env = {"LD_PRELOAD": os.environ["NO_THREADS"], "NO_THREADS_FROM": "3",
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        done = subprocess.run([os.environ["VANTREL"], "1", "2", "3", self.write("fw.hex", hex_text(pattern(46)))],
                              env=self.vantrel_env(env), capture_output=True, timeout=60, check=False)
        self.assertEqual((done.stdout, done.returncode), (b"", 2))
        self.assertEqual(done.stderr, b"quelmsim: cannot start the thread that writes the trace: "
                         b"Resource temporarily unavailable\n")
        self.assertEqual((self.dir / "trace.txt").read_text(), "")


if __name__ == "__main__":
    unittest.main()
