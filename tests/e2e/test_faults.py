"""The simulated board's faults, end to end: controllers that do not answer, failing, late or
held-up status reads, and the board's own outputs. Each run ends in bounded time, with the right
message, and nothing reaches the board after the failure. Calls that never return are
test_unanswered.py's."""
import collections
import os
import pathlib
import signal
import subprocess
import time
import unittest

from support import (assert_pause_is_no_timeout, HEADER01, HEADER23, hex_text, IMAGE_SIZE, one_test_per_case,
                     PAIR01, PAIR23, pass_output, pattern, PROGRAMMED, ProgramTest, UNLOCK)

# The status reads of a type-10 board whose controllers are unlocked and answer at once: one
# at each unlock, then per controller one for the erase, one for its clearing and two per block.
def status_read(block=None, clear=False, erase=False):
    if erase:
        return 3 + clear
    return 5 + 2 * block + clear


# Status reads that the computer holds up past the poll's bound: settings, the output, the bound
# of the poll that the held read is in, in seconds.
PAUSED_RUN_OK = HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok"
PAUSE_CASES = {
    "erase poll": ({"stall_status_read": status_read(erase=True), "stall_ms": 5500}, PAUSED_RUN_OK, 5),
    "block poll": ({"stall_status_read": status_read(100), "stall_ms": 1500}, PAUSED_RUN_OK, 1),
    "clear poll": ({"stall_status_read": status_read(100, clear=True), "stall_ms": 1500}, PAUSED_RUN_OK, 1),
    # Then the next read fails, as on a link that loses every second one: it decides nothing.
    # With every second read failing, read 3 is the erase's first and 407 block 100's.
    "erase poll then a failed read": ({"stall_status_read": 3, "stall_ms": 5500, "fail_status_every": 2},
                                       PAUSED_RUN_OK, 5),
    "block poll then a failed read": ({"stall_status_read": 407, "stall_ms": 1500, "fail_status_every": 2},
                                       PAUSED_RUN_OK, 1),
    "a controller that never answers": (
        {"stall_status_read": status_read(100), "stall_ms": 1500, "no_block_ack_01": 100},
        HEADER01 + PROGRAMMED + b"*\n\n !!! CH0..1 Timeout: no acknowledgement for the block at 0x0320.", 1),
}


ERASE_TIMEOUT = b"\n\n !!! CH0..1 Timeout: erase not acknowledged."
SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "samples" / "firmware.hex"


