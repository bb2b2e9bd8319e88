# Client faults: the client vanishing (watched through its process id, or
# through heartbeats when it gave none), a client that never takes its
# status messages, control requests that arrive while the program is
# blocked in one of its long steps, and a storm of 200 suspend and resume
# requests. Each run must end in the state the request defines, with
# nothing lost or reordered and no elapsed time gained while suspended.
import time
import unittest

from reliability import FAST, ReliabilityCase, faketime_speed, log_count, reference_job, send_control, wait_for

# Long steps, each held up in the stand-in (real seconds) so that a request
# sent once the step is seen under way arrives while the program waits:
# (name, fault rule, guest lines, what shows the step under way).
BLOCKING_STEPS = [
    ("startvm", '"startvm *" delay 2', [], lambda s: log_count(s, " Starting VM.\n") >= 1),
    ("online_wait", None, ["start-delay 2"],
     lambda s: log_count(s, " Reporting VM Process ID to TARVO.\n") >= 1),
    ("snapshot", '"snapshot * take *" call 1 delay 2', [],
     lambda s: log_count(s, " Creating new snapshot for VM.\n") >= 1),
    ("retry_pause", '"controlvm * cpuexecutioncap *" first 4 delay 0.5 code 0x80bb0007', [],
     lambda s: log_count(s, " Setting CPU throttle for VM.") >= 1),
    ("poweroff_wait", '"controlvm * poweroff" delay 2', [],
     lambda s: log_count(s, " Powering off VM.\n") >= 1),
]

# The reference job's duration, which turns elapsed seconds into fractions.
JOB_DURATION = 125.0

# Real seconds after a pause during which the client may still read a
# report the program posted before it: the stand-in's journal and the
# client stamp their own clocks, and a loaded machine delays either.
SKEW = 0.3

# Pauses shorter than this (real seconds) are not judged: on the fast
# clock a pass that waits for a slow VBoxManage call is several of the
# program's seconds long, as long as such a pause itself.
SHORTEST_JUDGED_PAUSE = 1.0

# The program's seconds a judged pause may still show: the last pass
# before it, reported late. A judged pause on the fast clock is worth a
# hundred and more.
PAUSE_SLACK = 20.0

# The program's seconds per real second on the fast clock. Its elapsed
# time can never grow faster than that.
SPEED = faketime_speed(FAST)

# What each request leads to: (request, expected ending).
REQUESTS = [
    ("quit", "temporary"),
    ("abort", "abort"),
    ("suspend_then_resume", "finish"),
]


def pause_windows(outcome, vm):
    """(pause time, following resume time) pairs on the client's clock."""
    pauses = outcome.command_times("controlvm", vm, "pause")
    resumes = outcome.command_times("controlvm", vm, "resume")
    windows = []
    for p in pauses:
        later = [r for r in resumes if r > p]
        windows.append((p, later[0] if later else None))
    return windows


