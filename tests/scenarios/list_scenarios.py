# Prints the ctest entries of the scenario modules, one a line: the
# selector run_scenario.py is given, how many of its scenarios may run side
# by side (the least its classes allow), and the entry's name. A module is
# one entry (test_loop -> scenario.loop); a class with ctest_split set
# gives one entry per scenario instead (test_vm_changes.Class.test_crash ->
# scenario.vm_changes.crash), for scenarios that each take long.
import os
import re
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


def entry_name(module, test=None):
    name = re.sub(r"^test_", "scenario.", module)
    return name + "." + re.sub(r"^test_", "", test) if test else name


suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)
tests = list(walk(suite))
split_modules = {t.id().split(".")[0] for t in tests if getattr(t, "ctest_split", False)}
entries = {}  # selector -> [jobs, name], in the order found
for test in tests:
    module, cls, method = test.id().split(".", 2)
    if getattr(test, "ctest_split", False):
        entries[test.id()] = [1, entry_name(module, method)]
        continue
    # The other classes of a module with split ones are entries of their
    # own, so that no scenario runs twice.
    selector = module + "." + cls if module in split_modules else module
    name = entry_name(module) + ("." + cls if module in split_modules else "")
    jobs, _ = entries.get(selector, [1000, name])
    entries[selector] = [min(jobs, getattr(test, "parallel", 6)), name]
for selector, (jobs, name) in entries.items():
    print("%s %d %s" % (selector, jobs, name))
