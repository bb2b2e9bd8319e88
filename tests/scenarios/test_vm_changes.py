# What the program does when the VM changes on its own: a guest power-off,
# a crash of the VM process, a guru meditation and a pause from outside.
# The loop asks VirtualBox for the state only when the VM's process or its
# log shows a change (doc/state_polling.md); every change must still be
# noticed (the program's state-change line) and handled (the ending or the
# resume it calls for), whenever in the one-second pass it falls.
#
# How soon is a goal of the benchmarks, not of these scenarios: with
# CORVANE_VM_CHANGE_REPORT set (bench/harness.py sets it) each kind runs
# 20 events and the time from each event to its state-change line is
# written to that file as JSON, and the benchmark report holds them against
# the goal. The moment of the event is taken where it happens (the kill,
# the outside command, the line the VM logs), the moment it was noticed
# when the state-change line appears in stderr.txt; both are watched every
# few milliseconds.
#
# Each kind is a ctest entry of its own (ctest_split).
import json
import os
import random
import re
import signal
import statistics
import threading
import time

from harness import TIMEOUT_SCALE, ScenarioCase

REPORT = os.environ.get("CORVANE_VM_CHANGE_REPORT")
# The benchmark measures enough events for a percentile; the test suite
# needs a few of each kind, at random moments of the pass.
EVENTS_PER_KIND = 20 if REPORT else 3
# Programs run side by side within one kind.
RUNS_AT_ONCE = 10 if REPORT else 3
# A run whose guest acted before the program supervised it measured
# nothing about the loop; it is run again, this many times at most.
ATTEMPTS = 3
WATCH_STEP = 0.003
# What a wait for the program allows, as the scenarios' run time-outs do.
WAIT = 60.0 * TIMEOUT_SCALE


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_text(path, pattern, after=0, timeout=WAIT):
    """Waits until the file holds a match of pattern at or after offset
    `after`; returns (wall time it was seen, offset past the match), or
    (None, after) when the time ran out."""
    rx = re.compile(pattern)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        m = rx.search(read(path), after)
        if m:
            return time.time(), m.end()
        time.sleep(WATCH_STEP)
    return None, after


def state_line(new):
    return r"VM state change detected\. \(old = 'running', new = '(%s)'\)" % new


# The program supervises the VM once it has seen it running: later
# changes are logged as from 'running'.
SUPERVISED = r"VM state change detected\. \(old = '[a-z]+', new = 'running'\)"


class NotSupervised(Exception):
    """The event came before the program supervised the VM."""


