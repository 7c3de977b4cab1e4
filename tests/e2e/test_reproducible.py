"""The same commit gives the same Windows binaries wherever it is built: the package's files
against a second build of the same sources in a folder of another name."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(os.environ.get("PACKAGE_DIR", "."))
CMAKE = os.environ.get("CMAKE", "cmake")
# The package's file, and where the second build leaves it.
BINARIES = {
    "Vantrel.exe": "build/windows-x64/upgrader/Vantrel.exe",
    "rehearsal/QuelmComm.dll": "build/windows-x64/standins/quelmcomm/QuelmComm.dll",
    "Skeldor.exe": "build/windows-x86/bootselect/Skeldor.exe",
}


class ReproducibleBuild(unittest.TestCase):
    def test_another_folder_gives_the_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="reproducible-") as scratch:
            copy = pathlib.Path(scratch) / "another checkout"
            shutil.copytree(SOURCE, copy, ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
            unlock = [f"-DVANTREL_UNLOCK_FIRST={os.environ['UNLOCK_FIRST']}",
                      f"-DVANTREL_UNLOCK_SECOND={os.environ['UNLOCK_SECOND']}"]
            for preset in ("windows-x64", "windows-x86"):
                for step in ([CMAKE, "--preset", preset, *unlock], [CMAKE, "--build", "--preset", preset]):
                    done = subprocess.run(step, cwd=copy, capture_output=True, check=False)
                    self.assertEqual(done.returncode, 0, done.stdout[-2000:] + done.stderr[-2000:])
            for name, built in BINARIES.items():
                with self.subTest(name):
                    ours = (PACKAGE / name).read_bytes()
                    theirs = (copy / built).read_bytes()
                    self.assertEqual(len(ours), len(theirs))
                    differ = [i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b]
                    self.assertEqual(differ[:8], [], f"{len(differ)} bytes differ")
                    for folder in (SOURCE, copy):
                        self.assertNotIn(str(folder).encode(), ours + theirs)


if __name__ == "__main__":
    unittest.main()
