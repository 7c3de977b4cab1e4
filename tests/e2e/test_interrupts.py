"""Interrupts and output as it happens, natively.

The simulated board raises the signal itself during a chosen link write
(QUELM_SIM_INTERRUPT_AT_WRITES), so that the interrupt lands at an exact point of the protocol.
"""
import os
import subprocess
import time
import unittest

from support import HEADER01, HEADER23, PAIR01, PAIR23, ProgramTest, hex_file, pass_output, pattern_image

PROGRAMMED = b"\n\n Erasing ... \n\n Programming ...\n\n *"
# Writes of one pass before block k's first data word: erase request and withdrawal, two clears.
FIRST_BLOCK_WRITE = 5


def block_write(block, i):
    """The 1-based number, in a pass of channel pair 0-1, of write i (0-3 data, 4 request,
    5 withdrawal) of `block`."""
    return FIRST_BLOCK_WRITE + 6 * block + i


def stopped(pair, offset):
    return b"\n\n !!! Interrupted: CH%s stopped before the block at 0x%04X." % (pair, offset)


class InterruptTest(ProgramTest):
    def interrupted_run(self, status=0xF0, **sim):
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_file(pattern_image(41))),
                           status_01=status, status_23=status, **sim)
        self.assertEqual(run.returncode, 0)
        self.assertNoViolations(run)
        close = run.trace[-1]
        self.assertEqual(close.key(), ("close",))
        self.assertEqual(close.raised, ())
        signal = next(i for i, op in enumerate(run.trace) if op.name == "interrupt")
        return run, signal

    def assertStopsAfterOneExchange(self, run, signal, pair):
        """After the signal: at most one more block request, then both withdrawals and the close."""
        after = [op.key() for op in run.trace[signal + 1:]]
        self.assertLessEqual(after.count(("write", pair.command, 0xF2)), 1)
        self.assertEqual(after[-3:], [("write", pair.command, 0), ("write", pair.control, 0), ("close",)])


class DuringProgramming(InterruptTest):
    CASES = {
        # settings, output
        "during a data write": ({"interrupt_at_writes": block_write(100, 1)},
                                HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328)),
        "during a block request": ({"interrupt_at_writes": block_write(100, 4)},
                                   HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328)),
        "twice": ({"interrupt_at_writes": f"{block_write(100, 1)},{block_write(100, 5)}"},
                  HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328)),
        "by SIGTERM": ({"interrupt_at_writes": block_write(100, 1), "interrupt_signal": 15},
                       HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328)),
        "during the erase wait": ({"interrupt_at_writes": 1, "ack_after_reads": 5000},
                                  HEADER01 + PROGRAMMED[:-2] + stopped(b"0..1", 0)),
    }

    def test_each_point(self):
        for name, (sim, output) in self.CASES.items():
            with self.subTest(name):
                run, signal = self.interrupted_run(**sim)
                self.assertEqual(run.stdout, output)
                self.assertStopsAfterOneExchange(run, signal, PAIR01)
                print(f"\n{name}: {run.trace[-1].t_us - run.trace[signal].t_us} us from the signal to the close",
                      end="")

    def test_a_lost_withdrawal_after_the_interrupt_is_reported(self):
        # Channel pair 0-1's command writes: 1 before the first block, then 2 per block; the
        # withdrawal after the interrupt is the next one after block 100's.
        run, signal = self.interrupted_run(interrupt_at_writes=block_write(100, 1), lose_write=2 + 2 * 101,
                                           lose_write_register=PAIR01.command)
        self.assertEqual(run.stdout, HEADER01 + PROGRAMMED + b"*" + b"\n\n !!! CH0..1 Link error: write to command "
                         b"failed for the withdrawal after the interrupt.")
        self.assertEqual([op.key() for op in run.trace[-2:]], [("write", PAIR01.command, 0, -1), ("close",)])

    def test_between_controllers_nothing_reaches_the_second(self):
        last_write_of_01 = block_write(3840, 0) + 1  # the closing withdrawal of control
        run, signal = self.interrupted_run(interrupt_at_writes=last_write_of_01)
        self.assertEqual(run.stdout, HEADER01 + pass_output() + b"\n\n !!! Interrupted: CH2..3 not erased.")
        self.assertEqual([op.key() for op in run.trace[signal + 1:]], [("close",)])
        self.assertFalse(any(op.args[:1] == (PAIR23.control,) for op in run.trace))

    def test_during_the_unlock_pause_nothing_is_erased(self):
        run, signal = self.interrupted_run(status=0, interrupt_at_writes=2)
        self.assertEqual(run.stdout, b"\n\n !!! Interrupted: nothing erased.")
        self.assertEqual([op.key() for op in run.trace[signal + 1:]], [("close",)])
        self.assertLess(run.trace[-1].t_us - run.trace[signal].t_us, 90_000)  # the pause is 100 ms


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


class OutputAsItHappens(ProgramTest):
    def test_marks_arrive_before_the_run_ends(self):
        path = self.write("fw.hex", hex_file(pattern_image(42)))
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
        assert_marks_arrive_early(self, self.command(os.environ["VANTREL"]) + ["1", "2", "3", path], env)


if __name__ == "__main__":
    unittest.main()