class BoardFaults(ProgramTest):
    """One test per fault, so that ctest runs the long waits side by side."""

    # fault settings, expected output, the operation the run failed on, the bound in seconds that
    # must pass between that operation and the close
    CASES = {
        "open fails": ({"fail_open": 1}, b"\n !!! Communication Error.", "open", 0),
        "board-type read fails": ({"fail_board_type": 1},
                                  b"\n !!! Error on board type reading. Press any key to exit ... ", "board type", 0),
        "0-1 never acknowledges the erase": ({"no_erase_ack_01": 1}, HEADER01 + ERASE_TIMEOUT,
                                             ("write", PAIR01.control, 0xF1), 5),
        "2-3 never acknowledges the erase": (
            {"no_erase_ack_23": 1},
            HEADER01 + pass_output() + HEADER23 + b"\n\n !!! CH2..3 Timeout: erase not acknowledged.",
            ("write", PAIR23.control, 0xF1), 5),
        "0-1 erase acknowledgement never clears": (
            {"stuck_erase_ack_01": 1},
            HEADER01 + b"\n\n Erasing ... \n\n !!! CH0..1 Timeout: erase acknowledgement not cleared.",
            ("write", PAIR01.control, 0), 5),
        "2-3 erase acknowledgement never clears": (
            {"stuck_erase_ack_23": 1},
            HEADER01 + pass_output() + HEADER23
            + b"\n\n Erasing ... \n\n !!! CH2..3 Timeout: erase acknowledgement not cleared.",
            ("write", PAIR23.control, 0), 5),
        "0-1 never acknowledges block 3839": (
            {"no_block_ack_01": 3839},
            HEADER01 + PROGRAMMED + b"*" * 47
            + b"\n\n !!! CH0..1 Timeout: no acknowledgement for the block at 0x77F8.",
            ("write", PAIR01.command, 0xF2), 1),
        "0-1 acknowledgement of block 100 never clears": (
            {"stuck_block_ack_01": 100},
            HEADER01 + PROGRAMMED + b"*\n\n !!! CH0..1 Timeout: acknowledgement not cleared for the block at 0x0320.",
            ("write", PAIR01.command, 0), 1),
        "2-3 acknowledgement of block 100 never clears": (
            {"stuck_block_ack_23": 100},
            HEADER01 + pass_output() + HEADER23 + PROGRAMMED
            + b"*\n\n !!! CH2..3 Timeout: acknowledgement not cleared for the block at 0x0320.",
            ("write", PAIR23.command, 0), 1),
        "status reads of 0-1 fail": (
            {"fail_status_01": 1}, HEADER01 + b"\n\n !!! CH0..1 Link error: status cannot be read for the erase request.",
            ("write", PAIR01.control, 0xF1), 5),
        "status of 0-1 unreadable from block 100": (
            {"fail_status_from_block_01": 100},
            HEADER01 + PROGRAMMED + b"*\n\n !!! CH0..1 Link error: status cannot be read for the block at 0x0320.",
            ("write", PAIR01.command, 0xF2), 1),
        "status of 2-3 unreadable from block 100": (
            {"fail_status_from_block_23": 100},
            HEADER01 + pass_output() + HEADER23 + PROGRAMMED
            + b"*\n\n !!! CH2..3 Link error: status cannot be read for the block at 0x0320.",
            ("write", PAIR23.command, 0xF2), 1),
        # Half the reads of the poll succeed and show no acknowledgement: the controller's fault.
        "0-1 never acknowledges block 100 while every other read fails": (
            {"no_block_ack_01": 100, "fail_status_every": 2},
            HEADER01 + PROGRAMMED + b"*\n\n !!! CH0..1 Timeout: no acknowledgement for the block at 0x0320.",
            ("write", PAIR01.command, 0xF2), 1),
        "status reads of 2-3 fail": (
            {"fail_status_23": 1},
            HEADER01 + pass_output() + HEADER23
            + b"\n\n !!! CH2..3 Link error: status cannot be read for the erase request.",
            ("write", PAIR23.control, 0xF1), 5),
    }

    def check(self, sim, output, failed_on, bound):
        path = self.write("fw.hex", hex_text(pattern(21)))
        run = self.vantrel("1", "2", "3", path, status_01=0xF0, status_23=0xF0, **sim)
        self.assertEqual(run.stdout, output)
        self.assertEqual(run.returncode, 0)
        self.assertNoViolations(run)
        keys = [op.key() for op in run.trace]
        if failed_on == "open":
            self.assertEqual(len(keys), 1)
            self.assertLess(run.seconds, 3)
        elif failed_on == "board type":
            self.assertEqual(keys[1:], [("read", 0x8140, None)])
            self.assertLess(run.seconds, 3)
        else:
            # After the last request: only status reads, for at least the bound and not much
            # longer by the trace's clock, then the close.
            last = max(i for i, key in enumerate(keys) if key == failed_on)
            tail = run.trace[last + 1:]
            self.assertEqual(tail[-1].key(), ("close",))
            self.assertTrue(all(op.name == "read" for op in tail[:-1]), tail[:3])
            self.assertGreaterEqual(tail[-1].t_us - run.trace[last].t_us, bound * 1_000_000)
            self.assertLess(tail[-1].t_us - run.trace[last].t_us, (bound + 2) * 1_000_000)

    def test_acknowledgements_after_hundreds_of_reads_still_program_every_byte(self):
        # The erase and the first 64 blocks of each pass lag: every block would be 5 million
        # reads, which a sanitized build on a busy machine does not make within the run's bound.
        image = pattern(22)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)),
                           status_01=0xF0, status_23=0xF0, ack_after_reads=400, clear_after_reads=250,
                           delayed_blocks=64)
        self.assertEqual(run.stdout, HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok")
        self.assertFlash(run, {"01": image, "23": image})
        self.assertNoViolations(run)
        # Each wait shows in the trace as one read repeated: 400 before an acknowledgement appears,
        # 250 before it clears.
        waits = collections.Counter(op.count for op in run.trace if op.name == "read" and op.count > 1)
        self.assertEqual(waits, {400: 2 * 65, 250: 2 * 65})

    def test_occasional_failed_status_reads_are_read_again(self):
        image = pattern(23)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)),
                           status_01=0xF0, status_23=0xF0, fail_status_every=3)
        self.assertEqual(run.stdout, HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok")
        self.assertFlash(run, {"01": image, "23": image})
        self.assertNoViolations(run)
        self.assertGreater(sum(op.count for op in run.trace if op.key()[-1:] == (None,)), 5000)


one_test_per_case(BoardFaults)


class ComputerPauses(ProgramTest):
    """A status read that the computer holds up past the poll's bound, while the controller
    answers, is no timeout: the poll reads again, until a read gives a value."""

    OK = PAUSED_RUN_OK
    CASES = PAUSE_CASES

    def check(self, sim, output, bound):
        image = pattern(26)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)), status_01=0xF0, status_23=0xF0,
                           **sim)
        self.assertEqual((run.stdout, run.returncode), (output, 0))
        assert_pause_is_no_timeout(self, run, sim, bound)
        self.assertNoViolations(run)
        self.assertEqual(run.trace[-1].key(), ("close",))
        if output == self.OK:
            self.assertFlash(run, {"01": image, "23": image})
        # The stalled read saw no answer; the one after it did, or the poll failed on it.
        reads = [op for op in run.trace if op.name == "read"]
        stalled = reads.index(next(op for op in reads if op.stalled))
        self.assertEqual(reads[stalled + 1].args[0], reads[stalled].args[0])
        self.assertEqual(reads[stalled + 1].count, 1)

    def test_failed_reads_count_only_after_the_bound(self):
        # Every status read of block 100 fails, and the first of them is held up past the poll's
        # bound. That one decides nothing; after the bound 10 failed reads in a row end the poll.
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(pattern(26))), status_01=0xF0,
                           status_23=0xF0, fail_status_from_block_01=100, stall_status_read=status_read(100),
                           stall_ms=1500)
        self.assertEqual((run.stdout, run.returncode), (HEADER01 + PROGRAMMED + b"*\n\n !!! CH0..1 Link error: "
                                                        b"status cannot be read for the block at 0x0320.", 0))
        reads = [(op.args, op.stalled, op.count) for op in run.trace if op.name == "read"]
        self.assertEqual(reads[-2:], [((PAIR01.status, None), True, 1), ((PAIR01.status, None), False, 10)])
        self.assertEqual(run.trace[-1].key(), ("close",))
        self.assertNoViolations(run)

    def test_a_process_stopped_during_programming_finishes(self):
        # As a laptop that sleeps: SIGSTOP for 2 s in the middle of channel pair 0-1's blocks, most
        # likely during a status read that answers "not yet".
        image = pattern(27)
        path = self.write("fw.hex", hex_text(image))
        env = self.vantrel_env(status_01=0xF0, status_23=0xF0, status_read_delay_us=100, ack_after_reads=1,
                               clear_after_reads=1)
        with subprocess.Popen([os.environ["VANTREL"], "1", "2", "3", path], env=env,
                              stdout=subprocess.PIPE) as process:
            self.await_trace(f"write 0x{PAIR01.command:04X} 0x00F2", count=500)
            process.send_signal(signal.SIGSTOP)
            time.sleep(2)
            process.send_signal(signal.SIGCONT)
            stdout = process.stdout.read()
            process.wait(timeout=60)
        self.assertEqual((stdout, process.returncode), (self.OK, 0))
        self.assertEqual((self.dir / "flash-01.bin").read_bytes(), image)