class ClientFaults(ReliabilityCase):
    def assertEndedAs(self, outcome, ending):
        self.assertDefinedEnding(outcome)
        if ending == "temporary":
            self.assertTemporaryExit(outcome, None)
            self.assertNoVmRunning(outcome)
            self.assertEqual(len(outcome.registered_machines()), 1, outcome.describe())
        elif ending == "abort":
            self.assertFinished(outcome, 194)
            self.assertNothingRegistered(outcome)
            self.assertNoVmRunning(outcome)
        else:
            self.assertFinished(outcome, 0)
            self.assertNothingRegistered(outcome)
            self.assertNoVmRunning(outcome)

    def assertNoTimeGainedWhileSuspended(self, outcome, vm, duration=JOB_DURATION, judge_one=False):
        """For every pause long enough to tell (with judge_one, there must
        be one): no fraction reported while the VM was paused for the
        client is larger than the last one before the pause, and the first
        one after the resume is larger only by the time since the pass
        that resumed began."""
        statuses = outcome.statuses()
        status_times = [st["time"] for st in statuses]
        polls = outcome.command_times("showvminfo", vm)
        judged = 0
        for start, end in pause_windows(outcome, vm):
            if end is not None and end - start < SHORTEST_JUDGED_PAUSE:
                continue
            # The passes just before the pause may reach the client only
            # after it: two passes, from the start of the earlier, which
            # came after the status of the pass before it.
            earlier = [t for t in status_times if t <= start]
            lag = (start - earlier[-3]) * SPEED if len(earlier) >= 3 else 0.0
            start += SKEW
            before = [st.get("fraction_done", 0) for st in statuses if st["time"] <= start]
            if not before:
                continue
            last = max(before) + lag / duration
            during = [st.get("fraction_done", 0) for st in statuses
                      if st["time"] > start and (end is None or st["time"] < end)]
            after = [st for st in statuses if st["time"] >= end] if end is not None else []
            if during:
                self.assertLessEqual(max(during), last + PAUSE_SLACK / duration + 1e-9,
                                     "progress while suspended\n" + outcome.describe())
            if after:
                # The pass that resumed counts whole, from its start on: at
                # its state query when it made one, else at most two
                # passes before its resume command (it queries nothing
                # before it).
                pass_start = min(end - 2.0 / SPEED, max([t for t in polls if t <= end], default=end))
                first = after[0]
                since = first["time"] - pass_start
                self.assertLessEqual(first.get("fraction_done", 0),
                                     last + (PAUSE_SLACK + since * SPEED) / duration + 1e-9,
                                     "the pause counted as progress\n" + outcome.describe())
            if during or after:
                judged += 1
        if judge_one:
            self.assertGreater(judged, 0, "no pause long enough to judge\n" + outcome.describe())

    def check_requests_during(self, step, fault, guest, under_way):
        for request, ending in REQUESTS:
            with self.subTest(step=step, request=request):
                s = self.scenario("%s_%s" % (step, request))
                reference_job(s)
                if fault:
                    s.faults = [fault]
                s.guest = guest + s.guest
                sent = []

                def client(scenario):
                    if not wait_for(lambda: under_way(scenario), 40):
                        return
                    # Into the step the stand-in holds up, then the request.
                    time.sleep(0.2)
                    first = "<suspend/>" if request == "suspend_then_resume" else "<%s/>" % request
                    sent.append(send_control(scenario, first))
                    if request == "suspend_then_resume":
                        time.sleep(2.5)
                        sent.append(send_control(scenario, "<resume/>"))

                o = s.run(timeout=60, during=client)
                self.assertTrue(sent and sent[0], "the request was never sent\n" + o.describe())
                if step == "poweroff_wait":
                    # The job's own end is under way: it finishes whatever
                    # comes in meanwhile (a resume may find it gone).
                    self.assertEndedAs(o, "finish")
                    continue
                self.assertTrue(all(sent), "the resume was never sent\n" + o.describe())
                self.assertEndedAs(o, ending)
                if request == "suspend_then_resume":
                    self.assertNoTimeGainedWhileSuspended(o, s.vm_name())

    def test_client_vanishes(self):
        rows = [
            # (name, simulator options, init data, when): with client_pid
            # its death is seen within a second; without it, through the
            # heartbeats stopping. "before_any_checkpoint" has the runtime's
            # checkpoint period far off; the others vanish after the first
            # checkpoint came due, while the driver still waited for its own
            # minimum interval.
            ("with_client_pid_before_any_checkpoint", [], [("checkpoint_period", "1000")], 0.3),
            ("with_client_pid", [], [], 1.0),
            ("without_client_pid", ["--client-pid", "none", "--heartbeat-period", "0.005"], [], 1.0),
        ]
        for name, options, init_data, when in rows:
            with self.subTest(name):
                s = self.scenario(name)
                reference_job(s)
                s.sim_options = options
                s.init_data = init_data or s.init_data
                s.event(when, "vanish")
                o = s.run(timeout=60)
                self.assertLogHas(o, "timer handler: client dead, exiting")
                self.assertEndedAs(o, "temporary")

    def test_client_never_drains_status(self):
        s = self.scenario()
        reference_job(s)
        s.event(0, "stop_draining status_out")
        o = s.run(timeout=60)
        self.assertEndedAs(o, "finish")
        # Exactly the one message the client never took is left over.
        self.assertLessEqual(len(o.received("status_out")), 1, o.describe())

    def test_storm_of_suspend_and_resume(self):
        s = self.scenario()
        reference_job(s)
        # The job runs until the client's quit, however long the storm takes
        # to get through on a loaded machine.
        duration = 100000
        s.set_job("job_duration", "%d" % duration)
        count = 200
        for i in range(count):
            s.event(0.8 + i * 0.005, "suspend" if i % 2 == 0 else "resume")
        sent = []

        def client(scenario):
            # The pauses of the storm are a pass or two long, too short to
            # tell progress from a late report: one long pause once the
            # whole storm is taken (the slot has one writer at a time)
            # shows whether time still counts.
            if not wait_for(lambda: scenario.report_so_far().count(" sent control_in ") >= count, 60):
                return
            # A slow start-up may take the whole storm before the VM runs.
            if not wait_for(lambda: log_count(scenario, " Successfully started VM.") >= 1, 60):
                return
            time.sleep(0.3)
            sent.append(send_control(scenario, "<suspend/>"))
            time.sleep(3)
            sent.append(send_control(scenario, "<resume/>"))
            time.sleep(1)
            sent.append(send_control(scenario, "<quit/>"))

        o = s.run(timeout=120, during=client)
        self.assertEndedAs(o, "temporary")
        self.assertEqual(sent, [True, True, True], "the long pause was never requested\n" + o.describe())
        storm = [t for t in o.report if t.kind == "sent control_in"]
        self.assertEqual(len(storm), count, o.describe())
        texts = [l.text for l in storm]
        self.assertEqual(texts, ["<suspend/>" if i % 2 == 0 else "<resume/>" for i in range(count)])
        vm = s.vm_name()
        # Pauses and resumes alternate, and the last word is a resume.
        verbs = [c[2] for c in o.commands_named("controlvm", vm) if c[2] in ("pause", "resume")]
        for a, b in zip(verbs, verbs[1:]):
            self.assertNotEqual(a, b, verbs)
        if verbs and verbs[-1] != "resume":
            # Only a resume cut short for the quit (which the stand-in never
            # got to record) may be missing at the end.
            self.assertIn("to act on a request: VBoxManage -q controlvm \"%s\" resume" % vm, o.log,
                          "%r\n%s" % (verbs, o.describe()))
        self.assertNoTimeGainedWhileSuspended(o, vm, duration, judge_one=True)


def _make_blocking_test(step, fault, guest, under_way):
    def test(self):
        self.check_requests_during(step, fault, guest, under_way)
    return test


for _step, _fault, _guest, _under_way in BLOCKING_STEPS:
    setattr(ClientFaults, "test_requests_during_" + _step,
            _make_blocking_test(_step, _fault, _guest, _under_way))


if __name__ == "__main__":
    unittest.main()
