"""Stops, natively: an interrupt at every point of a run (the open, the board-type read, the
unlocks, the load, a held or blocked print, each exchange of programming), links that stop
answering after it, and a stop whose message blocks.

The simulated board raises the signal itself during a chosen link write
(QUELM_SIM_INTERRUPT_AT_WRITES), so that the interrupt lands at an exact point of the protocol.
"""
import os
import signal
import subprocess
import time
import unittest

from support import (await_writing_output, block_write, BOARD_TYPE_REGISTER, fifo_writer, fill_pipe, full_pipe,
                     HEADER01, HEADER23, hex_text, LINK_DOES_NOT_ANSWER, MAY_BE_RAISED, NativeVantrel,
                     NOTHING_ERASED, one_test_per_case, OPEN, PAIR01, PAIR23, pass_output, PASS_WRITES, pattern,
                     pipe_with_room, PROGRAMMED, ProgramTest, read_late, requests_that_may_be_raised, stopped,
                     unanswered, unlock_ops, UNTIL_THE_LOAD)


class InterruptTest(ProgramTest):
    def interrupted_run(self, status=0xF0, **sim):
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(pattern(41))),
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
        "by SIGHUP": ({"interrupt_at_writes": block_write(100, 1), "interrupt_signal": 1},
                      HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328)),
        # The offset in upper-case hex, as the program prints it: a mark every 80 blocks.
        "before a block whose offset holds hex letters": ({"interrupt_at_writes": block_write(491, 1)},
                                                          HEADER01 + PROGRAMMED + b"*" * 6 + stopped(b"0..1", 0xF60)),
        # The stop is looked at before the mark: the block that is not sent gets none.
        "during the block before a marked one": ({"interrupt_at_writes": block_write(79, 1)},
                                                 HEADER01 + PROGRAMMED + stopped(b"0..1", 0x280)),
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
        last_write_of_01 = PASS_WRITES  # the closing withdrawal of control
        run, signal = self.interrupted_run(interrupt_at_writes=last_write_of_01)
        self.assertEqual(run.stdout, HEADER01 + pass_output() + b"\n\n !!! Interrupted: CH2..3 not erased.")
        self.assertEqual([op.key() for op in run.trace[signal + 1:]], [("close",)])
        self.assertFalse(any(op.args[:1] == (PAIR23.control,) for op in run.trace))

    def test_during_the_unlock_pause_nothing_is_erased(self):
        run, signal = self.interrupted_run(status=0, interrupt_at_writes=2)
        self.assertEqual(run.stdout, b"\n\n !!! Interrupted: nothing erased.")
        self.assertEqual([op.key() for op in run.trace[signal + 1:]], [("close",)])
        self.assertLess(run.trace[-1].t_us - run.trace[signal].t_us, 90_000)  # the pause is 100 ms


class BeforeTheFirstErase(InterruptTest):
    def test_during_link_open_the_open_link_is_closed(self):
        # The handlers are in place before the open: the interrupt is answered once it returns.
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(pattern(43))), interrupt_at_open=1)
        self.assertEqual((run.stdout, run.returncode), (NOTHING_ERASED, 0))
        self.assertEqual([op.key() for op in run.trace], [OPEN, ("interrupt", "2"), ("close",)])
        self.assertTrue(run.trace.unloaded)

    def test_during_the_board_type_read_no_unlock_goes_out(self):
        run, signal_at = self.interrupted_run(status=0, interrupt_at_board_type=1)
        self.assertEqual(run.stdout, NOTHING_ERASED)
        self.assertEqual([op.key() for op in run.trace],
                         [OPEN, ("interrupt", "2"), ("read", BOARD_TYPE_REGISTER, 10), ("close",)])

    def test_in_the_last_unlock_pause_a_bad_file_is_not_read(self):
        # The fourth write is channel pair 2-3's second unlock value: its pause is cut short, and
        # the stop comes before the load.
        run = self.vantrel("1", "2", "3", self.write("bad.hex", ":00000001FE\r\n:zz\r\n"), interrupt_at_writes=4)
        self.assertEqual((run.stdout, run.returncode), (NOTHING_ERASED, 0))
        self.assertEqual(run.trace[-1].key(), ("close",))
        self.assertLess(run.trace[-1].t_us - run.trace[-2].t_us, 500_000)  # the pause is 1000 ms


