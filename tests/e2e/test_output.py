"""Vantrel's standard output, natively: a reader that goes away early or before the first print,
standard output closed, and output that arrives as it happens."""
import os
import subprocess
import time
import unittest

from support import (assert_marks_arrive_early, await_any_thread_in, full_pipe, HEADER01, hex_text, parse_trace,
                     pass_output, pattern, ProgramTest, read_late)


class ClosedOutput(ProgramTest):
    """Natively a closed pipe or a hangup must not kill the run mid-exchange."""

    def test_a_reader_that_stops_early(self):
        image = pattern(46)
        path = self.write("fw.hex", hex_text(image))
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
        env.update(QUELM_SIM_TRACE=str(self.dir / "trace.txt"), QUELM_SIM_FLASH_DIR=str(self.dir),
                   QUELM_SIM_STATUS_01="0xF0", QUELM_SIM_STATUS_23="0xF0")
        # As `Vantrel ... | head -c 60`.
        with subprocess.Popen([os.environ["VANTREL"], "1", "2", "3", path], env=env,
                              stdout=subprocess.PIPE) as process:
            first = process.stdout.read(60)
            process.stdout.close()
            process.wait(timeout=30)
        self.assertEqual(first, (HEADER01 + pass_output())[:60])
        self.assertEqual(process.returncode, 0)
        trace = parse_trace(self.dir / "trace.txt")
        self.assertEqual(trace[-1].key(), ("close",))
        self.assertEqual(trace[-1].raised, ())
        self.assertEqual((self.dir / "flash-23.bin").read_bytes(), image)


class ClosedOutputBeforeTheLink(ProgramTest):
    """A reader gone before the first print, as `(sleep 0.3; Vantrel ...) | true`: no path ends
    with a signal's status."""

    CASES = {
        "wrong argument count": ((), {}),
        "the open fails": (("1", "2", "3", "fw.hex"), {"fail_open": 1}),
        "the board-type read fails": (("1", "2", "3", "fw.hex"), {"fail_board_type": 1}),
        "a missing file": (("1", "2", "3", "absent.hex"), {}),
    }

    def test_each_path_exits_0(self):
        self.write("fw.hex", hex_text(pattern(49)))
        for name, (args, sim) in self.CASES.items():
            with self.subTest(name):
                read_end, write_end = os.pipe()
                os.close(read_end)
                args = [str(self.dir / a) if a.endswith(".hex") else a for a in args]
                done = subprocess.run([os.environ["VANTREL"], *args], env=self.vantrel_env(**sim), stdout=write_end,
                                      timeout=30, check=False)
                os.close(write_end)
                self.assertEqual(done.returncode, 0)


class TraceBesideClosedDescriptors(ProgramTest):
    def test_the_trace_never_takes_the_programs_output(self):
        # Standard output closed: the trace file, opened first, would get descriptor 1.
        image = pattern(50)
        env = self.vantrel_env(status_01=0xF0, status_23=0xF0)
        command = f'exec "$0" 1 2 3 "$1" >&- 2>&-'
        done = subprocess.run(["sh", "-c", command, os.environ["VANTREL"], self.write("fw.hex", hex_text(image))],
                              env=env, timeout=60, check=False)
        run = self.collect(b"", done.returncode, 0)
        self.assertEqual(run.returncode, 0)
        self.assertNotIn(b"Erasing", (self.dir / "trace.txt").read_bytes())
        self.assertEqual(run.trace[-1].key(), ("close",))
        self.assertFlash(run, {"01": image, "23": image})


class NonBlockingOutputReadLate(ProgramTest):
    """Standard output a full pipe that the parent left non-blocking, and a link open that never
    returns: the watch's last word, 30 s on, waits in poll for the output to take more. Its reader
    comes 7 s after that wait began, well inside the output's stall bound."""

    def test_the_last_word_arrives_whole(self):
        read_end, write_end, filler = full_pipe()
        os.set_blocking(write_end, False)
        env = self.vantrel_env(hang_at_open=1)
        command = [os.environ["VANTREL"], "1", "2", "3", self.write("fw.hex", hex_text(pattern(57)))]
        with subprocess.Popen(command, env=env, stdout=write_end) as process:
            os.close(write_end)
            await_any_thread_in(self, process.pid, "7 ", timeout=60)  # poll
            output, ended = read_late(self, process, read_end, time.monotonic(), 7)
        run = self.collect(output[filler:], process.returncode, ended)
        self.assertEqual((run.stdout, run.returncode), (b"\n !!! Communication Error: the link does not answer.", 0))
        self.assertEqual(run.trace[-1].key(), ("hang", "open"))
        self.assertLess(ended, 3)


class OutputAsItHappens(ProgramTest):
    def test_marks_arrive_before_the_run_ends(self):
        path = self.write("fw.hex", hex_text(pattern(42)))
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
        assert_marks_arrive_early(self, self.command(os.environ["VANTREL"]) + ["1", "2", "3", path], env)


if __name__ == "__main__":
    unittest.main()
