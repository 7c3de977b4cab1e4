"""Prints the id of every test case in the named modules, one per line, for ctest: the id, then,
after a space, the labels of its own that support.labelled gave it, comma-separated."""
import sys
import unittest


def ids(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from ids(item)
        else:
            yield item


for name in sys.argv[1:]:
    for test in ids(unittest.defaultTestLoader.loadTestsFromName(name)):
        labels = getattr(getattr(test, test._testMethodName), "ctest_labels", ())
        print(" ".join([test.id()] + ([",".join(labels)] if labels else [])))
