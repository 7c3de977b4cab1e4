"""Skeldor end to end against the simulated boot device."""
import os
import subprocess
import time
import unittest

from support import (BACKUP, BLOCK_SIZE, CLASS, failed, NO_DEVICE, parse_boot_trace, ProgramTest, RUN_TIMEOUT, SENT,
                     STANDARD, USAGE)

WIDE = os.environ.get("WORD_BITS", "64") == "64"
INTERFACE_SIZE, DEVINFO_SIZE, DETAIL_SIZE = (32, 32, 8) if WIDE else (28, 28, 5)
def block(value):
    return bytes([0x40, 0xB0, value & 0xFF, value >> 8]) + bytes(BLOCK_SIZE - 4)


class BootRun:
    def __init__(self, done, trace_path):
        self.stdout = done.stdout
        self.returncode = done.returncode
        # No trace: the device services were never called.
        self.traced = trace_path.exists()
        (self.calls, self.requests, self.completions, self.violations,
         self.left_open) = parse_boot_trace(trace_path) if self.traced else ([], [], [], [], None)

    def called(self, name):
        return [c for c in self.calls if c.startswith(name + " ")]


class SkeldorTest(ProgramTest):
    def skeldor(self, *args, wrap=(), env_extra=None, **sim):
        env = {k: v for k, v in os.environ.items() if not k.startswith("BOOTDEV_SIM_")}
        env.update(env_extra or {})
        env["BOOTDEV_SIM_TRACE"] = str(self.dir / "boot.txt")
        env.update({f"BOOTDEV_SIM_{k.upper()}": str(v) for k, v in sim.items()})
        if env.pop("BOOTDEV_SIM_ASYNCH", "0") != "0":
            env["BOOTDEV_SIM_ASYNC"] = "1"
        done = subprocess.run([*wrap, os.environ["SKELDOR"], *args], env=env,
                              stdout=subprocess.PIPE, timeout=RUN_TIMEOUT, check=False)
        run = BootRun(done, self.dir / "boot.txt")
        # On every path: no misuse of the device services, and the device handle closed.
        self.assertEqual(run.violations, [])
        self.assertNotIn("device0", run.left_open or [])
        return run


class FrontEnd(SkeldorTest):
    BAD = b"Incorrect number of arguments.\n" + USAGE
    CASES = [
        # arguments, output, wValues of the requests sent, exit status
        ((), BACKUP + SENT, [1, 0], 0),
        (("--standard",), STANDARD + SENT, [3, 2], 0),
        (("-std",), STANDARD + SENT, [3, 2], 0),
        (("x-stdy",), STANDARD + SENT, [3, 2], 0),
        (("--standardize",), STANDARD + SENT, [3, 2], 0),
        (("-std-h",), STANDARD + SENT, [3, 2], 0),
        (("-h-std",), STANDARD + SENT, [3, 2], 0),
        (("--help",), USAGE, [], 0),
        (("-h",), USAGE, [], 0),
        (("-hello",), USAGE, [], 0),
        # A command line that is no option: the usage text, nothing sent, and a failure status.
        (("--HELP",), BAD, [], 1),
        (("-STD",), BAD, [], 1),
        (("",), BAD, [], 1),
        (("standard",), BAD, [], 1),
        (("\uff0dstd",), BAD, [], 1),  # a full-width look-alike of "-std"
        (("--standard", "--standard"), USAGE, [], 1),
        (("-h", "x"), USAGE, [], 1),
    ]

    def test_table(self):
        for args, output, values, status in self.CASES:
            with self.subTest(args=args):
                run = self.skeldor(*args, devices=1)
                self.assertEqual(run.stdout, output)
                self.assertEqual(run.returncode, status)
                self.assertEqual([r[2] | r[3] << 8 for r in run.requests], values)
                self.assertEqual(run.violations, [])
                self.assertEqual(run.left_open, [])  # device, event and list all released

    def test_no_device_even_for_help(self):
        for args in ((), ("--help",), ("-std",), ("a", "b")):
            with self.subTest(args=args):
                run = self.skeldor(*args)
                self.assertEqual(run.stdout, NO_DEVICE)
                self.assertEqual(run.returncode, 255)
                self.assertEqual(run.called("CreateFileA"), [])
                self.assertEqual(run.requests, [])


