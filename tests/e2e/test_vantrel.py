"""Vantrel end to end against the simulated board."""
import os
import pathlib
import subprocess
import sys
import time
import unittest

from support import (BOARD_TYPE_REGISTER, fifo_writer, HEADER01, HEADER23, hex_text, IMAGE_SIZE, PAIR01, PAIR23,
                     parse_trace, pass_output, pattern, program_ops, PROGRAMMED, ProgramTest, record, RUN_TIMEOUT,
                     unlock_ops)

OPEN = ("open", 1, 2, 3, 0, 0)
SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "samples" / "firmware.hex"
BOARD_TYPE_READ = ("read", BOARD_TYPE_REGISTER, 10)


def gap_after(trace, index):
    """Microseconds between operation `index` and the next one."""
    return trace[index + 1].t_us - trace[index].t_us


class Upgrade(ProgramTest):
    def test_four_channel_board_gets_both_controllers_in_order(self):
        image = pattern(7)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)))
        self.assertEqual(run.stdout, HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok")
        self.assertEqual(run.returncode, 0)
        self.assertFlash(run, {"01": image, "23": image})
        self.assertNoViolations(run)
        self.assertOps(run, [OPEN, BOARD_TYPE_READ] + unlock_ops(PAIR01) + unlock_ops(PAIR23)
                       + program_ops(PAIR01, image) + program_ops(PAIR23, image) + [("close",)])
        # The unlock pauses: 100 ms after channel pair 0-1, 1000 ms after channel pair 2-3.
        self.assertGreaterEqual(gap_after(run.trace, 4), 100_000)
        self.assertLess(gap_after(run.trace, 4), 900_000)
        self.assertGreaterEqual(gap_after(run.trace, 7), 1_000_000)

    def test_other_board_types_serve_channel_pair_23_alone_without_header(self):
        image = pattern(3)
        path = self.write("fw.hex", hex_text(image))
        # An earlier run's image of channel pair 0-1: the folder must hold only this run's results.
        self.write("flash-01.bin", pattern(9))
        for board_type in (0, 11, 0x10A, 0xFFFF):
            with self.subTest(board_type=hex(board_type)):
                run = self.vantrel("1", "2", "3", path, board_type=board_type)
                self.assertEqual(run.stdout, pass_output() + b"\n\n Ok")
                self.assertFlash(run, {"23": image})
                self.assertNoViolations(run)
                self.assertOps(run, [OPEN, ("read", BOARD_TYPE_REGISTER, board_type)]
                               + unlock_ops(PAIR23) + program_ops(PAIR23, image) + [("close",)])
                self.assertGreaterEqual(gap_after(run.trace, 4), 1_000_000)

    def test_unlocked_controllers_get_no_unlock_code_and_no_pause(self):
        image = pattern(5)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)),
                           status_01=0xF0, status_23=0xF0)
        self.assertEqual(run.stdout[-5:], b"\n\n Ok")
        self.assertOps(run, [OPEN, BOARD_TYPE_READ, ("read", PAIR01.status, 0xF0),
                             ("read", PAIR23.status, 0xF0)] + program_ops(PAIR01, image)
                       + program_ops(PAIR23, image) + [("close",)])
        # No unlock pause: 100 ms after channel pair 0-1 would fall between the two status reads,
        # which follow each other at once; 1 s after channel pair 2-3 before the first erase,
        # after the load, whose time depends on how busy the machine is.
        self.assertLess(run.trace[3].t_us - run.trace[2].t_us, 90_000)
        self.assertLess(run.trace[4].t_us - run.trace[3].t_us, 900_000)

    def test_sparse_file_leaves_the_rest_erased_and_is_still_sent_whole(self):
        image = bytearray(b"\xff" * IMAGE_SIZE)
        image[0x100:0x104] = b"\x01\x02\x03\x04"
        text = record(0x100, 0, b"\x01\x02\x03\x04") + record(0, 4, b"\x00\x01") + record(0, 1)
        run = self.vantrel("1", "2", "3", self.write("fw.hex", text), status_01=0xF0, status_23=0xF0)
        self.assertFlash(run, {"01": bytes(image), "23": bytes(image)})
        writes = [op for op in run.trace if op.name == "write" and op.args[0] == PAIR23.data[0]]
        self.assertEqual(len(writes), IMAGE_SIZE // 8)


class FirmwareThroughAPipe(ProgramTest):
    def test_a_fifo_whose_writer_closed_after_the_whole_file_loads_at_once(self):
        # The writer has gone by the time the load reads the end: poll then shows the hang-up
        # alone, no data, and the read that follows it gives the end of the file.
        image = pattern(8)
        fifo = self.dir / "fw.hex"
        os.mkfifo(fifo)
        env = self.vantrel_env(status_01=0xF0, status_23=0xF0)
        started = time.monotonic()
        with subprocess.Popen([os.environ["VANTREL"], "1", "2", "3", str(fifo)], env=env,
                              stdout=subprocess.PIPE) as process:
            with fifo_writer(self, fifo, process) as writer:
                writer.write(hex_text(image).encode())
            written = time.monotonic()
            stdout = process.stdout.read()
            process.wait(timeout=RUN_TIMEOUT)
        run = self.collect(stdout, process.returncode, time.monotonic() - started)
        self.assertEqual((run.stdout, run.returncode),
                         (HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok", 0))
        self.assertFlash(run, {"01": image, "23": image})
        # The first erase request follows the file's end at once, not a bound later.
        erase = next(op for op in run.trace if op.key() == ("write", PAIR01.control, 0xF1))
        self.assertLess(erase.t_us / 1e6 - (written - started), 5)


class ConnectionParameters(ProgramTest):
    def test_parameters_reach_link_open_as_converted(self):
        hex_path = self.write("fw.hex", record(0, 0, b"\x01") + record(0, 1))
        cases = [(("  42", "+7", "-1"), (42, 7, -1)),
                 (("12abc", "abc", ""), (12, 0, 0)),
                 (("99999999999", "-99999999999", "2147483647"), (2147483647, -2147483648, 2147483647))]
        for args, values in cases:
            with self.subTest(args=args):
                run = self.vantrel(*args, hex_path, board_type=0, status_23=0xF0)
                self.assertEqual(run.trace[0].key(), ("open",) + values + (0, 0))
                self.assertEqual(run.stdout[-5:], b"\n\n Ok")


class DriverFailures(ProgramTest):
    def test_wrong_argument_count_makes_no_link_operation(self):
        for args in ([], ["1", "2", "3"], ["1", "2", "3", "fw.hex", "5"]):
            with self.subTest(count=len(args)):
                run = self.vantrel(*args)
                self.assertEqual(run.stdout, b"\n !!! To few parameters.")
                self.assertEqual(run.returncode, 0)
                self.assertIsNone(run.trace)  # the board was never touched

    def test_failed_open(self):
        run = self.vantrel("1", "2", "3", "fw.hex", fail_open=1)
        self.assertEqual(run.stdout, b"\n !!! Communication Error.")
        self.assertEqual(run.returncode, 0)
        self.assertOps(run, [("open", 1, 2, 3, 0, -1)])

    def test_failed_board_type_read_ends_without_close(self):
        run = self.vantrel("1", "2", "3", self.write("fw.hex", record(0, 1)), fail_board_type=1)
        self.assertEqual(run.stdout, b"\n !!! Error on board type reading. Press any key to exit ... ")
        self.assertEqual(run.returncode, 0)
        self.assertOps(run, [OPEN, ("read", BOARD_TYPE_REGISTER, None)])

    def test_load_failure_after_both_unlocks_closes_once_and_erases_nothing(self):
        good = record(0, 0, b"\x11" * 16)
        cases = {
            "missing file": (None, b"\n\n !!! File not found. Press any key to exit ... "),
            "bad checksum": (good + good[:-4] + "00\r\n", b"\n\n !!! Invalid record Format."),
            "past the image": (record(0x77F8, 0, b"\x00" * 16), b"\n\n !!! Invalid record Format."),
            "short record": (":10000000\r\n", b"\n\n !!! Invalid record Format."),
            "no colon": (good + good[1:], b"\n\n !!! Invalid record Format."),
            "empty file": ("", b"\n\n !!! No firmware data in file."),
            "no data record": (record(0, 4, b"\x00\x01") + record(0x10, 0) + record(0, 1),
                               b"\n\n !!! No firmware data in file."),
            # The sample firmware cut short at a line end, as an interrupted copy leaves it.
            "cut short": ("".join(SAMPLE.read_text().splitlines(keepends=True)[:500]),
                          b"\n\n !!! No end-of-file record: the file may be cut short."),
            "end-of-file mark before more text": (good + record(0, 1) + "\x1a" + good,
                                                  b"\n\n !!! Invalid record Format."),
            "a folder": (pathlib.Path, b"\n\n !!! Firmware file cannot be read: Is a directory."),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                if text is None:
                    path = str(self.dir / "absent.hex")
                elif text is pathlib.Path:
                    path = str(self.dir)
                else:
                    path = self.write("bad.hex", text)
                run = self.vantrel("1", "2", "3", path)
                self.assertEqual(run.stdout, message)
                self.assertEqual(run.returncode, 0)
                self.assertOps(run, [OPEN, BOARD_TYPE_READ] + unlock_ops(PAIR01) + unlock_ops(PAIR23)
                               + [("close",)])
                self.assertFlash(run, {"01": bytes(IMAGE_SIZE), "23": bytes(IMAGE_SIZE)})


    def test_file_without_read_permission_is_not_reported_missing(self):
        if os.geteuid() == 0:
            self.skipTest("root reads a file whatever its permissions")
        path = self.write("locked.hex", hex_text(pattern(8)))
        os.chmod(path, 0)
        run = self.vantrel("1", "2", "3", path, status_01=0xF0, status_23=0xF0)
        self.assertEqual(run.stdout, b"\n\n !!! Firmware file cannot be read: Permission denied.")
        self.assertOps(run, [OPEN, BOARD_TYPE_READ, ("read", PAIR01.status, 0xF0), ("read", PAIR23.status, 0xF0),
                             ("close",)])

    def test_blank_lines_and_a_final_end_of_file_mark_are_no_records(self):
        image = pattern(6)
        text = hex_text(image).replace("\r\n", "\r\n\r\n", 40) + "\n\x1a"
        run = self.vantrel("1", "2", "3", self.write("fw.hex", text), status_01=0xF0, status_23=0xF0)
        self.assertEqual(run.stdout, HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok")
        self.assertFlash(run, {"01": image, "23": image})


def link_error(pair, register, where):
    return b"\n\n !!! CH%s Link error: write to %s failed %s." % (pair, register, where)


class LostWrites(ProgramTest):
    """One link write fails and is lost: the run stops there, and only the close follows."""

    PROGRAMMED = b"\n\n Erasing ... \n\n Programming ...\n\n *"
    # settings of the lost write, the board's status words, the output
    CASES = {
        "unlock, command": ({"lose_write": 1}, 0, link_error(b"0..1", b"command", b"for the unlock code")),
        "unlock of 2-3, control": ({"lose_write": 4}, 0, link_error(b"2..3", b"control", b"for the unlock code")),
        "erase request": ({"lose_write": 1}, 0xF0,
                          HEADER01 + link_error(b"0..1", b"control", b"for the erase request")),
        "erase withdrawal": ({"lose_write": 2}, 0xF0,
                             HEADER01 + b"\n\n Erasing ... " + link_error(b"0..1", b"control", b"for the erase withdrawal")),
        "clear before the first block": (
            {"lose_write": 4}, 0xF0,
            HEADER01 + b"\n\n Erasing ... \n\n Programming ...\n\n"
            + link_error(b"0..1", b"control", b"before the first block")),
        "data0 of block 0": ({"lose_write": 1, "lose_write_register": PAIR01.data[0]}, 0xF0,
                             HEADER01 + PROGRAMMED + link_error(b"0..1", b"data0", b"for the block at 0x0000")),
        "data1 of block 100": ({"lose_write": 101, "lose_write_register": PAIR01.data[1]}, 0xF0,
                               HEADER01 + PROGRAMMED + b"*" + link_error(b"0..1", b"data1", b"for the block at 0x0320")),
        "data2 of block 81": ({"lose_write": 82, "lose_write_register": PAIR01.data[2]}, 0xF0,
                              HEADER01 + PROGRAMMED + b"*" + link_error(b"0..1", b"data2", b"for the block at 0x0288")),
        "data3 of block 2 of 2-3": (
            {"lose_write": 3, "lose_write_register": PAIR23.data[3]}, 0xF0,
            HEADER01 + pass_output() + HEADER23 + PROGRAMMED + link_error(b"2..3", b"data3", b"for the block at 0x0010")),
        "request of block 0 of 2-3": (
            {"lose_write": 2, "lose_write_register": PAIR23.command}, 0xF0,
            HEADER01 + pass_output() + HEADER23 + PROGRAMMED
            + link_error(b"2..3", b"command", b"for the block at 0x0000")),
        "withdrawal of the last block": (
            {"lose_write": 2 + 2 * 3840 - 1, "lose_write_register": PAIR01.command}, 0xF0,
            HEADER01 + PROGRAMMED + b"*" * 47 + link_error(b"0..1", b"command", b"for the block at 0x77F8")),
        "closing withdrawal of 2-3": (
            {"lose_write": 4, "lose_write_register": PAIR23.control}, 0xF0,
            HEADER01 + pass_output() + HEADER23 + pass_output()
            + link_error(b"2..3", b"control", b"after the last block")),
    }

    def test_each_position(self):
        image = pattern(31)
        path = self.write("fw.hex", hex_text(image))
        for name, (sim, status, output) in self.CASES.items():
            with self.subTest(name):
                run = self.vantrel("1", "2", "3", path, status_01=status, status_23=status, **sim)
                self.assertEqual(run.stdout, output)
                self.assertEqual(run.returncode, 0)
                self.assertNoViolations(run)
                lost = [i for i, op in enumerate(run.trace) if op.name == "write" and op.args[2:] == (-1,)]
                self.assertEqual(len(lost), 1)
                self.assertEqual([op.key() for op in run.trace[lost[0] + 1:]], [("close",)])
                if status == 0:  # stopped at the unlock, before the file was read: nothing erased
                    self.assertFlash(run, {"01": bytes(IMAGE_SIZE), "23": bytes(IMAGE_SIZE)})


class OtherLinkLibrary(ProgramTest):
    """Another build of libQuelmComm.so, put in place by the dynamic linker."""

    def check(self, env):
        image = pattern(4)
        log = self.dir / "alt.log"
        run = self.vantrel("1", "2", "3", self.write("fw.hex", hex_text(image)),
                           env=dict(env, ALT_LINK_LOG=str(log)))
        self.assertEqual(run.stdout, HEADER01 + pass_output() + HEADER23 + pass_output() + b"\n\n Ok")
        self.assertIsNone(run.trace)  # the simulated board was not loaded
        expected = ([OPEN, BOARD_TYPE_READ] + unlock_ops(PAIR01) + unlock_ops(PAIR23)
                    + program_ops(PAIR01, image) + program_ops(PAIR23, image))
        writes = [op for op in expected if op[0] == "write"]
        digest = 0xCBF29CE484222325
        for _, address, value in writes:
            digest = ((digest ^ (address << 16 | value)) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        self.assertEqual(log.read_text().split(),
                         ["open", "1", "2", "3", "close", str(len(writes)),
                          str(len(expected) - len(writes) - 1), f"{digest:016x}"])

    def test_library_path(self):
        self.check({"LD_LIBRARY_PATH": os.environ["ALT_LINK_DIR"]})

    def test_preload(self):
        self.check({"LD_PRELOAD": os.path.join(os.environ["ALT_LINK_DIR"], "libQuelmComm.so")})


if __name__ == "__main__":
    unittest.main()


class Demo(ProgramTest):
    """samples/demo.py, as the demo preset runs it: it counts what the trace holds, repeats
    included, on a clean board whatever the caller's settings."""

    def test_the_counts_are_the_traces_on_a_clean_board(self):
        root = pathlib.Path(__file__).resolve().parents[2]
        out = self.dir / "demo-run"
        env = dict(os.environ, QUELM_SIM_ACK_AFTER_READS="3", QUELM_SIM_FAIL_OPEN="1")
        done = subprocess.run([sys.executable, str(root / "samples" / "demo.py"), "--vantrel", os.environ["VANTREL"],
                               "--hex", str(root / "samples" / "firmware.hex"), "--out", str(out)],
                              env=env, stdout=subprocess.PIPE, timeout=RUN_TIMEOUT, check=False)
        text = done.stdout.decode()
        self.assertEqual(done.returncode, 0, text)
        self.assertIn("[a clean board: left out QUELM_SIM_ACK_AFTER_READS, QUELM_SIM_FAIL_OPEN]", text)
        trace = parse_trace(out / "trace.txt")
        writes = sum(op.count for op in trace if op.name == "write")
        reads = sum(op.count for op in trace if op.name == "read")
        self.assertIn(f"[simulated board: {writes} writes, {reads} reads, 0 protocol violations;", text)

    def test_repeats_count_as_the_operations_they_stand_for(self):
        import demo
        trace = self.dir / "trace.txt"
        trace.write_text("0 open 1 2 3 0 -> 0\n1 read 0x1038 -> 0 0x0000\n2 repeat 400\n3 write 0x1034 0x00F2\n"
                         "4 read 0x1038 -> 0 0x00F0\n5 repeat 2\n6 violation a text\n7 close\n")
        ops, violations = demo.count_operations(trace)
        self.assertEqual((ops["read"], ops["write"], violations), (404, 1, ["a text"]))
