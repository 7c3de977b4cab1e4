"""The Windows deliverables under Wine.

The Windows C runtime writes each "\\n" to standard output as CR LF, as a technician's console
shows it. These tests compare the whole output byte for byte with the program's text in which
every LF is CR LF, and nothing else differs.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import time
import unittest

from campaign import run_campaign

from support import (assert_marks_arrive_early, assert_pause_is_no_timeout, BACKUP, block_write,
                     BOARD_TYPE_REGISTER, CLASS, failed, full_pipe, HEADER01, HEADER23, hex_text, IMAGE_SIZE,
                     LINK_DOES_NOT_ANSWER, one_test_per_case, PAIR01, PAIR23, parse_trace, pass_output, pattern,
                     program_ops, PROGRAMMED, record, SENT, STANDARD, stopped, unanswered, UNLOCK, unlock_ops,
                     USAGE, window_closed)


# The cases that both builds run live in the modules of their kind; this one runs them under Wine.
from test_faults import PAUSE_CASES, PAUSED_RUN_OK
from test_stops import BlockedOutputCases, StalledLoadCases
from test_unanswered import HungCallCases, SilentFileCases
from wine_support import (DRIVER_LOG, PACKAGE, PREFIX, STANDINS, WINE, WineTest, crlf, driver_running,
                          process_with_command_line, run_in_console, wine_env, windows_path)

REHEARSAL_VANTREL = PACKAGE / "rehearsal" / "Vantrel.exe"
SKELDOR = PACKAGE / "Skeldor.exe"
TEST_PROGRAMS = pathlib.Path(os.environ.get("WINE_TEST_PROGRAMS", "."))
ROOT = pathlib.Path(__file__).resolve().parents[2]


class VantrelExe(WineTest):
    def test_full_upgrade_of_a_four_channel_board(self):
        image = pattern(11)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)), program=REHEARSAL_VANTREL)
        self.assertEqual(run.stdout, crlf(HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok"))
        self.assertEqual(run.returncode, 0)
        self.assertFlash(run, {"01": image, "23": image})
        self.assertNoViolations(run)
        self.assertOps(run, [("open", 1, 2, 3, 0, 0), ("read", BOARD_TYPE_REGISTER, 10)]
                       + unlock_ops(PAIR01) + unlock_ops(PAIR23) + program_ops(PAIR01, image)
                       + program_ops(PAIR23, image) + [("close",)])

    def test_bad_file_reaches_no_controller(self):
        text = record(0, 0, b"\x11" * 16) + ":10001000" + "22" * 16 + "00\r\n"
        run = self.vantrel("1", "2", "3", self.write("bad.hex", text), program=REHEARSAL_VANTREL)
        self.assertEqual(run.stdout, crlf(b"\n\n !!! Invalid record Format."))
        self.assertEqual(run.returncode, 0)
        self.assertEqual([op.key() for op in run.trace if op.key() == ("write", PAIR01.control, 0xF1)
                          or op.key() == ("write", PAIR23.control, 0xF1)], [])
        self.assertEqual(run.trace[-1].key(), ("close",))
        self.assertFlash(run, {"01": bytes(IMAGE_SIZE), "23": bytes(IMAGE_SIZE)})

    def test_a_controller_that_stops_answering_ends_the_run(self):
        image = pattern(12)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)), program=REHEARSAL_VANTREL,
                           board_type=3, status_23=0xF0, no_block_ack_23=100)
        self.assertEqual(run.stdout, crlf(b"\n\n Erasing ... \n\n Programming ...\n\n **"
                                          b"\n\n !!! CH2..3 Timeout: no acknowledgement for the block at 0x0320."))
        self.assertEqual(run.returncode, 0)
        self.assertLess(run.seconds, 10)
        self.assertEqual(run.trace[-1].key(), ("close",))

    def test_wrong_argument_count(self):
        stdout, code = self.run_windows(REHEARSAL_VANTREL, "1", "2")
        self.assertEqual((stdout, code), (crlf(b"\n !!! To few parameters."), 0))

    def test_firmware_in_folders_outside_the_ansi_code_page(self):
        image = pattern(13)
        for folder in ("Прошивка 固件", "Ünterordner"):
            with self.subTest(folder=folder):
                (self.dir / folder).mkdir()
                path = self.write(f"{folder}/fw.hex", hex_text(image))
                run = self.vantrel("1", "2", "3", path, program=REHEARSAL_VANTREL, status_01=0xF0, status_23=0xF0)
                self.assertEqual(run.stdout, crlf(HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok"))
                self.assertFlash(run, {"01": image, "23": image})

    def test_marks_arrive_before_the_run_ends(self):
        path = self.write("fw.hex", hex_text(pattern(14)))
        assert_marks_arrive_early(self, [WINE, str(REHEARSAL_VANTREL), "1", "2", "3", path], wine_env(), crlf)


class VantrelExePauses(WineTest):
    """A status read that the computer holds up past the poll's bound is no timeout."""

    def test_each_poll(self):
        image = pattern(19)
        path = self.write("fw.hex", hex_text(image))
        for name, (sim, output, bound) in PAUSE_CASES.items():
            with self.subTest(name):
                run = self.vantrel("1", "2", "3", path, program=REHEARSAL_VANTREL, status_01=0xF0,
                                   status_23=0xF0, **sim)
                self.assertEqual((run.stdout, run.returncode), (crlf(output), 0))
                assert_pause_is_no_timeout(self, run, sim, bound)
                self.assertEqual(run.trace[-1].key(), ("close",))
                if output == PAUSED_RUN_OK:
                    self.assertFlash(run, {"01": image, "23": image})


