# Prints each scenario module with how many of its scenarios may run side
# by side (the least its classes allow), one module a line, so the build
# can register each module with ctest.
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
            yield item


suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)
jobs = {}
for test in walk(suite):
    module = test.id().split(".", 1)[0]
    jobs[module] = min(jobs.get(module, 1000), getattr(test, "parallel", 6))
for module, n in jobs.items():
    print("%s %d" % (module, n))
