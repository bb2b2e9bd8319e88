# The full single-fault sweep: runs the reference job once to count its n
# VBoxManage calls (the stand-in's journal), then reruns it n times per
# variant with global call k failing: transiently ("gcall k") or
# persistently ("gfrom k"), with a generic code and with the session-lock
# code. Each run gets the checks of test_fault_sweep.FaultRunChecks. Too
# long for every test pass (about 4 n runs); ctest runs a sample per kind
# of command instead.
#
#   CORVANE_BIN_DIR=<build>/bin python3 tests/reliability/sweep.py --full [--jobs N] [--only K,...]
import argparse
import concurrent.futures
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from reliability import reference_job  # noqa: E402
from test_fault_sweep import GENERIC, SESSION_LOCK, FaultRunChecks  # noqa: E402

VARIANTS = {
    "generic_transient": (GENERIC, False),
    "generic_persistent": (GENERIC, True),
    "lock_transient": (SESSION_LOCK, False),
    "lock_persistent": (SESSION_LOCK, True),
}


class OneGlobalFault(FaultRunChecks):
    call = 0
    variant = "generic_transient"

    def test_fault(self):
        (label, code_hex, code), persistent = VARIANTS[self.variant]
        rule = '"*" %s %d code %s' % ("gfrom" if persistent else "gcall", self.call, code_hex)
        self.check_one_fault(rule, code, persistent)


class Reference(FaultRunChecks):
    calls = []

    def test_reference(self):
        s = self.scenario()
        reference_job(s)
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        Reference.calls = o.commands()


def run_one(call, variant):
    env = dict(os.environ)
    p = subprocess.run([sys.executable, os.path.abspath(__file__), "--one", str(call), variant],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=HERE)
    return call, variant, p.returncode, p.stdout.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--full", action="store_true", help="sweep every call of the reference run")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--only", default="", help="comma-separated call numbers")
    ap.add_argument("--variants", default=",".join(VARIANTS))
    ap.add_argument("--one", nargs=2, metavar=("CALL", "VARIANT"), help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.one:
        OneGlobalFault.call = int(args.one[0])
        OneGlobalFault.variant = args.one[1]
        result = unittest.TextTestRunner(stream=sys.stdout, verbosity=1).run(
            unittest.defaultTestLoader.loadTestsFromName("test_fault", OneGlobalFault))
        return 0 if result.wasSuccessful() else 1

    if not args.full and not args.only:
        ap.error("give --full or --only")
    result = unittest.TextTestRunner(stream=sys.stderr, verbosity=1).run(
        unittest.defaultTestLoader.loadTestsFromName("test_reference", Reference))
    if not result.wasSuccessful():
        return 1
    n = len(Reference.calls)
    calls = [int(k) for k in args.only.split(",") if k] or list(range(1, n + 1))
    variants = [v for v in args.variants.split(",") if v]
    print("reference run: %d VBoxManage calls; %d runs to make" % (n, len(calls) * len(variants)))
    for i, argv in enumerate(Reference.calls, 1):
        print("  %3d %s" % (i, " ".join(argv)))
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = [pool.submit(run_one, k, v) for k in calls for v in variants]
        for job in concurrent.futures.as_completed(jobs):
            call, variant, rc, out = job.result()
            print("call %3d %-20s %s" % (call, variant, "ok" if rc == 0 else "FAILED"), flush=True)
            if rc != 0:
                failures.append((call, variant, out))
    for call, variant, out in sorted(failures):
        # The assertion first (the run's whole log follows it), then the end.
        at = out.find("Traceback")
        head = out[at:at + 4000] if at >= 0 else ""
        print("\n===== call %d, %s =====\n%s\n...\n%s" % (call, variant, head, out[-1500:]))
    print("\n%d of %d runs failed" % (len(failures), len(calls) * len(variants)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
