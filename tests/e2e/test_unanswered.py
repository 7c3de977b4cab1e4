"""Calls that never return, with nobody at the console, natively: a firmware file that goes
silent, threads of the run's own that cannot start, a link call that hangs. Each run ends by
itself within its bound, with a last word and nothing more sent to the board."""
import os
import subprocess
import unittest

from support import hex_text, HungCallCases, one_test_per_case, pattern, ProgramTest, SilentFileCases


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
