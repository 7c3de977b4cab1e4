"""Running the Windows deliverables under Wine, in one fresh prefix under the build folder.

`python3 wine_support.py setup` deletes and makes the prefix `$WINE_WORK/prefix` (not
`$WINEPREFIX`), installs the stand-in boot driver from `$WINE_STANDINS` as a kernel service and
starts it; `python3 wine_support.py shutdown` ends the prefix's wineserver. ctest runs them as
the fixture around the Wine tests, with the values of cmake/WindowsSuperbuild.cmake.
"""
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from support import ProgramTest, RUN_TIMEOUT

# The folder of the prefix, a run's own: ctest gives build/windows/wine. Without WINE_WORK there
# is no prefix, and the Wine tests skip; the name below is this process's alone, never made.
WORK = pathlib.Path(os.environ.get("WINE_WORK") or pathlib.Path(tempfile.gettempdir()) / f"no-wine-work-{os.getpid()}")
PREFIX = WORK / "prefix"
# Wine makes its server's socket folder in TMPDIR and leaves it there: it stays beside the prefix.
WINE_TMP = WORK / "tmp"
PACKAGE = pathlib.Path(os.environ.get("PACKAGE_DIR", "."))
STANDINS = pathlib.Path(os.environ.get("WINE_STANDINS", "."))
DRIVER = "skeldorboot"
DRIVER_LOG = PREFIX / "drive_c" / "skeldor-driver.log"
WINE = os.environ.get("WINE", "wine")
WINESERVER = os.environ.get("WINESERVER", "wineserver")


# What Wine says when it could not start a program at all, before any of the program ran.
NOT_STARTED = (b"ShellExecuteEx failed", b"could not load")


def wine_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUELM_SIM_", "BOOTDEV_SIM_"))}
    # Wine turns the Unix command line and file names into UTF-16 by the locale's code set.
    env.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8",
               TMPDIR=str(WINE_TMP))
    env.update(extra)
    return env


def windows_path(path):
    """The Wine drive Z: name of a Unix path."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def wine(*args, timeout=120, **env):
    return subprocess.run([WINE, *map(str, args)], env=wine_env(**env), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=timeout, check=False)


def start_idle():
    """A program that keeps the prefix's services alive; it ends by itself after ten minutes."""
    subprocess.Popen([WINE, str(STANDINS / "wine_idle.exe"), "600"], env=wine_env(),
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True)
    # Running once its own process shows its path, the Unix or the Windows one.
    idle = STANDINS / "wine_idle.exe"
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if process_with_command_line([str(idle.resolve())]) or process_with_command_line([windows_path(idle)]):
            return
        time.sleep(0.05)
    sys.exit("wine_idle.exe did not start")


def process_with_command_line(words):
    """The PID of a running process whose command line begins with these words, or None."""
    command = b"\0".join(word.encode() for word in words) + b"\0"
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if (entry / "cmdline").read_bytes().startswith(command):
                    return int(entry.name)
            except OSError:
                continue
    return None


def driver_running():
    return b"RUNNING" in wine("sc", "query", DRIVER).stdout


def setup():
    if "WINE_WORK" not in os.environ or "WINE_STANDINS" not in os.environ:
        sys.exit("set WINE_WORK and WINE_STANDINS (see docs/windows.md): setup deletes and remakes "
                 "$WINE_WORK/prefix")
    print(f"making a new Wine prefix in {PREFIX}")
    shutdown()
    shutil.rmtree(PREFIX, ignore_errors=True)
    WINE_TMP.mkdir(parents=True, exist_ok=True)
    subprocess.run(["wineboot", "-i"], env=wine_env(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=True)
    subprocess.run([WINESERVER, "-w"], env=wine_env(), timeout=300, check=False)
    drivers = PREFIX / "drive_c" / "windows" / "syswow64" / "drivers"
    drivers.mkdir(parents=True, exist_ok=True)
    shutil.copy(STANDINS / f"{DRIVER}.sys", drivers / f"{DRIVER}.sys")
    start_idle()
    created = wine("sc", "create", DRIVER, "binPath=", rf"C:\windows\system32\drivers\{DRIVER}.sys",
                   "type=", "kernel")
    if created.returncode != 0:
        sys.exit(f"sc create failed: {created.stdout.decode(errors='replace')}")
    # The first start in a new prefix can fail; one in a fresh Wine session then works.
    for attempt in range(3):
        wine("sc", "start", DRIVER)
        if driver_running():
            print(f"driver {DRIVER} running after {attempt + 1} start(s)")
            return
        subprocess.run([WINESERVER, "-k"], env=wine_env(), timeout=60, check=False)
        subprocess.run([WINESERVER, "-w"], env=wine_env(), timeout=60, check=False)
        start_idle()
    sys.exit(f"driver {DRIVER} did not start")


def shutdown():
    if PREFIX.exists():
        subprocess.run([WINESERVER, "-k"], env=wine_env(), timeout=60, check=False)
        subprocess.run([WINESERVER, "-w"], env=wine_env(), timeout=60, check=False)
    shutil.rmtree(WINE_TMP, ignore_errors=True)


class WineTest(ProgramTest):
    """Runs Windows programs in the shared prefix; fixture paths are given as Z: paths."""

    def setUp(self):
        super().setUp()
        if not PREFIX.exists():
            self.skipTest("the Wine prefix is missing: run through ctest, which sets it up in $WINE_WORK")
        os.environ.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all")

    def host_path(self, path):
        return windows_path(path)

    def command(self, program):
        return [WINE, str(program)]

    def vantrel(self, *args, program=None, env=None, **sim):
        return super().vantrel(*args, program=program, env=dict(wine_env(), **(env or {})), **sim)

    def run_program(self, command, env):
        """Runs `command` to its end. Now and then Wine cannot start a program at all; that
        run is tried once more, and the test says so."""
        for attempt in (1, 2):
            done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=RUN_TIMEOUT, check=False)
            sys.stderr.buffer.write(done.stderr)
            if attempt == 2 or done.stdout or not any(text in done.stderr for text in NOT_STARTED):
                return done
            print(f"\nWine could not start {command[1]}: trying once more", file=sys.stderr)
            (self.dir / "trace.txt").unlink(missing_ok=True)

    def run_windows(self, program, *args, **env):
        done = self.run_program([WINE, str(program), *args], wine_env(**env))
        return done.stdout, done.returncode


def run_in_console(command, env, output, timeout=RUN_TIMEOUT):
    """Runs `command` in a pseudo-terminal, where Wine gives the program a console that
    GenerateConsoleCtrlEvent reaches, with its standard output going to the file `output`.
    Returns the exit status and the seconds the run took."""
    line = " ".join(shlex.quote(str(a)) for a in command) + " > " + shlex.quote(str(output))
    start = time.monotonic()
    done = subprocess.run(["script", "-qec", line, "/dev/null"], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout, check=False)
    return done.returncode, time.monotonic() - start


def crlf(text):
    """What the Windows C runtime writes for `text`: each LF as CR LF."""
    return text.replace(b"\n", b"\r\n")


if __name__ == "__main__":
    {"setup": setup, "shutdown": shutdown}[sys.argv[1]]()