one_test_per_case(ComputerPauses)


class SimulatedBoardOutputs(ProgramTest):
    """The simulated board's trace and flash files fail at the open, not after a whole run."""

    def test_unwritable_outputs_fail_the_open(self):
        path = self.write("fw.hex", hex_text(pattern(24)))
        missing = self.dir / "no such folder"
        for name, setting in (("trace", {"QUELM_SIM_TRACE": str(missing / "trace.txt")}),
                              ("flash", {"QUELM_SIM_FLASH_DIR": str(missing)})):
            with self.subTest(name):
                env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
                env.update(setting)
                done = subprocess.run([os.environ["VANTREL"], "1", "2", "3", path], env=env, capture_output=True,
                                      timeout=30, check=False)
                self.assertEqual(done.stdout, b"\n !!! Communication Error.")
                self.assertIn(str(missing).encode(), done.stderr)
                self.assertIn(b"No such file or directory", done.stderr)

    def test_trace_of_a_killed_run_is_on_disk(self):
        path = self.write("fw.hex", hex_text(pattern(25)))
        trace = self.dir / "trace.txt"
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
        env.update(QUELM_SIM_TRACE=str(trace), QUELM_SIM_STATUS_01="0xF0", QUELM_SIM_STATUS_23="0xF0",
                   QUELM_SIM_STATUS_READ_DELAY_US="500")
        with subprocess.Popen([os.environ["VANTREL"], "1", "2", "3", path], env=env,
                              stdout=subprocess.DEVNULL) as process:
            self.await_trace(f"write 0x{PAIR01.command:04X} 0x00F2", count=100)  # during the run
            process.kill()
            process.wait(timeout=30)
        lines = trace.read_text().splitlines()
        self.assertGreater(len(lines), 100)
        self.assertEqual(lines[0].split(" ", 1)[1], "open 1 2 3 0 -> 0")
        self.assertNotIn(" close ", trace.read_text())


    def test_trace_is_written_through_during_the_unlock_pauses(self):
        # The last unlock write is followed by a 1 s pause with no link call: it must reach the
        # file during that pause, before the erase request, and stay there when the run is killed.
        trace = self.dir / "trace.txt"
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
        env.update(QUELM_SIM_TRACE=str(trace))
        with subprocess.Popen([os.environ["VANTREL"], "1", "2", "3", str(SAMPLE)], env=env,
                              stdout=subprocess.DEVNULL) as process:
            self.await_trace(f"write 0x{PAIR23.control:04X} 0x{UNLOCK[1]:04X}")
            process.kill()
            process.wait(timeout=30)
        writes = [line.split(" ", 1)[1] for line in trace.read_text().splitlines() if " write " in line]
        self.assertEqual(writes, [f"write 0x{PAIR01.command:04X} 0x{UNLOCK[0]:04X}",
                                  f"write 0x{PAIR01.control:04X} 0x{UNLOCK[1]:04X}",
                                  f"write 0x{PAIR23.command:04X} 0x{UNLOCK[0]:04X}",
                                  f"write 0x{PAIR23.control:04X} 0x{UNLOCK[1]:04X}"])


