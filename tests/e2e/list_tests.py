"""Prints the id of every test case in the named modules, one per line, for ctest."""
import sys
import unittest


def ids(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from ids(item)
        else:
            yield item.id()


for name in sys.argv[1:]:
    for test_id in ids(unittest.defaultTestLoader.loadTestsFromName(name)):
        print(test_id)