class OutputAsItHappens(SkeldorTest):
    def test_the_first_message_comes_before_the_requests_end(self):
        # Two requests of 300 ms each in the driver: printed as it happens, the first message is
        # in the pipe well before the end; buffered, it would come at the exit.
        env = {k: v for k, v in os.environ.items() if not k.startswith("BOOTDEV_SIM_")}
        env.update(BOOTDEV_SIM_DEVICES="1", BOOTDEV_SIM_REQUEST_MS="300")
        start = time.monotonic()
        with subprocess.Popen([os.environ["SKELDOR"]], env=env, stdout=subprocess.PIPE) as process:
            first = process.stdout.readline()
            first_at = time.monotonic() - start
            rest = process.stdout.read()
            process.wait(timeout=60)
            ended_at = time.monotonic() - start
        self.assertEqual(first + rest, BACKUP + SENT)
        self.assertLess(first_at, ended_at - 0.4)

    def test_a_reader_gone_before_the_first_message(self):
        # As `Skeldor | head -c 10` once head has gone: the prints fail, the run does not.
        read_end, write_end = os.pipe()
        os.close(read_end)
        env = {k: v for k, v in os.environ.items() if not k.startswith("BOOTDEV_SIM_")}
        env.update(BOOTDEV_SIM_DEVICES="1", BOOTDEV_SIM_REQUEST_MS="300", BOOTDEV_SIM_TRACE=str(self.dir / "boot.txt"))
        try:
            done = subprocess.run([os.environ["SKELDOR"]], env=env, stdout=write_end, timeout=RUN_TIMEOUT, check=False)
        finally:
            os.close(write_end)
        _, requests, _, violations, left_open = parse_boot_trace(self.dir / "boot.txt")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(requests, [block(1), block(0)])
        self.assertEqual((violations, left_open), ([], []))


class RequestBlocks(SkeldorTest):
    def test_pairs_exactly(self):
        for args, first, second in (((), 1, 0), (("--standard",), 3, 2)):
            for asynchronous in (0, 1):
                with self.subTest(args=args, asynchronous=asynchronous):
                    run = self.skeldor(*args, devices=1, asynch=asynchronous)
                    self.assertEqual(run.requests, [block(first), block(second)])

    def test_bytes_the_driver_rewrote_reach_the_second_request(self):
        for asynchronous in (0, 1):
            with self.subTest(asynchronous=asynchronous):
                run = self.skeldor(devices=1, asynch=asynchronous, rewrite="2=0x99,3=0x77,9=0x55,13=1,37=0xAA")
                rewritten = bytearray(block(1))
                for offset, value in ((2, 0x99), (3, 0x77), (9, 0x55), (13, 1), (37, 0xAA)):
                    rewritten[offset] = value
                self.assertEqual(run.completions[0], bytes(rewritten))
                rewritten[2:4] = b"\x00\x00"
                self.assertEqual(run.requests[1], bytes(rewritten))
                self.assertEqual(run.stdout, BACKUP + SENT)

    def test_an_asynchronous_request_is_waited_for_before_the_next(self):
        run = self.skeldor("-std", devices=1, asynch=1)
        self.assertEqual(run.stdout, STANDARD + SENT)
        self.assertEqual(run.violations, [])
        io = [c.split(" ")[0] for c in run.calls if c.split(" ")[0] in
              ("DeviceIoControl", "WaitForSingleObject", "GetOverlappedResult")]
        self.assertEqual(io, ["DeviceIoControl", "WaitForSingleObject", "GetOverlappedResult"] * 2)
        # A bounded wait on the request's event, then its result, which no longer waits.
        self.assertEqual(run.called("WaitForSingleObject"), ["WaitForSingleObject event0 5000 ms"] * 2)
        self.assertTrue(all(" wait=0" in c for c in run.called("GetOverlappedResult")))