def run_with_stalled_load(test, command, env, fifo, first, interrupt, rest=None, close_begun=" closing "):
    """Runs `command`, whose firmware file is the FIFO `fifo`: writes `first`, then, while the
    read waits for more, calls interrupt(process). With `rest`, writes it once the trace shows
    `close_begun`, the handler's close under way, and ends the file. Returns
    the output and the seconds from the interrupt to the end of the run."""
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE) as process:
        with fifo_writer(test, fifo, process) as writer:
            writer.write(first)  # the load has the file open: the link is lent
            interrupt(process)
            sent = time.monotonic()
            if rest is None:
                stdout = process.stdout.read()
            else:
                test.await_trace(close_begun)
                try:
                    writer.write(rest)
                except BrokenPipeError:
                    test.fail("the run ended before the rest of the file came")
        if rest is not None:
            stdout = process.stdout.read()
        process.wait(timeout=30)
        return stdout, process.returncode, time.monotonic() - sent


class StalledLoadCases(NativeVantrel):
    """Ctrl+C while the read of the firmware file waits for a writer that is silent: the stop
    handler takes the lent link, closes it and ends the run; the run itself says nothing more.
    A mixin of the native and the Wine test classes."""

    TEXT = hex_text(pattern(44)).encode()
    # the file's first part; its last part, written once the handler's close is under way; the
    # simulated board's settings; the output; the least and most seconds from SIGINT to the end
    CASES = {
        "half a file": (TEXT[:len(TEXT) // 2], None, {}, NOTHING_ERASED, 0, 5),
        # A read that the signal broke off would fail with EINTR, and the run might report it.
        "nothing written yet": (b"", None, {}, NOTHING_ERASED, 0, 5),
        "a bad line during the close": (TEXT[:len(TEXT) // 2], b":zz\r\n", {"close_ms": 2500}, NOTHING_ERASED,
                                        2.4, 7),
        "the whole file during the close": (TEXT[:len(TEXT) // 2], TEXT[len(TEXT) // 2:], {"close_ms": 2500},
                                            NOTHING_ERASED, 2.4, 7),
        # The stop's own message comes before its close, and the bound's line after it.
        "a close that never returns": (TEXT[:len(TEXT) // 2], b":zz\r\n", {"hang_at_close": 1},
                                       NOTHING_ERASED + LINK_DOES_NOT_ANSWER, 14.9, 20),
    }

    def check(self, first, rest, sim, output, least, most):
        fifo = self.dir / "fw.hex"
        os.mkfifo(fifo)
        env = self.vantrel_env(self.extra_env(), status_01="0xF0", status_23="0xF0", **sim)
        command = self.command(self.program()) + ["1", "2", "3", self.host_path(fifo)]
        def interrupt(process):
            self.await_load_waits(process, command)
            self.interrupt(process, command)
        stdout, code, ended = run_with_stalled_load(self, command, env, fifo, first, interrupt, rest,
                                                    "hang close" if "hang_at_close" in sim else " closing ")
        run = self.collect(stdout, code, ended)
        self.assertEqual((run.stdout, run.returncode), (self.text(output), 0))
        self.assertGreaterEqual(ended, least)
        self.assertLess(ended, most)
        self.assertNoViolations(run)
        closing = [("closing", f"{sim['close_ms']} ms")] if "close_ms" in sim else []
        last = ("hang", "close") if "hang_at_close" in sim else ("close",)
        self.assertEqual([op.key() for op in run.trace], UNTIL_THE_LOAD + closing + [last])
        self.assertFalse(run.trace.unloaded)
        print(f"\nfrom the interrupt to the end of the run: {ended * 1000:.0f} ms", end="")

    def test_a_stop_well_into_the_silence_is_answered_at_once(self):
        # The stop comes 1 s after the load began to wait for the file's next byte. A wait that
        # ended after a while and then blocked in a plain read would hold the signal back under
        # ThreadSanitizer until the load's own 30 s bound.
        fifo = self.dir / "fw.hex"
        os.mkfifo(fifo)
        env = self.vantrel_env(self.extra_env(), status_01="0xF0", status_23="0xF0")
        command = self.command(self.program()) + ["1", "2", "3", self.host_path(fifo)]
        def interrupt(process):
            self.await_load_waits(process, command)
            time.sleep(1)
            self.interrupt(process, command)
        stdout, code, ended = run_with_stalled_load(self, command, env, fifo, self.TEXT[:len(self.TEXT) // 2],
                                                    interrupt)
        run = self.collect(stdout, code, ended)
        self.assertEqual((run.stdout, run.returncode), (self.text(NOTHING_ERASED), 0))
        self.assertEqual([op.key() for op in run.trace], UNTIL_THE_LOAD + [("close",)])
        self.assertLess(ended, 5)

    def test_a_stop_message_that_blocks_and_an_output_read_late(self):
        # Standard output is full until 20 s after the interrupt: the handler's own message, which
        # comes before its close, blocks, and the bound runs out at 15 s with no link call under
        # way. That message is the run's answer and its one last word: the bound adds none, the
        # close never begins, and the process ends once the message is out.
        fifo = self.dir / "fw.hex"
        os.mkfifo(fifo)
        read_end, write_end, filler = full_pipe()
        env = self.vantrel_env(self.extra_env(), status_01="0xF0", status_23="0xF0", close_ms=16000)
        command = self.command(self.program()) + ["1", "2", "3", self.host_path(fifo)]
        with subprocess.Popen(command, env=env, stdout=write_end) as process:
            os.close(write_end)
            with fifo_writer(self, fifo, process) as writer:
                writer.write(self.TEXT[:len(self.TEXT) // 2])
                self.await_load_waits(process, command)
                self.interrupt(process, command)
                output, ended = read_late(self, process, read_end, time.monotonic(), 20)
        run = self.collect(output[filler:], process.returncode, ended)
        self.assertEqual((run.stdout, run.returncode), (self.text(NOTHING_ERASED), 0))
        self.assertEqual([op.key() for op in run.trace], UNTIL_THE_LOAD)
        self.assertFalse(run.trace.unloaded)
        self.assertLess(ended, 3)


    def test_a_close_that_outlasts_the_bound_while_the_output_is_full(self):
        # The handler's message goes out, then its close takes 20 s; the output fills up during
        # it, so the bound's message, due at 15 s, blocks. The close that returns at 20 s must
        # not end the process before that message is out, whenever the output is read.
        fifo = self.dir / "fw.hex"
        os.mkfifo(fifo)
        read_end, write_end = os.pipe()
        env = self.vantrel_env(self.extra_env(), status_01="0xF0", status_23="0xF0", close_ms=20000)
        command = self.command(self.program()) + ["1", "2", "3", self.host_path(fifo)]
        with subprocess.Popen(command, env=env, stdout=write_end) as process:
            with fifo_writer(self, fifo, process) as writer:
                writer.write(self.TEXT[:len(self.TEXT) // 2])
                self.await_load_waits(process, command)
                self.interrupt(process, command)
                sent = time.monotonic()
                self.await_trace(" closing ")
                filler = fill_pipe(write_end)
                os.close(write_end)
                output, ended = read_late(self, process, read_end, sent, 23)
        message = self.text(NOTHING_ERASED)
        self.assertEqual(output[:len(message)], message)
        run = self.collect(output[len(message) + filler:], process.returncode, ended)
        self.assertEqual((run.stdout, run.returncode), (self.text(LINK_DOES_NOT_ANSWER), 0))
        self.assertEqual([op.key() for op in run.trace], UNTIL_THE_LOAD + [("closing", "20000 ms"), ("close",)])
        self.assertLess(ended, 3)


one_test_per_case(StalledLoadCases)


class StalledLoad(StalledLoadCases, ProgramTest):
    """The stalled-load cases, natively: SIGINT to the program."""


class PausedDuringAStop(ProgramTest):
    def test_a_computer_paused_past_the_bound_is_no_dead_link(self):
        # SIGINT during block 100; its acknowledgement read stalls 3 s, and in it the whole
        # process is stopped for 17 s, as a laptop that sleeps. Only running time counts toward
        # the 15 s bound: on resume the run finishes the exchange and stops cleanly.
        image = pattern(51)
        env = self.vantrel_env(status_01=0xF0, status_23=0xF0, interrupt_at_writes=block_write(100, 1),
                               stall_status_read=5 + 2 * 100, stall_ms=3000)
        with subprocess.Popen([os.environ["VANTREL"], "1", "2", "3", self.write("fw.hex", hex_text(image))],
                              env=env, stdout=subprocess.PIPE) as process:
            self.await_trace("stalled")
            process.send_signal(signal.SIGSTOP)
            time.sleep(17)
            process.send_signal(signal.SIGCONT)
            resumed = time.monotonic()
            stdout = process.stdout.read()
            process.wait(timeout=30)
        run = self.collect(stdout, process.returncode, time.monotonic() - resumed)
        self.assertEqual((run.stdout, run.returncode), (HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328), 0))
        keys = [op.key() for op in run.trace]
        self.assertEqual(keys[-3:], [("write", PAIR01.command, 0), ("write", PAIR01.control, 0), ("close",)])
        self.assertEqual(run.trace[-1].raised, ())
        self.assertLess(run.seconds, 10)  # well inside the 15 s bound, with room for a loaded machine


class IgnoredAtStart(InterruptTest):
    """A signal that the run's starter ignored, as nohup ignores SIGHUP and a shell SIGINT for a
    job it starts in the background, stays ignored: the run goes on to the end."""

    def test_each_signal(self):
        image = pattern(41)
        for number in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(number).name):
                path = self.write("fw.hex", hex_text(image))
                done = subprocess.run([os.environ["VANTREL"], "1", "2", "3", path],
                                      env=self.vantrel_env(status_01=0xF0, status_23=0xF0,
                                                           interrupt_at_writes=block_write(100, 1),
                                                           interrupt_signal=int(number)),
                                      stdout=subprocess.PIPE, timeout=60, check=False,
                                      preexec_fn=lambda: signal.signal(number, signal.SIG_IGN))
                run = self.collect(done.stdout, done.returncode, 0)
                self.assertEqual((run.stdout, run.returncode),
                                 (HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok", 0))
                self.assertIn(("interrupt", str(int(number))), [op.key() for op in run.trace])
                self.assertFlash(run, {"01": image, "23": image})


class TimeoutAfterTheInterrupt(InterruptTest):
    def test_the_timeout_is_reported_and_the_request_stays_raised(self):
        # The exchange in flight at the interrupt is never acknowledged: the run reports the
        # timeout, as without the interrupt, and closes the link with the request still raised.
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(pattern(41))), status_01=0xF0,
                           status_23=0xF0, interrupt_at_writes=block_write(100, 1), no_block_ack_01=100)
        self.assertEqual(run.stdout, HEADER01 + PROGRAMMED + b"*"
                         b"\n\n !!! CH0..1 Timeout: no acknowledgement for the block at 0x0320.")
        self.assertEqual(run.trace[-1].key(), ("close",))
        self.assertEqual(run.trace[-1].raised, (f"0x{PAIR01.command:04X}=0x00F2",))


class BlockedOutputCases(NativeVantrel):
    """Standard output a pipe that nobody reads, full but for the room that the output before one
    print takes: the run blocks in that print, with no link call under way, and a stop comes. The
    bound gives up at 15 s; its message is a blocking write too, and the process ends once it has
    been written, whenever the output is read. The message names a request as maybe raised only
    while one may be: in Erasing, not in a header, in Programming or at a mark. A mixin of the
    native and the Wine test classes."""

    # A board of channel pair 2-3 alone prints no header: its first print is "Erasing", made with
    # the erase request raised. Programming comes once the erase is withdrawn, and each mark once
    # the block before it is withdrawn.
    SECOND_MARK = HEADER01 + PROGRAMMED
    # the simulated board's settings; the output before the print that blocks; that print; what
    # the trace shows once it blocks; the last word; the trace's last two operations
    CASES = {
        "the first header": ({}, b"", HEADER01, (f"read 0x{PAIR23.status:04X}",),
                             b"\n\n !!! Interrupted: the run does not answer.",
                             [("read", PAIR01.status, 0xF0), ("read", PAIR23.status, 0xF0)]),
        "erasing with the erase request raised": (
            {"board_type": 3}, b"", b"\n\n Erasing ... ", (f"read 0x{PAIR23.status:04X} -> 0 0x00F3",),
            b"\n\n !!! Interrupted: the run does not answer, a request to CH2..3 may be left raised.",
            [("write", PAIR23.control, 0xF1), ("read", PAIR23.status, 0xF3)]),
        "programming": ({}, HEADER01 + b"\n\n Erasing ... ", b"\n\n Programming ...\n\n",
                        (f"write 0x{PAIR01.control:04X} 0x0000",),
                        b"\n\n !!! Interrupted: the run does not answer.",
                        [("write", PAIR01.control, 0), ("read", PAIR01.status, 0)]),
        "a mark": ({}, SECOND_MARK, b"*", (f"write 0x{PAIR01.command:04X} 0x00F2", 80),
                   b"\n\n !!! Interrupted: the run does not answer.",
                   [("write", PAIR01.command, 0), ("read", PAIR01.status, 0)]),
    }
    CASE_LABELS = {
        # ThreadSanitizer holds the stop signal back while a write blocks.
        name: ("no-tsan",) for name in CASES
    }

    def stopped_while_blocked(self, room, sim, started, read_at):
        """Runs Vantrel with `room` bytes left in its standard output, a pipe that nobody reads,
        until it blocks in a print once the trace shows `started`; sends a stop and reads the
        output `read_at` seconds later. The finished run, its output after the pipe's filler, and
        the seconds from the read to its end."""
        read_end, write_end, filler = pipe_with_room(room)
        env = self.vantrel_env(self.extra_env(), **dict({"status_01": 0xF0, "status_23": 0xF0}, **sim))
        command = self.command(self.program()) + ["1", "2", "3", self.write("fw.hex", hex_text(pattern(52)))]
        with subprocess.Popen(command, env=env, stdout=write_end) as process:
            os.close(write_end)
            self.await_trace(*started)
            await_writing_output(self, self.program_pid(process, command), self.output_descriptor())
            self.interrupt(process, command)
            output, ended = read_late(self, process, read_end, time.monotonic(), read_at)
        return self.collect(output[filler:], process.returncode, ended), ended

    def check(self, sim, before, printing, started, message, last):
        """Runs Vantrel until it blocks in `printing` once the trace shows `started`, interrupts
        it and reads the output at 18 s. The output holds what came before, the print that was
        blocked, whole, then `message`, and nothing else."""
        run, ended = self.stopped_while_blocked(len(self.text(before)), sim, started, 18)
        self.assertEqual((run.stdout, run.returncode), (self.text(before + printing + message), 0))
        self.assertLess(ended, 3)
        keys = [op.key() for op in run.trace]
        self.assertNotIn(("close",), keys)
        # Nothing was sent once the print blocked; the request stays as it was.
        self.assertEqual(keys[-2:], last)
        self.assertEqual(MAY_BE_RAISED in run.stdout, bool(requests_that_may_be_raised(run.trace)))

    def stopped_in_a_blocked_header(self, room, started, pair, message):
        """Runs Vantrel with `room` bytes left in its standard output, a pipe that nobody reads,
        until it blocks in a header once the trace shows `started`; sends a stop and reads the
        output 3 s later, well inside the stop's bound. The header comes out whole, the stop is
        honoured before `pair`'s erase request, and `message` is the last word."""
        run, ended = self.stopped_while_blocked(room, {}, started, 3)
        header = HEADER01 if pair is PAIR01 else HEADER23
        self.assertEqual(run.stdout[-len(self.text(header + message)):], self.text(header + message))
        self.assertEqual(run.returncode, 0)
        keys = [op.key() for op in run.trace]
        self.assertNotIn(("write", pair.control, 0xF1), keys)
        self.assertEqual(keys[-1], ("close",))
        self.assertEqual(run.trace[-1].raised, ())
        self.assertLess(ended, 3)
        return run

    def test_a_stop_while_the_first_header_blocks_erases_nothing(self):
        run = self.stopped_in_a_blocked_header(0, (f"read 0x{PAIR23.status:04X}",), PAIR01, NOTHING_ERASED)
        self.assertEqual(run.stdout, self.text(HEADER01 + NOTHING_ERASED))

    def test_a_stop_while_the_second_header_blocks_leaves_the_second_pair_unerased(self):
        # Room for the first pass's output alone: the second header is the first write that blocks.
        first = self.text(HEADER01 + pass_output())
        run = self.stopped_in_a_blocked_header(len(first), (f"write 0x{PAIR01.control:04X} 0x0000", 3), PAIR23,
                                               b"\n\n !!! Interrupted: CH2..3 not erased.")
        self.assertEqual(run.stdout, first + self.text(HEADER23 + b"\n\n !!! Interrupted: CH2..3 not erased."))


@one_test_per_case
class RunThatDoesNotAnswer(BlockedOutputCases, ProgramTest):
    """The blocked-output cases, natively."""



@one_test_per_case
class StopMessageThatBlocks(InterruptTest):
    """A stop whose own message meets a full pipe and blocks past the stop's 15 s bound. The run
    has answered: its message is the one last word, the bound adds none, no close begins, and the
    process ends once the message is out, read 20 s after the stop."""

    WITHDRAWN01 = [("write", PAIR01.command, 0), ("write", PAIR01.control, 0)]
    # settings; the output before the message; the message; the trace's last operations
    CASES = {
        "before any erase": ({"status_01": 0, "status_23": 0, "interrupt_at_writes": 2}, b"", NOTHING_ERASED,
                             [OPEN, ("read", BOARD_TYPE_REGISTER, 10)] + unlock_ops(PAIR01) + [("interrupt", "2")]),
        "during programming": ({"interrupt_at_writes": block_write(100, 1)}, HEADER01 + PROGRAMMED + b"*",
                               stopped(b"0..1", 0x328), WITHDRAWN01),
        "before the last block": ({"interrupt_at_writes": block_write(3838, 1)}, HEADER01 + pass_output(),
                                  stopped(b"0..1", 0x77F8), WITHDRAWN01),
        "in the second pass": ({"interrupt_at_writes": PASS_WRITES + block_write(100, 1)},
                                           HEADER01 + pass_output() + HEADER23 + PROGRAMMED + b"*",
                                           stopped(b"2..3", 0x328),
                                           [("write", PAIR23.command, 0), ("write", PAIR23.control, 0)]),
    }

    def check(self, sim, before, message, last):
        read_end, write_end, filler = pipe_with_room(len(before))
        env = self.vantrel_env(**dict({"status_01": 0xF0, "status_23": 0xF0}, **sim))
        command = [os.environ["VANTREL"], "1", "2", "3", self.write("fw.hex", hex_text(pattern(56)))]
        with subprocess.Popen(command, env=env, stdout=write_end) as process:
            os.close(write_end)
            self.await_trace("interrupt")
            await_writing_output(self, process.pid)
            output, ended = read_late(self, process, read_end, time.monotonic(), 20)
        run = self.collect(output[filler:], process.returncode, ended)
        self.assertEqual((run.stdout, run.returncode), (before + message, 0))
        keys = [op.key() for op in run.trace]
        self.assertEqual(keys[-len(last):], last)
        self.assertNotIn(("close",), keys)
        self.assertLess(ended, 3)


def stopped_during_a_held_print(test, hold, seconds, image):
    """Runs Vantrel with the print that `hold` names (HOLD_PRINT) held for `seconds`, sends SIGINT
    as soon as the hold begins, and returns the finished run, its seconds counted from the hold."""
    mark = test.dir / "held"
    env = test.vantrel_env({"LD_PRELOAD": os.environ["HOLD_PRINT_LIBRARY"], "HOLD_PRINT": hold,
                            "HOLD_PRINT_MARK": str(mark), "HOLD_PRINT_SECONDS": str(seconds),
                            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"},
                           status_01="0xF0", status_23="0xF0")
    command = [os.environ["VANTREL"], "1", "2", "3", test.write("fw.hex", hex_text(image))]
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE) as process:
        deadline = time.monotonic() + 30
        while not mark.exists() and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.01)
        test.assertTrue(mark.exists(), "the print was never held")
        held = time.monotonic()
        process.send_signal(signal.SIGINT)
        try:
            stdout, _ = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            test.fail(f"no end 30 s after the hold began; printed so far: {process.communicate()[0]!r}")
        ended = time.monotonic() - held
    return test.collect(stdout, process.returncode, ended)


class PrintHeldWhenTheWatchGivesUp(ProgramTest):
    """The watch gives up on a stop while the run's first print (the header) is held by a seam of
    the tests' own (tests/preload/hold_print.cpp) for 18 s: before it formats anything, or with
    its text formatted and not yet flushed. The last word waits for the whole print, then comes
    once, and the process ends: a last word that did not take the output lock would lose the
    print, and one that took the stream's lock and flushed before it would never come."""

    CASES = {"before its format": "format:1", "between its format and its flush": "flush:1"}

    def check(self, hold):
        run = stopped_during_a_held_print(self, hold, 18, pattern(47))
        self.assertEqual((run.stdout, run.returncode), (HEADER01 + b"\n\n !!! Interrupted: the run does not answer.", 0))
        self.assertNotIn(("close",), [op.key() for op in run.trace])
        self.assertGreaterEqual(run.seconds, 17.5)  # the message waited for the held print


one_test_per_case(PrintHeldWhenTheWatchGivesUp, run=lambda self, hold: self.check(hold))


def erase_and_block_requests(trace, pair):
    """The erase requests and the block requests that `pair` was sent."""
    keys = [op.key() for op in trace]
    return keys.count(("write", pair.control, 0xF1)), keys.count(("write", pair.command, 0xF2))


class StopDuringAPrint(ProgramTest):
    """A stop that comes while one print of a two-pair run is held (tests/preload/hold_print.cpp,
    2 s, well inside the stop's bound) is honoured right before the next request: no erase or
    block request goes out after it, and the message is the one for that point. The held print is
    the Nth on standard output: 1 the first header, 2 and 3 its pass's Erasing and Programming,
    4 to 51 its 48 marks, 52 the second header, 53 and 54 its phases, 55 on its marks."""

    SECOND = HEADER01 + pass_output() + HEADER23
    # Once the exchange in flight is over: both withdrawals, then the close.
    WITHDRAWN01 = [("write", PAIR01.command, 0), ("write", PAIR01.control, 0), ("close",)]
    WITHDRAWN23 = [("write", PAIR23.command, 0), ("write", PAIR23.control, 0), ("close",)]
    # the print held; the output; the erase and block requests (pair 0-1, pair 2-3) sent in all;
    # the trace's last operations
    CASES = {
        "the first header": (1, HEADER01 + NOTHING_ERASED, ((0, 0), (0, 0)),
                             [("read", PAIR23.status, 0xF0), ("close",)]),
        "the first Erasing": (2, HEADER01 + PROGRAMMED[:-2] + stopped(b"0..1", 0), ((1, 0), (0, 0)), WITHDRAWN01),
        "the first Programming": (3, HEADER01 + PROGRAMMED[:-2] + stopped(b"0..1", 0), ((1, 0), (0, 0)),
                                  WITHDRAWN01),
        "the first mark of the first pass": (4, HEADER01 + PROGRAMMED + stopped(b"0..1", 0), ((1, 0), (0, 0)),
                                             WITHDRAWN01),
        "a mark of the first pass": (6, HEADER01 + PROGRAMMED + b"**" + stopped(b"0..1", 0x500), ((1, 160), (0, 0)),
                                     WITHDRAWN01),
        # The first pass's closing writes are both withdrawals too.
        "the second header": (52, SECOND + b"\n\n !!! Interrupted: CH2..3 not erased.", ((1, 3840), (0, 0)),
                              WITHDRAWN01),
        "the second Erasing": (53, SECOND + PROGRAMMED[:-2] + stopped(b"2..3", 0), ((1, 3840), (1, 0)), WITHDRAWN23),
        "the second Programming": (54, SECOND + PROGRAMMED[:-2] + stopped(b"2..3", 0), ((1, 3840), (1, 0)),
                                   WITHDRAWN23),
        "the first mark of the second pass": (55, SECOND + PROGRAMMED + stopped(b"2..3", 0), ((1, 3840), (1, 0)),
                                              WITHDRAWN23),
        "a mark of the second pass": (57, SECOND + PROGRAMMED + b"**" + stopped(b"2..3", 0x500), ((1, 3840), (1, 160)),
                                      WITHDRAWN23),
    }

    def check(self, held, output, requests, last):
        run = stopped_during_a_held_print(self, f"format:{held}", 2, pattern(54))
        self.assertEqual((run.stdout, run.returncode), (output, 0))
        self.assertEqual((erase_and_block_requests(run.trace, PAIR01), erase_and_block_requests(run.trace, PAIR23)),
                         requests)
        self.assertEqual([op.key() for op in run.trace[-len(last):]], last)
        self.assertEqual(run.trace[-1].raised, ())
        self.assertNoViolations(run)


one_test_per_case(StopDuringAPrint)


class LinkThatStopsAnswering(ProgramTest):
    """After the interrupt a link call never returns: the run still ends, 15 s after the first
    interrupt, with no further link call and without the library's clean-up at exit."""

    CASES = {
        # settings, output
        # The call that hangs is the next write: a data word, with no request raised,
        "during programming": ({"interrupt_at_writes": block_write(100, 1)},
                               HEADER01 + PROGRAMMED + b"*" + unanswered(b"0..1", raised=False)),
        # or the block's request, which may land.
        "before a block request": ({"interrupt_at_writes": block_write(100, 3)},
                                   HEADER01 + PROGRAMMED + b"*" + unanswered(b"0..1", raised=True)),
        "during the unlocks": ({"interrupt_at_writes": 1, "status_01": 0},
                               unanswered(b"0..1", raised=False)),
        # The stop's own message comes first; the bound's line follows it.
        "at the close after the board-type read": ({"interrupt_at_board_type": 1},
                                                   NOTHING_ERASED + LINK_DOES_NOT_ANSWER),
        "at the close before the second erase": ({"interrupt_at_writes": PASS_WRITES},
                                                 HEADER01 + pass_output() + b"\n\n !!! Interrupted: CH2..3 not erased."
                                                 + LINK_DOES_NOT_ANSWER),
    }

    def check(self, output, **sim):
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(pattern(45))),
                           **dict({"status_01": 0xF0, "status_23": 0xF0, "hang_after_interrupt": 1}, **sim))
        self.assertEqual((run.stdout, run.returncode), (output, 0))
        self.assertGreaterEqual(run.seconds, 15)
        self.assertLess(run.seconds, 20)
        keys = [op.key() for op in run.trace]
        # The call after the one the interrupt came in hung, and nothing followed it.
        self.assertEqual(keys[-1][0], "hang")
        self.assertEqual(MAY_BE_RAISED in run.stdout, bool(requests_that_may_be_raised(run.trace)))
        self.assertLessEqual(len(keys) - keys.index(("interrupt", "2")), 3)
        self.assertFalse(run.trace.unloaded)
        interrupt_us = next(op.t_us for op in run.trace if op.name == "interrupt")
        print(f"\nthe run ended {run.seconds:.2f} s after its start; the interrupt came "
              f"{interrupt_us / 1e6:.3f} s after the library was loaded", end="")

    def signal_and_wait(self, process, then=None):
        """Sends SIGINT, and `then` seconds later a second one; the seconds to the end."""
        process.send_signal(signal.SIGINT)
        sent = time.monotonic()
        if then is not None:
            time.sleep(then)
            process.send_signal(signal.SIGINT)
        stdout = process.stdout.read()
        process.wait(timeout=60)
        return stdout, time.monotonic() - sent

    def test_a_second_interrupt_does_not_push_the_end_back(self):
        env = self.vantrel_env(status_01=0xF0, status_23=0xF0, hang_after_interrupt=1,
                               interrupt_at_writes=block_write(100, 1))
        path = self.write("fw.hex", hex_text(pattern(47)))
        with subprocess.Popen([os.environ["VANTREL"], "1", "2", "3", path], env=env,
                              stdout=subprocess.PIPE) as process:
            self.await_trace("hang ")
            stdout, ended = self.signal_and_wait(process, then=5)
        run = self.collect(stdout, process.returncode, ended)
        self.assertEqual((run.stdout, run.returncode),
                         (HEADER01 + PROGRAMMED + b"*" + unanswered(b"0..1", raised=False), 0))
        # 15 s after the board's own interrupt, which came just before; not 15 s after the last one.
        self.assertGreater(ended, 13)
        self.assertLess(ended, 18)  # 20 s, had the second interrupt restarted the bound
        self.assertFalse(run.trace.unloaded)

    def test_a_clean_stop_then_a_close_that_never_returns_names_no_pair(self):
        # Both withdrawals are written and answered: no request is raised any more, and the
        # bound's line says only that the close did not answer.
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(pattern(45))), status_01=0xF0,
                           status_23=0xF0, interrupt_at_writes=block_write(100, 1), hang_at_close=1)
        self.assertEqual((run.stdout, run.returncode),
                         (HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328) + LINK_DOES_NOT_ANSWER, 0))
        self.assertEqual([op.key() for op in run.trace[-3:]],
                         [("write", PAIR01.command, 0), ("write", PAIR01.control, 0), ("hang", "close")])
        self.assertGreaterEqual(run.seconds, 15)
        self.assertLess(run.seconds, 20)
        self.assertFalse(run.trace.unloaded)

    def test_a_close_that_hangs_after_a_whole_upgrade_is_no_success(self):
        image = pattern(48)
        env = self.vantrel_env(status_01=0xF0, status_23=0xF0, hang_at_close=1)
        with subprocess.Popen([os.environ["VANTREL"], "1", "2", "3", self.write("fw.hex", hex_text(image))],
                              env=env, stdout=subprocess.PIPE) as process:
            self.await_trace("hang close")
            stdout, ended = self.signal_and_wait(process)
        run = self.collect(stdout, process.returncode, ended)
        self.assertEqual((run.stdout, run.returncode),
                         (HEADER01 + pass_output() + HEADER23 + pass_output()
                          + b"\n\n !!! Interrupted: the link does not answer.", 0))
        self.assertGreaterEqual(ended, 14.9)
        self.assertLess(ended, 20)
        self.assertEqual(run.trace[-1].key(), ("hang", "close"))
        self.assertFalse(run.trace.unloaded)


one_test_per_case(LinkThatStopsAnswering, run=lambda self, case: self.check(case[1], **case[0]))


if __name__ == "__main__":
    unittest.main()