class UnansweredController(ProgramTest):
    def test_block_never_acknowledged_ends_within_its_bound(self):
        image = pattern(9)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)),
                           board_type=0, status_23=0xF0, no_block_ack_23=100)
        self.assertEqual(run.stdout, b"\n\n Erasing ... \n\n Programming ...\n\n **"
                         b"\n\n !!! CH2..3 Timeout: no acknowledgement for the block at 0x0320.")
        self.assertEqual(run.returncode, 0)
        self.assertLess(run.seconds, 3)
        # After the request of block 100 only status reads follow, then the close.
        request = [i for i, op in enumerate(run.trace)
                   if op.key() == ("write", PAIR23.command, 0xF2)][-1]
        tail = run.trace[request + 1:]
        self.assertEqual(tail[-1].key(), ("close",))
        self.assertTrue(all(op.key() == ("read", PAIR23.status, 0) for op in tail[:-1]))
        self.assertGreaterEqual(tail[-1].t_us - run.trace[request].t_us, 1_000_000)
        self.assertEqual(run.flash["23"][:800], image[:800])

    def test_wrong_unlock_code_leaves_the_controller_locked_and_the_erase_times_out(self):
        # A board that expects another first value, or another second one.
        image = pattern(2)
        for sim in ({"unlock_first": 0x00}, {"unlock_second": 0x00}):
            with self.subTest(**sim):
                run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)), **sim)
                self.assertEqual(run.stdout, HEADER01 + b"\n\n !!! CH0..1 Timeout: erase not acknowledged.")
                self.assertLess(run.seconds, 1.1 + 5 + 2)
                self.assertEqual(run.trace[-1].key(), ("close",))
                self.assertFlash(run, {"01": bytes(IMAGE_SIZE), "23": bytes(IMAGE_SIZE)})


if __name__ == "__main__":
    unittest.main()