class Refusals(SkeldorTest):
    # fault, requests that reached the driver, the error the failure line names
    CASES = [
        ({"refuse_first": 31}, 1, 31),
        ({"refuse_second": 5}, 2, 5),
        ({"refuse_first": 0xE0000001}, 1, 0xE0000001),  # beyond the signed 32-bit range
        ({"silent_failure": 1}, 1, 0),  # failed, with last error 0
        ({"silent_failure": 2}, 2, 0),
        ({"fail_event": 8}, 0, 8),
    ]

    def test_refused_requests(self):
        for args, message in (((), BACKUP), (("-std",), STANDARD)):
            for refusal, sent, error in self.CASES:
                for asynchronous in (0, 1):
                    with self.subTest(args=args, refusal=refusal, asynchronous=asynchronous):
                        run = self.skeldor(*args, devices=1, asynch=asynchronous, **refusal)
                        self.assertEqual(run.stdout, message + failed(error))
                        self.assertEqual(run.returncode, 1)
                        self.assertEqual(len(run.requests), sent)
                        self.assertEqual(run.left_open, [])

    def test_failed_wait(self):
        run = self.skeldor(devices=1, asynch=1, fail_wait=995)
        self.assertEqual(run.stdout, BACKUP + failed(995))
        self.assertEqual(run.returncode, 1)
        self.assertEqual(len(run.requests), 1)

    # A request that the driver leaves pending: cancelled after 5 s, and the failure names the
    # timeout (ERROR_TIMEOUT). settings, requests that reached the driver, whether the device is
    # closed before the end, the least and most seconds the run takes.
    PENDING_CASES = {
        "the first request": ({"never_complete": 1}, 1, True, 5, 8),
        "the second request": ({"never_complete": 2}, 2, True, 5, 8),
        # The driver keeps the block even after the cancellation: the run ends at once after its
        # failure line, 1 s later.
        "a cancellation the driver ignores": ({"never_complete": 1, "ignore_cancel": 1}, 1, True, 6, 9),
        # The cancellation itself blocks in the driver: the run ends 5 s later, and the device
        # that the cancellation still uses is left for the end of the process to close.
        "a cancellation that never returns": ({"never_complete": 1, "hang_cancel": 1}, 1, False, 10, 13),
    }

    def test_a_request_that_never_completes(self):
        for name, (sim, sent, closed, least, most) in self.PENDING_CASES.items():
            with self.subTest(name):
                started = time.monotonic()
                run = self.skeldor(devices=1, asynch=1, **sim)
                seconds = time.monotonic() - started
                self.assertEqual(run.stdout, BACKUP + failed(1460))
                self.assertEqual(run.returncode, 1)
                self.assertEqual(len(run.requests), sent)
                self.assertEqual(len(run.called("CancelIoEx")), 1)
                self.assertEqual("CloseHandle device0" in run.calls, closed)
                self.assertGreaterEqual(seconds, least)
                self.assertLess(seconds, most)

    def test_a_request_completed_as_its_cancellation_arrives_is_accepted(self):
        # The driver was done just before the cancellation reached it: the request was accepted,
        # and the second one goes out.
        run = self.skeldor(devices=1, asynch=1, never_complete=1, complete_on_cancel=1)
        self.assertEqual((run.stdout, run.returncode), (BACKUP + SENT, 0))
        self.assertEqual(len(run.requests), 2)
        self.assertEqual(len(run.called("CancelIoEx")), 1)

    # A call that blocks inside the setup services or the driver, and never returns: the run ends
    # after kDriverCallBound (5 s) with the timeout's failure line. The device is not closed
    # under the call that still uses it: ending the process closes it. Settings, the output, the
    # requests that reached the driver.
    BLOCKED_CASES = {
        "the open": ({"hang_create": 1}, failed(1460), 0),
        "the first request": ({"hang_request": 1}, BACKUP + failed(1460), 1),
        "the second request": ({"hang_request": 2}, BACKUP + failed(1460), 2),
    }

    def test_a_call_that_blocks_in_the_driver(self):
        for name, (sim, output, sent) in self.BLOCKED_CASES.items():
            with self.subTest(name):
                started = time.monotonic()
                run = self.skeldor(devices=1, **sim)
                seconds = time.monotonic() - started
                self.assertEqual((run.stdout, run.returncode), (output, 1))
                self.assertEqual(len(run.requests), sent)
                self.assertEqual(run.called("CloseHandle"), [])
                self.assertGreaterEqual(seconds, 5)
                self.assertLess(seconds, 8)

    def test_failed_opens(self):
        # The detail query is made only with a record that holds its fixed part: sizes 1 to 3
        # would not hold even cbSize.
        cases = {
            "no interface class list": {"fail_class": 13},
            "detail query refused": {"fail_detail": 8},
            "open refused": {"fail_create": 5},
        }
        for size in (1, 2, 3, DETAIL_SIZE - 1):
            cases[f"size {size}, below the fixed part"] = {"detail_size": size}
        for name, sim in cases.items():
            with self.subTest(name):
                run = self.skeldor("--help", devices=1, **sim)
                self.assertEqual(run.stdout, NO_DEVICE)
                self.assertEqual(run.returncode, 255)
                self.assertEqual(run.requests, [])
                self.assertEqual(run.called("CloseHandle"), [])
                self.assertEqual(len(run.called("CreateFileA")), 1 if "fail_create" in sim else 0)
                detail_queries = 2 if "fail_detail" in sim or "fail_create" in sim else 1
                if "fail_class" in sim:
                    detail_queries = 0
                self.assertEqual(len(run.called("SetupDiGetDeviceInterfaceDetailA")), detail_queries)


