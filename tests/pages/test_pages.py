"""docs/layout.md against the tree: every file of the tree is named in its folder's section, and
every name there is a file."""
import os
import pathlib
import re
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def tree_files():
    """The files that git tracks, and those it would add (not ignored), as paths from the top."""
    done = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise unittest.SkipTest(f"not a git checkout: {done.stderr.strip()}")
    return sorted(set(done.stdout.splitlines()))


def layout_names():
    """The names that the page gives, each as a path from the top: "a/b.cpp", "a/b.*" for a header
    and its source, "a/corpus/" for a folder named as a whole. An item's names are those before its
    first ": ", which may run on to the item's next lines."""
    items = []  # (folder, the item's text)
    folder = None
    for line in (ROOT / "docs" / "layout.md").read_text().splitlines():
        heading = re.match(r"### (?:`([^`]+)/`|The top folder)", line)
        if heading:
            folder = heading.group(1) or ""
        elif folder is not None and line.startswith("- "):
            items.append((folder, line[2:]))
        elif folder is not None and line.startswith("  ") and items:
            items[-1] = (items[-1][0], items[-1][1] + " " + line.strip())
    names = set()
    for folder, text in items:
        for name in re.findall(r"`([^`]+)`", text.split(": ", 1)[0]):
            names.add(f"{folder}/{name}" if folder else name)
    return names


def is_named(path, names):
    folder, _, name = path.rpartition("/")
    pattern = (f"{folder}/" if folder else "") + name.split(".", 1)[0] + ".*"
    return path in names or pattern in names or any(n.endswith("/") and path.startswith(n) for n in names)


class Layout(unittest.TestCase):
    maxDiff = None

    def test_every_file_is_named_in_its_folder(self):
        names = layout_names()
        self.assertEqual([p for p in tree_files() if not is_named(p, names)], [],
                         "files that docs/layout.md does not name")

    def test_every_name_is_a_file(self):
        files = tree_files()
        stale = []
        for name in sorted(layout_names()):
            if name.endswith("/"):
                ok = any(f.startswith(name) for f in files)
            elif name.endswith(".*"):
                ok = any(f.startswith(name[:-1]) for f in files)
            else:
                ok = name in files
            if not ok:
                stale.append(name)
        self.assertEqual(stale, [], "names in docs/layout.md that are no file")


# The pages whose paths are the tree's: README, docs/ and the package's texts.
PAGES = ["README.md", *sorted(f"docs/{p.name}" for p in (ROOT / "docs").glob("*.md")),
         "packaging/README-Windows.txt", "packaging/rehearsal/README.txt"]
# A repository path begins with one of the tree's top folders; build/ is made by the build.
TOP_FOLDERS = sorted(p.name for p in ROOT.iterdir() if p.is_dir() and p.name not in (".git", "build"))


def expand(name):
    """A page's way of naming several files as paths: "a/b.{h,cpp}" for both, "a/b.*" for a header
    and its source, "a/*.py" for every match."""
    braces = re.search(r"\{([^{}]+)\}", name)
    if braces:
        return [n for choice in braces.group(1).split(",")
                for n in expand(name[:braces.start()] + choice + name[braces.end():])]
    return [name]


def named_paths(page):
    """The repository paths that `page` names: in backticks, as link targets (from the page's
    folder), and, in a plain-text page, as words; each with its line number."""
    text = (ROOT / page).read_text()
    folder = pathlib.PurePosixPath(page).parent
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        words = re.findall(r"`([^`\s]+)`", line) if page.endswith(".md") else line.split()
        for word in words:
            word = word.strip("().,;:'\"")
            if "/" in word and word.split("/", 1)[0] in TOP_FOLDERS:
                found.append((number, word))
        for target in re.findall(r"\]\(([^)#\s]+)", line):
            if "://" not in target:
                found.append((number, str(folder / target) if str(folder) != "." else target))
    return found


class NamedPaths(unittest.TestCase):
    maxDiff = None

    def test_every_path_a_page_names_exists(self):
        missing = []
        for page in PAGES:
            for number, name in named_paths(page):
                paths = expand(name)
                if not all(list(ROOT.glob(p.rstrip("/"))) for p in paths):
                    missing.append(f"{page}:{number}: {name}")
        self.assertEqual(missing, [], "paths that the pages name and the tree does not hold")

    def test_the_pages_name_paths_at_all(self):
        # The search above finds what it should: a page of each kind names some.
        for page in ("README.md", "docs/layout.md", "docs/simulated-board.md"):
            self.assertGreater(len(named_paths(page)), 2, page)


class ContributingEnvironment(unittest.TestCase):
    def test_the_end_to_end_environment_is_the_builds(self):
        # The variables that tests/CMakeLists.txt hands the end-to-end modules, as the contributor's
        # page lists them for a run straight from Python.
        build = (ROOT / "tests" / "CMakeLists.txt").read_text()
        given = set(re.findall(r'^  "([A-Z_0-9]+)=', build, re.MULTILINE))
        page = (ROOT / "docs" / "contributing.md").read_text()
        item = page[page.index("end-to-end module ("):]
        listed = set(re.findall(r"`([A-Z_0-9]+)`", item[:item.index(")")]))
        self.assertEqual(sorted(listed - given), [], "listed in docs/contributing.md, given by no test")
        self.assertEqual(sorted(given - listed), [], "given to the tests, missing from docs/contributing.md")


