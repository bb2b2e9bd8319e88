# Prints the id of every reliability scenario (module.Class.test), one a
# line, so the build can register each with ctest.
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)


def walk(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from walk(item)
        else:
            yield item.id()


suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)
for test_id in walk(suite):
    print(test_id)
