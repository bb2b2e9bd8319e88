# Runs scenarios for ctest. Names may be single scenarios
# (test_loop.ClientRequests.test_abort) or whole classes or modules; with
# --jobs N the scenarios run N at a time, each in its own process: they
# spend nearly all their time waiting on the program's own pauses, so
# running them side by side keeps the suite short without loading the
# machine. Status 0 when all pass, 77 when every one was skipped (ctest
# shows a skip), 1 otherwise. With --list it prints the scenarios' names,
# one a line, and runs none.
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

SKIPPED = 77


def expand(names):
    ids = []

    def walk(suite):
        for item in suite:
            if isinstance(item, unittest.TestSuite):
                walk(item)
            else:
                ids.append(item.id())

    walk(unittest.defaultTestLoader.loadTestsFromNames(names))
    return ids


def run_one(test_id):
    """In-process run of one scenario; returns the status for ctest."""
    suite = unittest.defaultTestLoader.loadTestsFromNames([test_id])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stderr).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


def run_many(ids, jobs):
    pending = list(ids)
    running = []
    results = {}
    while pending or running:
        while pending and len(running) < jobs:
            test_id = pending.pop(0)
            # A file, not a pipe: a failing scenario prints more than a pipe holds.
            out = tempfile.TemporaryFile()
            p = subprocess.Popen([sys.executable, os.path.abspath(__file__), test_id], cwd=HERE,
                                 stdout=out, stderr=subprocess.STDOUT)
            running.append((test_id, p, time.monotonic(), out))
        for entry in list(running):
            test_id, p, started, out = entry
            if p.poll() is None:
                continue
            running.remove(entry)
            out.seek(0)
            output = out.read().decode("utf-8", "replace")
            out.close()
            results[test_id] = p.returncode
            verdict = {0: "passed", SKIPPED: "skipped"}.get(p.returncode, "FAILED")
            sys.stdout.write("%-8s %-80s %6.1f s\n" % (verdict, test_id, time.monotonic() - started))
            if p.returncode not in (0, SKIPPED):
                sys.stdout.write(output + "\n")
            sys.stdout.flush()
        time.sleep(0.05)
    codes = list(results.values())
    if any(c not in (0, SKIPPED) for c in codes):
        return 1
    if codes and all(c == SKIPPED for c in codes):
        return SKIPPED
    return 0


def main(argv):
    jobs = 1
    names = []
    listing = False
    i = 1
    while i < len(argv):
        if argv[i] == "--list":
            listing = True
            i += 1
            continue
        if argv[i] == "--jobs" and i + 1 < len(argv):
            jobs = max(1, int(argv[i + 1]))
            i += 2
            continue
        names.append(argv[i])
        i += 1
    if not names:
        sys.stderr.write("usage: run_scenario.py [--jobs N | --list] NAME...\n")
        return 2
    ids = expand(names)
    if listing:
        for test_id in ids:
            print(test_id)
        return 0
    if len(ids) == 1 and jobs == 1:
        return run_one(ids[0])
    return run_many(ids, jobs)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