class EverySettingIsTested(unittest.TestCase):
    def test_every_setting_of_the_simulated_board_is_used_by_a_test(self):
        # A fault that the board offers and no test injects is a fault nobody has seen handled.
        # A test names a setting in full (QUELM_SIM_NO_BLOCK_ACK_01) or as the keyword of the
        # harness (no_block_ack_01=..., "no_block_ack_01": ...).
        table = (ROOT / "standins" / "quelmcomm" / "settings.cpp").read_text()
        settings = re.findall(r'\{"QUELM_SIM_([A-Z0-9_]+)"', table)
        self.assertGreater(len(settings), 30)
        tests = "".join(path.read_text() for folder in ("e2e", "unit") for pattern in ("*.py", "*.cpp")
                        for path in sorted((ROOT / "tests" / folder).glob(pattern)))
        unused = [f"QUELM_SIM_{name}" for name in settings
                  if f"QUELM_SIM_{name}" not in tests
                  and not re.search(rf'\b{name.lower()}\s*=|"{name.lower()}"\s*:', tests)]
        self.assertEqual(unused, [], "settings of the simulated board that no test uses")


class TestsLeftOutOfThreadSanitizer(unittest.TestCase):
    def test_the_page_names_every_test_labelled_no_tsan(self):
        # The native end-to-end modules' tests with the label, as ctest gets them, against the
        # ThreadSanitizer item of docs/testing.md.
        modules = ["test_vantrel", "test_skeldor", "test_faults", "test_stops", "test_unanswered", "test_output",
                   "test_peer", "test_campaign"]
        done = subprocess.run([sys.executable, "list_tests.py", *modules], cwd=ROOT / "tests" / "e2e",
                              capture_output=True, text=True, check=True,
                              env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"})
        labelled = {".".join(line.split()[0].split(".")[-2:]) for line in done.stdout.splitlines()
                    if len(line.split()) > 1 and "no-tsan" in line.split()[1].split(",")}
        page = (ROOT / "docs" / "testing.md").read_text()
        item = page[page.index("- **ThreadSanitizer.**"):]
        item = item[:item.index("\n- **")]
        named = set(re.findall(r"`([A-Za-z]+\.test_[a-z0-9_]+)`", item))
        self.assertEqual(sorted(labelled - named), [], "labelled no-tsan, missing from docs/testing.md")
        self.assertEqual(sorted(named - labelled), [], "named in docs/testing.md, not labelled no-tsan")
        self.assertTrue(labelled)


class ReadmeMessages(unittest.TestCase):
    """Every message of Vantrel's table in README.md is one that the tests expect of the program,
    or that the program prints: the channel pairs and offsets are examples, and a link error's
    register and step are composed."""

    @staticmethod
    def pattern(message):
        pair = r"CH(?:0\.\.1|2\.\.3|%s)"
        text = re.escape(message).replace(re.escape("CH0..1"), pair).replace(re.escape("CH2..3"), pair)
        text = re.sub(r"0x[0-9A-F]{4}", lambda _: r"0x(?:%04X|[0-9A-F]{4})", text)
        text = re.sub(r"write\\ to\\ data1\\ failed\\ (.*)\\.$", lambda m: r"write to (?:data[0-3]|command|control|%s) failed "
                      r"(?:" + m.group(1) + r"|%s)\.", text)
        return text

    def test_every_message_is_one_the_tests_expect(self):
        readme = (ROOT / "README.md").read_text()
        table = readme[readme.index("Messages (`\\n` is a line feed"):readme.index("A write failure names the register")]
        messages = [m for m in re.findall(r"`([^`]+)`", table) if m.startswith("\\n")]
        self.assertGreater(len(messages), 20)
        sources = "".join(path.read_text() for folder, pattern in (("tests/e2e", "*.py"), ("tests/unit", "*.cpp"),
                                                                     ("upgrader", "*.cpp"))
                          for path in sorted((ROOT / folder).glob(pattern)))
        self.assertEqual([m for m in messages if not re.search(self.pattern(m), sources)], [],
                         "messages in README.md that neither the tests nor the program give")


class GitIgnore(unittest.TestCase):
    def test_the_page_names_every_pattern(self):
        patterns = [line for line in (ROOT / ".gitignore").read_text().splitlines() if line and not line.startswith("#")]
        layout = (ROOT / "docs" / "layout.md").read_text()
        item = re.split(r"\n(?:- |\n)", layout[layout.index("- `.gitignore`: "):], maxsplit=1)[0]
        self.assertEqual(sorted(re.findall(r"`([^`]+)`", item.split(": ", 1)[1])), sorted(patterns))


if __name__ == "__main__":
    unittest.main()