class VantrelExeFiles(WineTest):
    """The loader's decisions that depend on the platform's file access: binary mode, folders,
    sharing."""

    GOOD = record(0, 0, b"\x11" * 16) + record(0, 1)

    def run_file(self, path):
        return self.vantrel("1", "2", "3", path, program=REHEARSAL_VANTREL, status_01=0xF0, status_23=0xF0)

    def test_end_of_file_marks_blank_lines_and_missing_ends(self):
        image = bytearray(b"\xff" * IMAGE_SIZE)
        image[:16] = b"\x11" * 16
        ok = crlf(HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok")
        cases = {
            "a final end-of-file mark": (self.GOOD + "\x1a", ok),
            # A file opened in text mode would end at the mark and take this file too.
            "an end-of-file mark before junk": (self.GOOD + "\x1ajunk\r\n", crlf(b"\n\n !!! Invalid record Format.")),
            "blank lines": ("\r\n" + self.GOOD.replace("\r\n", "\r\n\r\n", 1) + "\n", ok),
            "no end-of-file record": (record(0, 0, b"\x11" * 16),
                                      crlf(b"\n\n !!! No end-of-file record: the file may be cut short.")),
        }
        for name, (text, output) in cases.items():
            with self.subTest(name):
                run = self.run_file(self.write("fw.hex", text))
                self.assertEqual(run.stdout, output)
                self.assertEqual(run.trace[-1].key(), ("close",))
                self.assertFlash(run, {"01": bytes(image), "23": bytes(image)} if output == ok
                                 else {"01": bytes(IMAGE_SIZE), "23": bytes(IMAGE_SIZE)})

    def test_a_path_that_is_no_readable_file(self):
        with self.subTest("a folder"):
            run = self.run_file(self.host_path(self.dir))
            self.assertEqual(run.stdout, crlf(b"\n\n !!! Firmware file cannot be read: Is a directory."))
        with self.subTest("a missing file"):
            run = self.run_file(self.host_path(self.dir / "absent.hex"))
            self.assertEqual(run.stdout, crlf(b"\n\n !!! File not found. Press any key to exit ... "))
        with self.subTest("held by another program without sharing"):
            path = self.write("held.hex", self.GOOD)
            with subprocess.Popen([WINE, str(STANDINS / "wine_idle.exe"), "30", path], env=wine_env(),
                                  stdout=subprocess.PIPE) as holder:
                self.assertEqual(holder.stdout.readline(), b"holding\r\n")
                run = self.run_file(path)
                holder.kill()
            self.assertEqual(run.stdout, crlf(b"\n\n !!! Firmware file cannot be read: error 32."))
            self.assertEqual([op.key() for op in run.trace if op.name == "write"], [])
        with self.subTest("held by an editor that shares it"):
            path = self.write("open.hex", self.GOOD)
            with subprocess.Popen([WINE, str(STANDINS / "wine_idle.exe"), "30", path, "writing"], env=wine_env(),
                                  stdout=subprocess.PIPE) as holder:
                self.assertEqual(holder.stdout.readline(), b"holding\r\n")
                run = self.run_file(path)
                holder.kill()
            self.assertEqual(run.stdout, crlf(HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok"))
        with self.subTest("a read that fails"):
            # Wine reads the Unix file, and a process's own memory cannot be read at offset 0.
            run = self.run_file(r"Z:\proc\self\mem")
            self.assertEqual(run.stdout, crlf(b"\n\n !!! Firmware file cannot be read: error 21."))
            self.assertEqual([op.key() for op in run.trace if op.name in ("write", "close")], [("close",)])
            self.assertEqual(run.trace[-1].key(), ("close",))

    def test_names_that_name_nothing_are_not_found(self):
        # No file, no folder, no drive, no such network path, and names that Windows cannot hold.
        (self.dir / "fw.hex").write_text(self.GOOD)
        folder = self.host_path(self.dir)
        for path in (folder + r"\fw?.hex", folder + r"\*.hex", folder + r"\<>.hex", r"Q:\fw.hex",
                     r"\\nohost\share\fw.hex", folder + r"\absent\fw.hex", folder + r"\fw.hex\x"):
            with self.subTest(path):
                run = self.run_file(path)
                self.assertEqual(run.stdout, crlf(b"\n\n !!! File not found. Press any key to exit ... "))
                self.assertEqual(run.trace[-1].key(), ("close",))

    def test_trace_and_flash_in_a_folder_outside_the_ansi_code_page(self):
        folder = self.dir / "Прошивка 固件"
        folder.mkdir()
        image = pattern(16)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)), program=REHEARSAL_VANTREL,
                           status_01=0xF0, status_23=0xF0, trace=self.host_path(folder / "trace.txt"),
                           flash_dir=self.host_path(folder))
        self.assertEqual(run.stdout, crlf(HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok"))
        trace = parse_trace(folder / "trace.txt")
        self.assertEqual(trace[-1].key(), ("close",))
        self.assertEqual((folder / "flash-01.bin").read_bytes(), image)
        self.assertEqual((folder / "flash-23.bin").read_bytes(), image)


class SimulatedBoardTrace(WineTest):
    def test_a_killed_run_keeps_what_happened_before_a_pause(self):
        # Killed in the 1 s pause after the unlock of channel pair 2-3, as soon as its last write
        # has reached the file: the board's own thread wrote it through.
        trace = self.dir / "trace.txt"
        firmware = windows_path(PACKAGE / "rehearsal" / "firmware.hex")
        env = dict(wine_env(), QUELM_SIM_TRACE=windows_path(trace))
        with subprocess.Popen([WINE, str(REHEARSAL_VANTREL), "1", "2", "3", firmware], env=env,
                              stdout=subprocess.DEVNULL) as process:
            self.await_trace(f"write 0x{PAIR23.control:04X} 0x{UNLOCK[1]:04X}")
            pid = windows_process(REHEARSAL_VANTREL, "1", "2", "3", firmware)
            self.assertIsNotNone(pid, "the program's own process was not found")
            os.kill(pid, signal.SIGKILL)
            process.wait(timeout=30)
        keys = [op.key() for op in parse_trace(trace)]
        self.assertEqual([key for key in keys if key[0] == "write"],
                         [("write", PAIR01.command, UNLOCK[0]), ("write", PAIR01.control, UNLOCK[1]),
                          ("write", PAIR23.command, UNLOCK[0]), ("write", PAIR23.control, UNLOCK[1])])
        self.assertNotIn(("close",), keys)


class VantrelExeInAConsole(WineTest):
    """The simulated board's interrupt is a Ctrl+C sent to the console, as a technician's key
    sends it. Wine gives the program a console in a pseudo-terminal."""

    def run_console(self, **sim):
        path = self.write("fw.hex", hex_text(pattern(17)))
        env = dict(wine_env(), QUELM_SIM_STATUS_01="0xF0", QUELM_SIM_STATUS_23="0xF0",
                   QUELM_SIM_TRACE=windows_path(self.dir / "trace.txt"))
        env.update({f"QUELM_SIM_{k.upper()}": str(v) for k, v in sim.items()})
        output = self.dir / "out.bin"
        code, seconds = run_in_console([WINE, REHEARSAL_VANTREL, "1", "2", "3", path], env, output, timeout=60)
        return output.read_bytes(), code, seconds, parse_trace(self.dir / "trace.txt")

    def test_ctrl_c_during_programming(self):
        stdout, code, _, trace = self.run_console(interrupt_at_writes=block_write(100, 1))
        self.assertEqual((stdout, code), (crlf(HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328)), 0))
        keys = [op.key() for op in trace]
        after = keys[keys.index(("interrupt", "2")) + 1:]
        self.assertLessEqual(after.count(("write", PAIR01.command, 0xF2)), 1)
        self.assertEqual(after[-3:], [("write", PAIR01.command, 0), ("write", PAIR01.control, 0), ("close",)])
        self.assertEqual(trace[-1].raised, ())

    def test_a_link_that_stops_answering_after_ctrl_c(self):
        stdout, code, seconds, trace = self.run_console(interrupt_at_writes=block_write(100, 1),
                                                        hang_after_interrupt=1)
        # The call that hangs is block 100's third data write: no request is raised.
        self.assertEqual((stdout, code), (crlf(HEADER01 + PROGRAMMED + b"*" + unanswered(b"0..1", raised=False)), 0))
        self.assertGreaterEqual(seconds, 15)
        self.assertLess(seconds, 19)
        self.assertEqual(trace[-1].name, "hang")
        self.assertFalse(trace.unloaded)  # no clean-up at exit ran on the hung link
        print(f"\nfrom Ctrl+C to the end of the run, Wine's start included: {seconds:.2f} s", end="")

    def test_a_clean_stop_then_a_close_that_never_returns_names_no_pair(self):
        stdout, code, seconds, trace = self.run_console(interrupt_at_writes=block_write(100, 1), hang_at_close=1)
        self.assertEqual((stdout, code), (crlf(HEADER01 + PROGRAMMED + b"*" + stopped(b"0..1", 0x328)
                                               + LINK_DOES_NOT_ANSWER), 0))
        keys = [op.key() for op in trace]
        self.assertEqual(keys[-3:], [("write", PAIR01.command, 0), ("write", PAIR01.control, 0), ("hang", "close")])
        self.assertGreaterEqual(seconds, 15)
        self.assertFalse(trace.unloaded)

    def test_without_a_console_the_run_goes_on_and_says_so_once(self):
        path = self.write("fw.hex", hex_text(pattern(18)))
        env = dict(wine_env(), QUELM_SIM_STATUS_01="0xF0", QUELM_SIM_STATUS_23="0xF0",
                   QUELM_SIM_INTERRUPT_AT_WRITES="1000,2000", QUELM_SIM_TRACE=windows_path(self.dir / "trace.txt"))
        done = subprocess.run([WINE, str(REHEARSAL_VANTREL), "1", "2", "3", path], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60, check=False)
        self.assertEqual(done.stdout, crlf(HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok"))
        self.assertEqual(done.stderr.count(b"quelmsim: no console to send Ctrl+C to"), 1)
        keys = [op.key() for op in parse_trace(self.dir / "trace.txt")]
        self.assertEqual([key for key in keys if key[0] == "interrupt"], [("interrupt", "2 not sent")] * 2)


class ConsoleEvents(WineTest):
    """The console handler, called as Windows calls it: each event is answered as handled; a
    logoff raises no stop; a close waits for the run's end, for at most 3 s, and then has the
    last word itself."""

    # case: least and most milliseconds held, result, stop requested after it
    EXPECTED = {
        "logoff": (0, 200, "TRUE", "0"),
        "close-later": (990, 1300, "TRUE", "1"),
        "close": (0, 200, "TRUE", "1"),
        "shutdown": (0, 200, "TRUE", "1"),
        "ctrl-c": (0, 200, "TRUE", "1"),
        "ctrl-break": (0, 200, "TRUE", "1"),
        "logoff-after": (0, 200, "TRUE", "1"),
    }

    def test_each_event(self):
        stdout, code = self.run_windows(TEST_PROGRAMS / "console_event_test.exe")
        self.assertEqual(code, 0)
        lines = [line.split() for line in stdout.decode().splitlines()]
        self.assertEqual([line[0] for line in lines], list(self.EXPECTED))
        for name, ms, result, stop in lines:
            with self.subTest(name):
                least, most, expected_result, expected_stop = self.EXPECTED[name]
                self.assertGreaterEqual(int(ms), least)
                self.assertLess(int(ms), most)
                self.assertEqual((result, stop), (expected_result, expected_stop))

    # In the cases below, the test program ends the process as Windows does once the handler
    # returns, or 5 s after the event by its own clock, with status 3. What the handler wrote by
    # then, and its own status 0 if it ended the process first, are judged by that clock, not by
    # how long Wine takes to start on a busy machine.

    def test_a_close_during_the_load_says_its_message_before_windows_ends_the_process(self):
        # The handler's own close ends the process itself (status 0); if the handler returned
        # first, Windows ends it (status 3). Either way the message must be out.
        stdout, code = self.run_windows(TEST_PROGRAMS / "console_event_test.exe", "lent")
        self.assertEqual(stdout, crlf(b"closed\n"))
        self.assertIn(code, (0, 3))


    # case: what the program prints before the last word, the pair named in it
    CLOSE_CASES = {
        # A link call that never returns.
        "hung": (b"", b"0..1"),
        # The link answers each read within 20 ms, and the erase takes longer than the grace: the
        # last word must not blame the link.
        "slow-erase": (b"", b"0..1"),
        # The closer's close of the lent link never returns: the handler keeps its grace all the
        # same, since it does not close the link itself.
        "lent-hung": (b"closing\n", None),
    }

    def test_a_close_that_outlasts_the_grace_says_the_window_closed(self):
        for case, (before, pair) in self.CLOSE_CASES.items():
            with self.subTest(case):
                started = time.monotonic()
                stdout, code = self.run_windows(TEST_PROGRAMS / "console_event_test.exe", case)
                seconds = time.monotonic() - started
                self.assertEqual((stdout, code), (crlf(before + window_closed(pair)), 0))
                self.assertGreaterEqual(seconds, 2.9)


    def test_a_pause_of_the_computer_during_the_grace_does_not_stretch_it(self):
        # Windows counts its grace by the clock: the process is stopped for 2.5 s right after the
        # handler began, and the handler must still give up 3 s after it began, not 3 s of
        # running time, which would come after Windows' 5 s. The process is found before the
        # event, so that the pause ends well before Windows' end however slowly the search goes
        # on a loaded machine. (A pause between the event and the handler's start would be
        # outside the handler's grace, which it can count only from its start.)
        exe = TEST_PROGRAMS / "console_event_test.exe"
        with subprocess.Popen([WINE, str(exe), "hung-on-go"], env=wine_env(), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
            deadline = time.monotonic() + 45
            while (pid := windows_process(exe, "hung-on-go")) is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIsNotNone(pid, "the program's own process was not found within 45 s")
            process.stdin.write(b"go\n")
            process.stdin.flush()
            self.assertEqual(process.stderr.readline().strip(), b"sent")
            self.assertEqual(process.stderr.readline().strip(), b"handling")
            os.kill(pid, signal.SIGSTOP)
            sent = time.monotonic()
            time.sleep(2.5)
            os.kill(pid, signal.SIGCONT)
            stdout, _ = process.communicate(timeout=30)
            ended = time.monotonic() - sent
        self.assertEqual((stdout, process.returncode), (crlf(window_closed(b"0..1")), 0))
        self.assertGreaterEqual(ended, 2.5)
        print(f"\nfrom the pause to the end, paused 2.5 s: {ended:.2f} s", end="")

    def test_a_close_while_a_print_blocks_in_its_flush_ends_the_process_without_a_word(self):
        # The print holds the output lock in its flush to a full pipe that nobody reads: past
        # the grace and the lock's bound the handler ends the process itself, 3.5 s after the
        # event and before Windows would, and writes nothing into the middle of that print.
        read_end, write_end, filler = full_pipe()
        with subprocess.Popen([WINE, str(TEST_PROGRAMS / "console_event_test.exe"), "blocked-print"],
                              env=wine_env(), stdout=write_end) as process:
            os.close(write_end)
            started = time.monotonic()
            while process.poll() is None and time.monotonic() - started < 60:
                time.sleep(0.02)
            ended = time.monotonic() - started
            if process.poll() is None:
                process.kill()
                self.fail("the process was still running 60 s after its start")
            with os.fdopen(read_end, "rb") as reader:
                output = reader.read()
        self.assertEqual(process.returncode, 0)
        self.assertNotIn(b"window closed", output[filler:])
        self.assertGreaterEqual(ended, 3.9)
        print(f"\nfrom the start to the end: {ended:.2f} s", end="")


class OpenErrors(WineTest):
    """The Windows errors that mean a firmware path names no file: those the C runtime reports
    as ENOENT, and a name Windows cannot hold. Any other is a file that cannot be read."""

    NAMES_NOTHING = {2: 1, 3: 1, 15: 1, 18: 1, 53: 1, 67: 1, 123: 1, 161: 1, 206: 1,
                     # access denied, sharing violation, bad parameter, not ready, a folder
                     5: 0, 32: 0, 87: 0, 21: 0, 267: 0}

    def test_table(self):
        stdout, code = self.run_windows(TEST_PROGRAMS / "open_error_test.exe", *map(str, self.NAMES_NOTHING))
        self.assertEqual(code, 0)
        got = {int(a): int(b) for a, b in (line.split() for line in stdout.decode().splitlines())}
        self.assertEqual(got, self.NAMES_NOTHING)


def windows_process(exe, *args):
    """The PID of the running Windows program `exe` with these arguments. `wine` starts a
    launcher first, which does not pass signals on; the program's own process shows its Windows
    path and its arguments as its command line. Other tests may run the same program meanwhile."""
    return process_with_command_line([windows_path(exe), *args])


def interrupt_windows_program(test, process, path):
    """Sends SIGINT to the running rehearsal Vantrel.exe given `path`, which Wine hands to its
    console handler as Ctrl+C; its output, and the seconds from the signal to its end."""
    pid = windows_process(REHEARSAL_VANTREL, "1", "2", "3", path)
    test.assertIsNotNone(pid, "the program's own process was not found")
    os.kill(pid, signal.SIGINT)
    sent = time.monotonic()
    stdout = process.stdout.read()
    process.wait(timeout=60)
    return stdout, time.monotonic() - sent


BLOCKS_BEFORE_SIGINT = 400  # blocks of channel pair 0-1 in the trace before the signal goes


def interrupt_during_programming(test, command, path):
    """Runs `command`, which starts the rehearsal Vantrel.exe with `path`, slowed down; sends
    SIGINT to that program's process once BLOCKS_BEFORE_SIGINT blocks are in the trace. The
    finished run, with the seconds from the signal to its end."""
    env = test.vantrel_env(wine_env(), status_01="0xF0", status_23="0xF0", status_read_delay_us=300)
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE) as process:
        test.await_trace(f"write 0x{PAIR01.command:04X} 0x00F2", BLOCKS_BEFORE_SIGINT)
        stdout, ended = interrupt_windows_program(test, process, path)
    return test.collect(stdout, process.returncode, ended)


class VantrelExeInterrupted(WineTest):
    """Wine delivers a SIGINT sent to the program's process to its console handler as Ctrl+C."""

    def test_ctrl_c_during_programming(self):
        path = self.write("fw.hex", hex_text(pattern(15)))
        run = interrupt_during_programming(self, [WINE, str(REHEARSAL_VANTREL), "1", "2", "3", path], path)
        keys = [op.key() for op in run.trace]
        blocks = keys.count(("write", PAIR01.command, 0xF2))
        self.assertGreaterEqual(blocks, BLOCKS_BEFORE_SIGINT)
        marks = (blocks + 79) // 80
        self.assertEqual(run.stdout, crlf(HEADER01 + PROGRAMMED + b"*" * (marks - 1) + stopped(b"0..1", blocks * 8)))
        # The last block was completed; then both withdrawals, and the close last.
        self.assertEqual(keys[-7:], [("write", PAIR01.command, 0xF2), ("read", PAIR01.status, 0xF0),
                                     ("write", PAIR01.command, 0), ("read", PAIR01.status, 0),
                                     ("write", PAIR01.command, 0), ("write", PAIR01.control, 0), ("close",)])
        self.assertEqual(run.trace[-1].raised, ())
        self.assertNoViolations(run)
        self.assertFalse(any(op.args[:1] == (PAIR23.control,) for op in run.trace))
        print(f"\nfrom SIGINT to the end of the process: {run.seconds * 1000:.0f} ms", end="")


class VantrelExeCtrlCIgnored(WineTest):
    """A run started with Ctrl+C ignored, as a parent that ignores it starts its children, keeps
    ignoring it: the SIGINT that stops a run during programming lets this one end with Ok."""

    def test_the_run_goes_on_to_the_end(self):
        image = pattern(16)
        path = self.write("fw.hex", hex_text(image))
        run = interrupt_during_programming(
            self, [WINE, str(TEST_PROGRAMS / "ctrl_c_ignored.exe"), windows_path(REHEARSAL_VANTREL), "1", "2", "3",
                   path], path)
        self.assertEqual((run.stdout, run.returncode),
                         (crlf(HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok"), 0))
        self.assertEqual(run.trace[-1].key(), ("close",))
        self.assertFlash(run, {"01": image, "23": image})


class WineVantrel:
    """The hooks of the cases that both builds run, for the rehearsal Vantrel.exe: Ctrl+C is sent
    as the Ctrl+C test sends it, to the program's own process."""

    def program(self):
        return REHEARSAL_VANTREL

    def extra_env(self):
        return wine_env()

    def text(self, output):
        return crlf(output)

    def program_pid(self, process, command):
        deadline = time.monotonic() + 30
        while (pid := windows_process(REHEARSAL_VANTREL, *command[2:])) is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIsNotNone(pid, "the program's own process was not found")
        return pid

    def interrupt(self, process, command):
        os.kill(self.program_pid(process, command), signal.SIGINT)

    def await_load_waits(self, process, command):
        """Under Wine the read waits in the server's calls, not in a poll of the program's own:
        the stop is sent as it comes."""

    def output_descriptor(self):
        return None  # Wine writes standard output through a descriptor of its own


class VantrelExeStalledLoad(WineVantrel, StalledLoadCases, WineTest):
    """Ctrl+C while the firmware file's read stalls: a FIFO through Z: blocks a read under Wine
    as a share that stops answering does on Windows. The native cases."""


class VantrelExeSilentFile(WineVantrel, SilentFileCases, WineTest):
    """The native cases of a firmware file that goes silent, through a FIFO on Z:."""


@one_test_per_case
class VantrelExeBlockedOutput(WineVantrel, BlockedOutputCases, WineTest):
    """The native blocked-output cases: the Windows C runtime's write blocks on the full pipe."""


@one_test_per_case
class VantrelExeHungCall(WineVantrel, HungCallCases, WineTest):
    """A few of the native cases of a link call that never returns, with no stop: the watch
    thread ends the run, with the same word of a request that may be raised."""

    CASES = {name: HungCallCases.ALL_CASES[name]
             for name in ("the erase withdrawal", "a data write", "a block request", "the open",
                          "the close after both passes")}


class RehearsalInstructions(WineTest):
    """The examples of rehearsal\\README.txt, pasted into cmd as they stand, in that folder."""

    def test_examples_run_as_written(self):
        text = (PACKAGE / "rehearsal" / "README.txt").read_text()
        examples = text.split("Settings of the simulated board")[0]
        lines = [line[4:] for line in examples.splitlines() if line.startswith("    ")]
        self.assertEqual(sum(line == "Vantrel.exe 1 2 3 firmware.hex" for line in lines), 3)
        script = self.dir / "examples.bat"
        script.write_bytes(("@echo off\r\n" + "".join(line + "\r\n" for line in lines)).encode())
        for old in PREFIX.glob("drive_c/users/*/**/rehearsal/trace.txt"):
            old.unlink()
        done = subprocess.run([WINE, "cmd", "/c", windows_path(script)], cwd=PACKAGE / "rehearsal",
                              env=wine_env(), stdout=subprocess.PIPE, timeout=120, check=False)
        ok = crlf(HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok")
        timeout = crlf(PROGRAMMED + b"*\n\n !!! CH2..3 Timeout: no acknowledgement for the block at 0x0320.")
        self.assertEqual(done.stdout, ok + ok + timeout)
        traces = list(PREFIX.glob("drive_c/users/*/**/rehearsal/trace.txt"))
        self.assertEqual(len(traces), 1)
        self.assertEqual(parse_trace(traces[0])[-1].key(), ("close",))
        self.assertTrue((traces[0].parent / "flash-23.bin").exists())


class PackageInstructions(WineTest):
    """The example lines of the package's top README.txt, pasted into cmd as they stand: the lines
    indented by four blanks that start a command. They run in a copy of the package in which the
    simulated board stands in for the board maker's QuelmComm.dll, and the test setup services
    name a device of the stand-in boot driver."""

    def test_examples_run_as_written(self):
        self.assertTrue(driver_running(), "the stand-in driver is not running")
        folder = self.dir / "package"
        shutil.copytree(PACKAGE, folder)
        shutil.copy(PACKAGE / "rehearsal" / "QuelmComm.dll", folder)
        shutil.copy(PACKAGE / "rehearsal" / "firmware.hex", folder)
        shutil.copy(STANDINS / "setupapi.dll", folder)
        text = (PACKAGE / "README.txt").read_text()
        lines = [line[4:] for line in text.splitlines()
                 if line.startswith("    ") and line[4:].startswith(("Vantrel.exe", "Skeldor.exe"))
                 and " > " not in line]  # the station's recipe has a test of its own
        self.assertEqual(lines, ["Vantrel.exe 1 2 3 firmware.hex", "Skeldor.exe", "Skeldor.exe --standard",
                                 "Skeldor.exe --help"])
        script = self.dir / "examples.bat"
        script.write_bytes(("@echo off\r\n" + "".join(line + "\r\n" for line in lines)).encode())
        env = wine_env(WINEDLLOVERRIDES="setupapi=n", SKELDOR_TEST_DEVICE_PATH=r"\\.\SkeldorBoardNow",
                       QUELM_SIM_TRACE=windows_path(self.dir / "trace.txt"))
        done = subprocess.run([WINE, "cmd", "/c", windows_path(script)], cwd=folder, env=env,
                              stdout=subprocess.PIPE, timeout=120, check=False)
        upgrade = HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok"
        self.assertEqual(done.stdout, crlf(upgrade + BACKUP + SENT + STANDARD + SENT + USAGE))
        self.assertEqual(parse_trace(self.dir / "trace.txt")[-1].key(), ("close",))


def station_recipe(text, indent):
    """The batch recipe of a page: its lines from "@echo off" to "echo Upgrade OK"."""
    lines = text.splitlines()
    start = lines.index(indent + "@echo off")
    end = lines.index(indent + "echo Upgrade OK", start)
    return [line[len(indent):] for line in lines[start:end + 1]]


class StationRecipe(WineTest):
    """The batch file that the package's README.txt and README.md give a station, run by Wine's
    cmd in a copy of the package with the simulated board: it tells a run that ended with Ok
    from one that failed, by the output, while Vantrel.exe's exit status stays 0."""

    # the board's settings, what the batch file prints, its exit status
    CASES = {
        "a whole upgrade": ({}, b"Upgrade OK\r\n", 0),
        "a controller that stops answering": ({"QUELM_SIM_NO_BLOCK_ACK_01": "100"},
                                              b"Upgrade FAILED: see upgrade.log\r\n", 1),
        "no link": ({"QUELM_SIM_FAIL_OPEN": "1"}, b"Upgrade FAILED: see upgrade.log\r\n", 1),
    }

    def test_the_outcome_by_the_output(self):
        recipe = station_recipe((PACKAGE / "README.txt").read_text(), "      ")
        self.assertEqual(recipe, station_recipe((ROOT / "README.md").read_text(), ""),
                         "README.md and the package's README.txt give the same recipe")
        folder = self.dir / "package"
        shutil.copytree(PACKAGE, folder)
        shutil.copy(PACKAGE / "rehearsal" / "QuelmComm.dll", folder)
        shutil.copy(PACKAGE / "rehearsal" / "firmware.hex", folder)
        (folder / "upgrade.bat").write_bytes("".join(line + "\r\n" for line in recipe).encode())
        for name, (sim, said, status) in self.CASES.items():
            with self.subTest(name):
                env = wine_env(QUELM_SIM_TRACE=windows_path(self.dir / "trace.txt"), **sim)
                done = subprocess.run([WINE, "cmd", "/c", "upgrade.bat"], cwd=folder, env=env,
                                      stdout=subprocess.PIPE, timeout=120, check=False)
                self.assertEqual((done.stdout, done.returncode), (said, status))
                log = (folder / "upgrade.log").read_bytes()
                self.assertEqual(log.endswith(b"\r\n\r\n Ok"), status == 0, log[-200:])


class VantrelExeCampaign(WineTest):
    @staticmethod
    def interrupt(folder, process, delay):
        """Ctrl+C as the Ctrl+C test sends it: SIGINT to the program's own process, if it still
        runs. Wine takes a while to start a program, and the run is short: the delay counts from
        the open of the link, or from the start when it is short."""
        start = time.monotonic()
        if delay >= 0.2:
            while not (folder / "trace.txt").exists() and process.poll() is None and time.monotonic() - start < 10:
                time.sleep(0.01)
            delay = (delay - 0.2) * 0.6
        time.sleep(delay)
        pid = windows_process(REHEARSAL_VANTREL, "1", "2", "3", windows_path(folder / "fw.hex"))
        if pid is not None and process.poll() is None:
            try:
                os.kill(pid, signal.SIGINT)
            except ProcessLookupError:
                pass

    def test_no_run_reports_a_failure_as_success(self):
        runs = int(os.environ.get("WINE_CAMPAIGN_RUNS", "20"))
        run_campaign(self, [WINE, str(REHEARSAL_VANTREL)], runs, workers=4, host_path=windows_path,
                     extra_env=wine_env(), crlf=crlf, interrupt=self.interrupt)


class SkeldorWithWineSetupServices(WineTest):
    """Wine's own setup services know no such device."""

    def test_no_device(self):
        for args in ((), ("--help",)):
            with self.subTest(args=args):
                stdout, code = self.run_windows(SKELDOR, *args)
                self.assertEqual(stdout, crlf(b"Cannot connect to device ...\n"))
                self.assertEqual(code, 255)


class SkeldorWithTestSetupServices(WineTest):
    """Skeldor.exe with the test-only setupapi.dll beside it, in place of Wine's."""

    def setUp(self):
        super().setUp()
        self.exe = self.dir / "Skeldor.exe"
        shutil.copy(SKELDOR, self.exe)
        shutil.copy(STANDINS / "setupapi.dll", self.dir / "setupapi.dll")
        self.log = self.dir / "setupapi.log"

    def skeldor(self, *args, device=r"\\.\NUL"):
        self.log.unlink(missing_ok=True)
        stdout, code = self.run_windows(self.exe, *args, WINEDLLOVERRIDES="setupapi=n",
                                        SKELDOR_TEST_DEVICE_PATH=device,
                                        SKELDOR_TEST_SETUPAPI_LOG=windows_path(self.log))
        return stdout, code, self.log.read_text().splitlines() if self.log.exists() else []

    def test_refused_request_is_reported(self):
        # The null device opens, but Wine refuses the control request on it: access denied.
        for args, message in (((), BACKUP), (("--standard",), STANDARD)):
            with self.subTest(args=args):
                stdout, code, _ = self.skeldor(*args)
                self.assertEqual((stdout, code), (crlf(message + failed(5)), 1))

    def test_usage_paths(self):
        bad = b"Incorrect number of arguments.\n" + USAGE
        for args, output, status in ((("--help",), USAGE, 0), (("-h",), USAGE, 0), (("-x",), bad, 1),
                                     (("\uff0dstd",), bad, 1), (("a", "b"), USAGE, 1)):
            with self.subTest(args=args):
                stdout, code, _ = self.skeldor(*args)
                self.assertEqual((stdout, code), (crlf(output), status))

    def test_setup_calls_carry_the_32_bit_record_sizes(self):
        _, _, log = self.skeldor("-h")
        self.assertEqual(log[:4], [
            f"SetupDiGetClassDevsA class={CLASS} enumerator=null parent=null flags=0x12",
            f"SetupDiEnumDeviceInterfaces list=ok info=null class={CLASS} index=0 cbSize=28",
            "SetupDiGetDeviceInterfaceDetailA list=ok detail=null detail.cbSize=0 size=0 required=set "
            "info=null info.cbSize=0",
            "SetupDiGetDeviceInterfaceDetailA list=ok detail=set detail.cbSize=5 size=12 required=set "
            "info=set info.cbSize=28",
        ])
        self.assertEqual(log[4:], ["SetupDiDestroyDeviceInfoList list=ok"])


class SkeldorWithStandInDriver(SkeldorWithTestSetupServices):
    """Skeldor.exe end to end: the test setup services name a device of the stand-in driver."""

    REWRITTEN = 20  # the byte the driver writes on output

    def driver_log(self):
        return DRIVER_LOG.read_text().splitlines() if DRIVER_LOG.exists() else []

    def send(self, device, *args):
        DRIVER_LOG.unlink(missing_ok=True)
        stdout, code, _ = self.skeldor(*args, device=rf"\\.\SkeldorBoard{device}")
        return stdout, code, self.driver_log()

    @staticmethod
    def blocks(log, what):
        return [bytes.fromhex(line.split(f" {what} ", 1)[1]) for line in log if f" {what} " in line]

    def test_driver_end_to_end(self):
        self.assertTrue(driver_running(), "the stand-in driver is not running")
        for device in ("Now", "Later"):
            for args, message, values in (((), BACKUP, (1, 0)), (("-std",), STANDARD, (3, 2))):
                with self.subTest(device=device, args=args):
                    stdout, code, log = self.send(device, *args)
                    self.assertEqual((stdout, code), (crlf(message + SENT), 0))
                    first = bytes([0x40, 0xB0, values[0], 0]) + bytes(34)
                    rewritten = bytearray(first)
                    rewritten[self.REWRITTEN] = 0xA5
                    second = bytearray(rewritten)
                    second[2] = values[1]
                    self.assertEqual(self.blocks(log, "in"), [first, bytes(second)])
                    # Each request completes before the next one arrives.
                    self.assertEqual([line.split()[3] for line in log], ["in", "completed"] * 2)

        with self.subTest("each message as it is printed"):
            # Two requests of 300 ms each: the first message comes well before the end.
            DRIVER_LOG.unlink(missing_ok=True)
            env = wine_env(WINEDLLOVERRIDES="setupapi=n", SKELDOR_TEST_DEVICE_PATH=r"\\.\SkeldorBoardLater",
                           SKELDOR_TEST_SETUPAPI_LOG=windows_path(self.log))
            start = time.monotonic()
            with subprocess.Popen([WINE, str(self.exe)], env=env, stdout=subprocess.PIPE) as process:
                first = process.stdout.readline()
                first_at = time.monotonic() - start
                rest = process.stdout.read()
                process.wait(timeout=60)
                ended_at = time.monotonic() - start
            self.assertEqual(first + rest, crlf(BACKUP + SENT))
            self.assertLess(first_at, ended_at - 0.4)

        with self.subTest("refused"):
            stdout, code, log = self.send("Refuse")
            self.assertEqual((stdout, code), (crlf(BACKUP + failed(5)), 1))
            self.assertEqual(len(self.blocks(log, "in")), 1)

        with self.subTest("never completed: cancelled after 5 s"):
            start = time.monotonic()
            stdout, code, log = self.send("Never")
            seconds = time.monotonic() - start
            self.assertEqual((stdout, code), (crlf(BACKUP + failed(1460)), 1))
            self.assertEqual(len(self.blocks(log, "in")), 1)
            self.assertEqual(len(self.blocks(log, "completed cancelled out")), 1)
            self.assertGreaterEqual(seconds, 5)
            self.assertLess(seconds, 9)


if __name__ == "__main__":
    unittest.main()
