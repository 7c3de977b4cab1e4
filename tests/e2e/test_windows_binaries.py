"""The Windows binaries and the package, read as files: imports, exports, resources, layout."""
import hashlib
import os
import pathlib
import re
import struct
import subprocess
import unittest
import zipfile
from xml.etree import ElementTree

PACKAGE = pathlib.Path(os.environ.get("PACKAGE_DIR", "."))
VANTREL = PACKAGE / "Vantrel.exe"
SKELDOR = PACKAGE / "Skeldor.exe"
SIM_DLL = PACKAGE / "rehearsal" / "QuelmComm.dll"
RT_VERSION, RT_MANIFEST = 16, 24


def objdump(objdump_var, path):
    return subprocess.run([os.environ[objdump_var], "-p", str(path)], stdout=subprocess.PIPE,
                          check=True, text=True).stdout


def import_block(dump, dll):
    """The lines objdump lists under one imported DLL."""
    lines = dump.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip() == f"DLL Name: {dll}")
    block = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        block.append(line)
    return block


class PeFile:
    """Just enough of the PE format to find the machine type and the resources."""

    def __init__(self, path):
        self.data = pathlib.Path(path).read_bytes()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        assert self.data[pe:pe + 4] == b"PE\0\0"
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", self.data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.resource_rva = struct.unpack_from("<I", self.data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((rva, max(vsize, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(hex(rva))

    def resource(self, kind, name=None):
        """The bytes of the first resource of `kind` (and `name`, when given)."""
        base = self.offset(self.resource_rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield key, target

        for key, target in entries(0):
            if key != kind:
                continue
            for key2, target2 in entries(target & 0x7FFFFFFF):
                if name is not None and key2 != name:
                    continue
                for _, target3 in entries(target2 & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + target3)
                    return self.data[self.offset(rva):self.offset(rva) + size]
        return None


class ImportsAndExports(unittest.TestCase):
    def test_vantrel_binds_the_link_library_by_ordinal_only(self):
        block = import_block(objdump("OBJDUMP64", VANTREL), "QuelmComm.dll")
        self.assertEqual(block[0].split(), ["vma:", "Hint/Ord", "Member-Name", "Bound-To"])
        entries = [line.split() for line in block[1:]]
        # An import by ordinal has the top bit set in its thunk and no member name.
        self.assertTrue(all(e[0].startswith("8000000000000") and e[2] == "<none>" for e in entries), entries)
        self.assertEqual(sorted(int(e[1]) for e in entries), [1, 2, 4, 6])

    def test_no_mingw_runtime_dll_is_needed(self):
        for var, exe, allowed in (("OBJDUMP64", VANTREL, {"KERNEL32.dll", "msvcrt.dll", "QuelmComm.dll"}),
                                  ("OBJDUMP32", SKELDOR, {"KERNEL32.dll", "msvcrt.dll", "SETUPAPI.dll"})):
            with self.subTest(exe=exe.name):
                dlls = set(re.findall(r"DLL Name: (\S+)", objdump(var, exe)))
                self.assertLessEqual(dlls, allowed)
                if exe == SKELDOR:
                    self.assertIn("SETUPAPI.dll", dlls)

    def test_simulated_dll_exports_the_four_ordinals_and_no_names(self):
        dump = objdump("OBJDUMP64", SIM_DLL)
        self.assertRegex(dump, r"\[Name Pointer/Ordinal\] Table\s+00000000")
        table = dump[dump.index("Export Address Table -- Ordinal Base"):]
        table = table[:table.index("[Ordinal/Name Pointer] Table")]
        ordinals = [int(m) for m in re.findall(r"\+base\[\s*(\d+)\]", table)]
        self.assertEqual(ordinals, [1, 2, 4, 6])


class Resources(unittest.TestCase):
    def test_architectures(self):
        self.assertEqual(PeFile(VANTREL).machine, 0x8664)
        self.assertEqual(PeFile(SKELDOR).machine, 0x14C)
        self.assertEqual(PeFile(SIM_DLL).machine, 0x8664)

    def test_manifest_asks_for_the_invokers_level(self):
        for exe in (VANTREL, SKELDOR):
            with self.subTest(exe=exe.name):
                manifest = PeFile(exe).resource(RT_MANIFEST, 1).decode("utf-8")
                self.assertRegex(manifest, r'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>')
                self.assertIn(f'name="BoardServiceTools.{exe.stem}"', manifest)

    def test_manifest_declares_long_paths(self):
        # Windows then opens a firmware path deeper than 260 characters where its policy allows.
        for exe in (VANTREL, SKELDOR):
            with self.subTest(exe=exe.name):
                root = ElementTree.fromstring(PeFile(exe).resource(RT_MANIFEST, 1))
                settings = root.find("{urn:schemas-microsoft-com:asm.v3}application/"
                                     "{urn:schemas-microsoft-com:asm.v3}windowsSettings")
                self.assertIsNotNone(settings)
                aware = settings.find("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware")
                self.assertIsNotNone(aware)
                self.assertEqual(aware.text, "true")

    def test_version_information(self):
        for exe in (VANTREL, SKELDOR):
            with self.subTest(exe=exe.name):
                version = PeFile(exe).resource(RT_VERSION).decode("utf-16-le", errors="replace")
                self.assertIn("VS_VERSION_INFO", version)
                self.assertRegex(version, r"OriginalFilename\x00+" + exe.name)
                self.assertRegex(version, r"FileVersion\x00+1\.0\.0")


class Package(unittest.TestCase):
    LAYOUT = {"README.txt", "SHA256SUMS", "Vantrel.exe", "Skeldor.exe", "rehearsal/README.txt",
              "rehearsal/Vantrel.exe", "rehearsal/QuelmComm.dll", "rehearsal/firmware.hex"}

    def test_layout(self):
        files = {str(p.relative_to(PACKAGE)) for p in PACKAGE.rglob("*") if p.is_file()}
        self.assertEqual(files, self.LAYOUT)
        self.assertEqual((PACKAGE / "Vantrel.exe").read_bytes(),
                         (PACKAGE / "rehearsal" / "Vantrel.exe").read_bytes())
        self.assertIn(b"\r\n", (PACKAGE / "README.txt").read_bytes())

    def test_texts_fit_a_console_window(self):
        # 80 columns, and cmd wraps a line that fills the last one.
        for text in ("README.txt", "rehearsal/README.txt"):
            with self.subTest(text):
                lines = (PACKAGE / text).read_bytes().decode().split("\r\n")
                self.assertEqual([line for line in lines if len(line) > 79], [])

    def test_zip_holds_the_same(self):
        with zipfile.ZipFile(os.environ["PACKAGE_ZIP"]) as archive:
            entries = {n.removeprefix("./"): n for n in archive.namelist() if not n.endswith("/")}
            self.assertEqual(set(entries), self.LAYOUT)
            for name, entry in entries.items():
                with self.subTest(name):
                    self.assertEqual(archive.read(entry), (PACKAGE / name).read_bytes())

    def test_checksums_cover_every_other_file(self):
        lines = (PACKAGE / "SHA256SUMS").read_text().splitlines()
        listed = dict(reversed(line.split("  ", 1)) for line in lines)
        self.assertEqual(len(listed), len(lines))
        self.assertEqual(set(listed), self.LAYOUT - {"SHA256SUMS"})
        for name, digest in listed.items():
            with self.subTest(name):
                self.assertEqual(digest, hashlib.sha256((PACKAGE / name).read_bytes()).hexdigest())
        # The list is in the form that sha256sum reads.
        done = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=PACKAGE,
                              capture_output=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_checksum_examples_name_a_listed_file(self):
        # One example for a Command Prompt, one for PowerShell, each indented as a command line.
        text = (PACKAGE / "README.txt").read_text()
        listed = {line.split("  ", 1)[1] for line in (PACKAGE / "SHA256SUMS").read_text().splitlines()}
        for example, name in (("certutil -hashfile Vantrel.exe SHA256", "Vantrel.exe"),
                              ("Get-FileHash .\\Vantrel.exe -Algorithm SHA256", "Vantrel.exe")):
            with self.subTest(example):
                self.assertIn("\n    " + example + "\n", text)
                self.assertIn(name, listed)


if __name__ == "__main__":
    unittest.main()
