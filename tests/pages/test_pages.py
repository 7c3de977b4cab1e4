"""docs/layout.md against the tree: every file of the tree is named in its folder's section, and
every name there is a file."""
import pathlib
import re
import subprocess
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


class GitIgnore(unittest.TestCase):
    def test_the_page_names_every_pattern(self):
        patterns = [line for line in (ROOT / ".gitignore").read_text().splitlines() if line and not line.startswith("#")]
        layout = (ROOT / "docs" / "layout.md").read_text()
        item = re.split(r"\n(?:- |\n)", layout[layout.index("- `.gitignore`: "):], maxsplit=1)[0]
        self.assertEqual(sorted(re.findall(r"`([^`]+)`", item.split(": ", 1)[1])), sorted(patterns))


if __name__ == "__main__":
    unittest.main()
