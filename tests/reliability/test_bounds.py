# Bounds: whatever VBoxManage does, a request ends the program within the
# bound the README states, with no VM process left and the checkpoint file
# in step with the newest snapshot. The hang table wedges one command of
# each kind (and, once, leaves a process holding the output pipe after
# VBoxManage exited), then sends each request while it hangs; the next
# start must restore the snapshot. Then stop signals, and files the guest
# or the job put where the program reads (FIFOs, /dev/zero, huge files).
import os
import signal
import time
import unittest

from reliability import (ReliabilityCase, faketime_speed, journal_records, log_count, program_pid,
                         reference_job, send_control, wait_for)

# A slower clock than the other scenarios: the bound is measured in the
# program's seconds, and every real stall of a loaded machine counts four
# times here rather than a hundred. The README's sum counts every wait of
# the way out at its longest; the waits a scenario meets are shorter, and
# what they leave is what two busy cores may spend on the work between them.
SPEED = "+0 x4"
FACTOR = faketime_speed(SPEED)

# The README's bound from a request (as the runtime records it) to the
# program's exit, in the program's seconds.
BOUND_SECONDS = 91

# (kind, fault rule, what makes the program run the command: a control
# message to send first, or None).
HANGS = [
    ("query", '"showvminfo * --machinereadable" hang', None),
    ("change", '"controlvm * cpuexecutioncap *" hang', "<reread_app_info/>"),
    ("lifecycle", '"controlvm * pause" hang', "<suspend/>"),
    ("snapshot", '"snapshot * take *" hang', None),
    # VBoxManage answers and exits, but what it left behind keeps the pipe
    # open far longer than the bound.
    ("held_pipe", '"showvminfo * --machinereadable" first 2 hold-pipe 30', None),
]

REQUESTS = ["quit", "abort", "client_loss", "sigterm"]




def fault_fired(scenario, rule):
    """A call the rule fired on has started (a hanging one is journaled
    before it hangs)."""
    return any(r.get("fault") == rule for r in journal_records(scenario))