class NoDriverThread(SkeldorTest):
    """A process at the system's thread limit: no call may go to the driver unbounded, so the run
    ends before the first setup call, with the failure of the thread's start (error 8,
    ERROR_NOT_ENOUGH_MEMORY)."""

    def test_nothing_reaches_the_device(self):
        # ASan checks that its runtime comes first; the preload comes before it.
        env = {"LD_PRELOAD": os.environ["NO_THREADS"], "NO_THREADS_FROM": "1",
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        for args in ((), ("-std",), ("--help",)):
            with self.subTest(args=args):
                run = self.skeldor(*args, devices=1, env_extra=env)
                self.assertEqual((run.stdout, run.returncode), (failed(8), 1))
                self.assertFalse(run.traced, "no call may reach the device services")


class Discovery(SkeldorTest):
    def test_setup_calls_as_the_platform_expects(self):
        run = self.skeldor("-h", devices=1)
        self.assertEqual(run.calls[:4], [
            f"SetupDiGetClassDevsA class={CLASS} enumerator=null parent=null flags=0x12 -> list0",
            f"SetupDiEnumDeviceInterfaces list=0 info=null class={CLASS} index=0 cbSize={INTERFACE_SIZE}",
            "SetupDiGetDeviceInterfaceDetailA list=0 detail=null detail.cbSize=0 size=0 "
            "required=set info=null info.cbSize=0",
            f"SetupDiGetDeviceInterfaceDetailA list=0 detail=set detail.cbSize={DETAIL_SIZE} size=76 "
            f"required=set info=set info.cbSize={DEVINFO_SIZE}",
        ])
        create = run.called("CreateFileA")
        self.assertEqual(len(create), 1)
        self.assertIn("access=0xC0000000 share=0x3 security=null disposition=3 flags=0x40000000 "
                      "template=null", create[0])

    def test_two_boards_only_the_first_is_opened(self):
        run = self.skeldor(devices=2)
        self.assertEqual(run.stdout, BACKUP + SENT)
        self.assertEqual([c for c in run.calls if c.startswith("SetupDiEnumDeviceInterfaces")
                          and "index=0" not in c], [])
        self.assertEqual(len(run.called("SetupDiEnumDeviceInterfaces")), 1)
        self.assertIn("board0#", run.called("CreateFileA")[0])


@unittest.skipUnless(os.environ.get("VALGRIND"), "valgrind not found")
class DetailRecordIsFreed(SkeldorTest):
    def test_on_every_path_that_allocated_it(self):
        wrap = (os.environ.get("VALGRIND", ""), "-q", "--leak-check=full", "--errors-for-leak-kinds=definite",
                "--error-exitcode=99")
        for args, sim in (((), {}), (("-h",), {}), ((), {"fail_detail": 8}), ((), {"fail_create": 5}),
                          ((), {"refuse_first": 1})):
            with self.subTest(args=args, sim=sim):
                run = self.skeldor(*args, wrap=wrap, devices=1, **sim)
                self.assertNotEqual(run.returncode, 99)


if __name__ == "__main__":
    unittest.main()