class VmSideChanges(ScenarioCase):
    parallel = 2
    ctest_split = True

    def setUp(self):
        super().setUp()
        self.rng = random.Random(self.id())

    def job(self, s):
        # Long enough never to end by itself; every ending here is the VM's.
        s.set_job("job_duration", "100000")

    def stderr(self, s):
        return os.path.join(s.slot, "stderr.txt")

    def vm_log(self, s):
        return os.path.join(s.slot, s.vm_name(), "Logs", "VBox.log")

    def wait_steady(self, s):
        """Until the program supervises the VM, then a random part of a few
        passes, so that events fall on every phase of the pass."""
        seen, _ = wait_text(self.stderr(s), SUPERVISED)
        if seen is None:
            return False
        time.sleep(2.0 + self.rng.uniform(0, 1.5))
        return True

    def runs(self, kind, count, one_run):
        """Runs count scenarios, RUNS_AT_ONCE at a time; one_run(scenario)
        returns the latencies it measured, one per change, each one noticed
        and handled. Nothing here is held against a time."""
        latencies, failures = [], []
        lock = threading.Lock()
        pending = list(range(count))

        def worker():
            while True:
                with lock:
                    if not pending:
                        return
                    i = pending.pop(0)
                got = None
                for attempt in range(ATTEMPTS):
                    s = self.scenario("%s_%d_%d" % (kind, i, attempt))
                    self.job(s)
                    try:
                        got = one_run(s)
                        break
                    except NotSupervised:
                        continue
                    except Exception as e:  # reported with the others below
                        got = None
                        with lock:
                            failures.append("%s %d: %r" % (kind, i, e))
                        break
                else:
                    with lock:
                        failures.append("%s %d: the guest acted before the program supervised it, %d times"
                                        % (kind, i, ATTEMPTS))
                with lock:
                    if got:
                        latencies.extend(got)
                    elif got is not None:
                        failures.append("%s %d: no change measured" % (kind, i))

        threads = [threading.Thread(target=worker) for _ in range(RUNS_AT_ONCE)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if REPORT:
            with lock, open(REPORT + "." + kind, "w") as f:
                json.dump(latencies, f)
        self.assertEqual(failures, [])
        self.assertGreaterEqual(len(latencies), count)
        print("\n%s: %d changes noticed and handled (times, for a look only: median %.3f s, max %.3f s)" % (
            kind, len(latencies), statistics.median(latencies), max(latencies)))

    def ending_run(self, s, make_event, noticed, ending_code):
        """One run that the VM ends: make_event(s) returns the event's wall
        time; the latency is until the state-change line matching noticed."""
        box = {}

        def during(sc):
            if not self.wait_steady(sc):
                return
            box["event"] = make_event(sc)
            box["noticed"], _ = wait_text(self.stderr(sc), state_line(noticed))

        o = s.run(timeout=60, during=during)
        self.assertFinished(o, ending_code)
        self.assertLogHas(o, " VM Premature Shutdown Detected.\n", 1)
        self.assertNothingRegistered(o)
        if box.get("event") is None or box.get("noticed") is None:
            raise AssertionError("event or its notice not seen\n" + o.describe())
        return [box["noticed"] - box["event"]]

    def test_crash(self):
        def kill_vm(s):
            m = re.search(r"Process ID: (\d+)", read(self.vm_log(s)))
            t = time.time()
            os.kill(int(m.group(1)), signal.SIGKILL)
            return t

        self.runs("crash", EVENTS_PER_KIND,
                  lambda s: self.ending_run(s, kill_vm, "aborted", 194))

    def guest_run(self, s, action, line, noticed):
        # The guest acts a random time into its run, meant to be when the
        # program supervises it (the start-up takes about a second on an
        # idle machine); a run where it acted sooner is done again.
        s.guest = ["%.3f %s" % (4.0 + self.rng.uniform(0, 1.5), action)]

        box = {}

        def during(sc):
            box["event"], _ = wait_text(self.vm_log(sc), line)
            box["supervised"] = re.search(SUPERVISED, read(self.stderr(sc))) is not None
            box["noticed"], _ = wait_text(self.stderr(sc), state_line(noticed))

        o = s.run(timeout=60, during=during)
        if box.get("event") is not None and not box.get("supervised"):
            raise NotSupervised()
        self.assertFinished(o, 194)
        # A guest stuck in guru meditation is powered off like any other,
        # or its locked session would keep the VM from being removed.
        self.assertNothingRegistered(o)
        if box.get("event") is None or box.get("noticed") is None:
            raise AssertionError("event or its notice not seen\n" + o.describe())
        return [box["noticed"] - box["event"]]

    def test_guest_power_off(self):
        self.runs("guest power-off", EVENTS_PER_KIND,
                  lambda s: self.guest_run(s, "poweroff", r"Changing the VM state from 'RUNNING' to 'POWERING_OFF'",
                                           "stopping|poweroff|aborted"))

    def test_guru_meditation(self):
        self.runs("guru meditation", EVENTS_PER_KIND,
                  lambda s: self.guest_run(s, "guru VERR_SVM_IN_USE", r"Guru Meditation", "gurumeditation"))

    def test_outside_pause(self):
        pauses_per_run = 2

        def pause_run(s):
            out = []

            def during(sc):
                if not self.wait_steady(sc):
                    return
                err = self.stderr(sc)
                after = len(read(err))
                for _ in range(pauses_per_run):
                    t = time.time()
                    rc, text = sc.vbox("controlvm", sc.vm_name(), "pause")
                    if rc != 0:
                        raise AssertionError("outside pause failed: " + text)
                    seen, after = wait_text(err, state_line("paused"), after)
                    if seen is None:
                        return
                    out.append(seen - t)
                    # The program resumes the VM the client did not suspend.
                    back, after = wait_text(err, r"VM state change detected\. \(old = 'paused', new = 'running'\)",
                                            after)
                    if back is None:
                        return
                    time.sleep(0.5 + self.rng.uniform(0, 1.0))
                sc.vbox("controlvm", sc.vm_name(), "acpipowerbutton")

            s.job = [(t, v) for (t, v) in s.job if t != "job_duration"]
            o = s.run(timeout=90, during=during)
            # Without a duration the guest's shut-down is the job's end.
            self.assertFinished(o, 0)
            self.assertEqual(len(out), pauses_per_run, o.describe())
            self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), "resume")), pauses_per_run)
            return out

        self.runs("outside pause", (EVENTS_PER_KIND + pauses_per_run - 1) // pauses_per_run, pause_run)