def process_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def parent_pid(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def bounded_job(scenario):
    reference_job(scenario)
    # The job never ends by itself here: the request ends it.
    scenario.set_job("job_duration", "100000")
    scenario.faketime = SPEED
    # The bounds themselves are measured: the product's own limits.
    scenario.real_time_limits = True


class Bounds(ReliabilityCase):
    def request_and_time(self, scenario, request, sent):
        """Sends the request; returns the moment (monotonic) from which the
        bound counts, or None."""
        pid = program_pid(scenario)
        if request in ("quit", "abort"):
            if not send_control(scenario, "<%s/>" % request):
                return None
            return time.monotonic()
        if request == "sigterm":
            os.kill(pid, signal.SIGTERM)
            return time.monotonic()
        # The client stops answering (its heartbeats stop); the bound counts
        # from the runtime's verdict.
        sim = parent_pid(pid)
        os.kill(sim, signal.SIGSTOP)
        sent.append(sim)
        if not wait_for(lambda: log_count(scenario, "timer handler: client dead, exiting") >= 1, 60):
            return None
        return time.monotonic()

    def assertEndedByRequest(self, outcome, request):
        self.assertDefinedEnding(outcome)
        if request == "abort":
            self.assertFinished(outcome, 194)
        else:
            self.assertTemporaryExit(outcome, None)
        self.assertNoVmRunning(outcome)

    def assertWithinBound(self, outcome, timing):
        self.assertTrue(timing.get("start"), "the request was never made\n" + outcome.describe())
        self.assertTrue(timing.get("end"), "the program never ended\n" + outcome.describe())
        spent = (timing["end"] - timing["start"]) * FACTOR
        self.assertLessEqual(spent, BOUND_SECONDS,
                             "%.1f s of the program's from the request to the exit\n%s"
                             % (spent, outcome.describe()))

    def assertRestoresOnTheNextStart(self, scenario):
        scenario.faults = []
        scenario._write_faults()

        def quit_once_restored(s):
            if wait_for(lambda: log_count(s, " Restore completed.\n") >= 1, 60):
                wait_for(lambda: log_count(s, " Successfully started VM.") >= 1, 60)
                send_control(s, "<quit/>")

        o = scenario.run(timeout=90, during=quit_once_restored)
        self.assertTemporaryExit(o, None)
        self.assertTrue(o.commands_named("snapshot", scenario.vm_name(), "restorecurrent"), o.describe())
        self.assertLogHas(o, " Restore completed.\n")
        self.assertNoVmRunning(o)

    def check_hang(self, kind, rule, trigger, request):
        s = self.scenario("%s_%s" % (kind, request))
        bounded_job(s)
        if request == "client_loss":
            s.sim_options = ["--client-pid", "none", "--heartbeat-period", "0.1"]
        timing = {}
        stopped = []

        def hang_then_request(scenario):
            pid = program_pid(scenario)
            if not pid or not wait_for(lambda: log_count(scenario, " Checkpoint completed.\n") >= 1, 60):
                return
            scenario.faults = [rule]
            scenario._write_faults()
            if trigger and not send_control(scenario, trigger):
                return
            if not wait_for(lambda: fault_fired(scenario, rule), 60):
                return
            timing["start"] = self.request_and_time(scenario, request, stopped)
            if wait_for(lambda: process_gone(pid), 120, 0.005):
                timing["end"] = time.monotonic()
            for sim in stopped:
                os.kill(sim, signal.SIGCONT)

        o = s.run(timeout=120, during=hang_then_request)
        self.assertTrue(fault_fired(s, rule), "the command never hung\n" + o.describe())
        self.assertEndedByRequest(o, request)
        self.assertWithinBound(o, timing)
        self.assertCheckpointSound(o, s.vm_name())
        if request != "abort":
            self.assertRestoresOnTheNextStart(s)

    def test_stop_signals(self):
        for name, sig in (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP)):
            with self.subTest(name):
                s = self.scenario(name)
                bounded_job(s)
                timing = {}

                def send_signal(scenario):
                    pid = program_pid(scenario)
                    if not pid or not wait_for(lambda: log_count(scenario, " Checkpoint completed.\n") >= 1, 60):
                        return
                    os.kill(pid, sig)
                    timing["start"] = time.monotonic()
                    if sig == signal.SIGHUP:
                        # Reported, then the program goes on: a checkpoint
                        # after it shows that, and only a quit ends it.
                        if not wait_for(lambda: log_count(scenario, " Checkpoint completed.\n") >= 2, 60):
                            return
                        send_control(scenario, "<quit/>")
                    if wait_for(lambda: process_gone(pid), 120, 0.005):
                        timing["end"] = time.monotonic()

                o = s.run(timeout=120, during=send_signal)
                self.assertEndedByRequest(o, "quit")
                if sig == signal.SIGHUP:
                    self.assertLogHas(o, "SIGHUP: terminal line hangup\n", 1)
                    self.assertLogLacks(o, " received: powering off the VM")
                    continue
                self.assertLogHas(o, " %s received: powering off the VM, the task will be restarted later.\n" % name, 1)
                self.assertWithinBound(o, timing)
                self.assertRestoresOnTheNextStart(s)

    def plant_then_quit(self, scenario, plant):
        """Plants the object once the shared directory exists and a few of
        the loop's passes later asks to quit: the program must still act."""
        timing = {}

        def act(s):
            pid = program_pid(s)
            shared = os.path.join(s.slot, "shared")
            if not pid or not wait_for(lambda: os.path.isdir(shared), 60):
                return
            plant(shared)
            if not wait_for(lambda: log_count(s, " Checkpoint completed.\n") >= 1, 60):
                return
            if not send_control(s, "<quit/>"):
                return
            timing["start"] = time.monotonic()
            if wait_for(lambda: process_gone(pid), 120, 0.005):
                timing["end"] = time.monotonic()

        o = scenario.run(timeout=120, during=act)
        return o, timing

    def test_fraction_done_file_the_guest_replaced(self):
        def fifo(shared):
            os.mkfifo(os.path.join(shared, "progress.txt"))

        def zero(shared):
            os.symlink("/dev/zero", os.path.join(shared, "progress.txt"))

        def huge(shared):
            with open(os.path.join(shared, "progress.txt"), "wb") as f:
                f.truncate(64 << 30)
                f.seek((64 << 30) - 6)
                f.write(b"\n0.25\n")

        for name, plant, fraction in (("fifo", fifo, None), ("dev_zero", zero, None), ("huge", huge, 0.25)):
            with self.subTest(name):
                s = self.scenario(name)
                bounded_job(s)
                # The fraction comes from the file only without a duration.
                s.job = [(t, v) for (t, v) in s.job if t != "job_duration"]
                s.set_job("fraction_done_filename", "shared/progress.txt")
                o, timing = self.plant_then_quit(s, plant)
                self.assertEndedByRequest(o, "quit")
                self.assertWithinBound(o, timing)
                reported = [st.get("fraction_done") for st in o.statuses() if "fraction_done" in st]
                if fraction is not None:
                    self.assertIn(fraction, reported, o.describe())

    def test_soft_link_job_file_naming_what_cannot_be_read(self):
        rows = [("fifo", "fifo", -108), ("dev_zero", "zero", -108), ("huge", "huge", -112)]
        for name, target, code in rows:
            with self.subTest(name):
                s = self.scenario(name)
                s.faketime = SPEED
                s.real_time_limits = True
                s.job_text = "<soft_link>%s</soft_link>\n" % target
                s._prepare()
                path = os.path.join(s.slot, target)
                if name == "fifo":
                    os.mkfifo(path)
                elif name == "dev_zero":
                    os.symlink("/dev/zero", path)
                else:
                    with open(path, "wb") as f:
                        f.truncate(64 << 30)
                o = s.run(timeout=30)
                self.assertFalse(o.timed_out(), o.describe())
                self.assertFinished(o, code)
                self.assertLogHas(o, "can't parse job file: %d\n" % code)
                self.assertEqual(o.commands_named("startvm"), [], o.describe())


def _make_hang_test(kind, rule, trigger, request):
    def test(self):
        self.check_hang(kind, rule, trigger, request)
    return test


for _kind, _rule, _trigger in HANGS:
    for _request in REQUESTS:
        setattr(Bounds, "test_hang_%s_%s" % (_kind, _request), _make_hang_test(_kind, _rule, _trigger, _request))


if __name__ == "__main__":
    unittest.main()
