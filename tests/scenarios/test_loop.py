# Supervision scenarios: a job running to its end or stopped early, and
# the client's suspend, resume, quit and abort requests.
import os

from harness import ScenarioCase

SESSION_LOCK = "VBOX_E_INVALID_OBJECT_STATE"  # 0x80BB0007


def fractions(outcome):
    return [(st["time"], st["fraction_done"]) for st in outcome.statuses() if "fraction_done" in st]


class JobEnds(ScenarioCase):
    def test_job_runs_to_its_duration(self):
        s = self.scenario()
        s.set_job("job_duration", "3")
        s.set_job("enable_vorn_dataformat")
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertEqual(o.slot_file("output"), "Work Unit completed!\n")
        self.assertNothingRegistered(o)
        self.assertEqual(o.registered_media(), [])
        # The first report tells the client the VM's process id.
        first = o.statuses()[0]
        self.assertGreater(first.get("other_pid", 0), 0, o.describe())
        self.assertLogHas(o, " Reporting VM Process ID to TARVO.\n", 1)
        # Fraction done is elapsed time over the duration, one step a second.
        reported = [f for _, f in fractions(o)]
        self.assertIn(round(1 / 3, 6), [round(f, 6) for f in reported], o.describe())
        self.assertEqual(reported, sorted(reported))
        self.assertLessEqual(max(reported), 1.0)
        self.assertLogLacks(o, "Premature")
        self.assertLogLacks(o, "    VM Execution Log:")

    def check_guest_power_off(self, duration, action, code, line):
        s = self.scenario()
        if duration:
            s.set_job("job_duration", duration)
        # Late enough for the start-up to have seen the VM running.
        s.guest = ["3 " + action]
        o = s.run(timeout=60)
        self.assertFinished(o, code)
        self.assertLogHas(o, line, 1)
        self.assertNothingRegistered(o)
        # Only a premature end carries the VM's logs.
        self.assertEqual("    VM Execution Log:" in o.log, code != 0, o.describe())

    def test_guest_out_of_memory(self):
        s = self.scenario()
        s.set_job("job_duration", "100")
        # The guest's own report, in its log lines: the one text of the
        # guest's that ends the job (test_vm_log.py), and only its own task
        # can it fail so. There before the loop's first pass: the start-up
        # waits a second for the VM's process id.
        s.guest = ["0.5 log \"EXIT_OUT_OF_MEMORY\""]
        o = s.run(timeout=60)
        self.assertFinished(o, 205)
        self.assertLogHas(o, " ERROR: VM reports there is not enough memory to finish the task.\n", 1)
        self.assertLogHas(o, "    VM Execution Log:")
        # One power-off; the first pass may or may not have applied the
        # CPU cap before the guest's line came, as the machine's load has it.
        self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), "poweroff")), 1, o.describe())
        others = [c for c in o.commands_named("controlvm") if c[2:3] != ["poweroff"]]
        self.assertTrue(all(c[2:3] == ["cpuexecutioncap"] for c in others), others)
        # Powered off but kept: the project may look at it.
        self.assertEqual(len(o.registered_machines()), 1, o.describe())

    def test_host_out_of_memory_stops_the_vm(self):
        s = self.scenario()
        s.set_job("job_duration", "100")
        s.guest = ["3 guru VERR_EM_NO_MEMORY"]
        o = s.run(timeout=60)
        self.assertTemporaryExit(o, "VM Hypervisor was unable to allocate enough memory.")
        self.assertLogHas(o, " NOTE: VirtualBox has failed to allocate enough memory to continue.\n")
        self.assertLogHas(o, "   This might be a temporary problem and so this job will be rescheduled for another "
                             "time.\n")
        self.assertEqual(len(o.registered_machines()), 1, o.describe())


# The VM stops by itself: (name, job duration or None, guest event, finish
# code, log line).
GUEST_STOP_ROWS = [
    ("powers_off_before_its_duration", "100", "poweroff", 194, " VM Premature Shutdown Detected.\n"),
    ("powers_off_without_a_duration", None, "poweroff", 0, " Virtual machine exited.\n"),
    ("aborts_without_a_duration", None, "crash", 194, " VM Premature Shutdown Detected.\n"),
]


def _guest_stop_test(duration, action, code, line):
    def test(self):
        self.check_guest_power_off(duration, action, code, line)
    return test


for _name, _duration, _action, _code, _line in GUEST_STOP_ROWS:
    setattr(JobEnds, "test_vm_" + _name, _guest_stop_test(_duration, _action, _code, _line))


class ClientRequests(ScenarioCase):
    def test_suspend_and_resume(self):
        s = self.scenario()
        s.set_job("job_duration", "5")
        s.event(3.5, "suspend")
        s.event(6.5, "resume")
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        suspend_sent = o.sent_time("control_in", "<suspend/>")
        resume_sent = o.sent_time("control_in", "<resume/>")
        pauses = o.command_times("controlvm", s.vm_name(), "pause")
        resumes = o.command_times("controlvm", s.vm_name(), "resume")
        self.assertEqual(len(pauses), 1, o.describe())
        self.assertEqual(len(resumes), 1, o.describe())
        # Paused after the request, resumed after its own (how soon is
        # the benchmarks' business).
        self.assertGreaterEqual(pauses[0], suspend_sent - 0.05)
        self.assertGreaterEqual(resumes[0], resume_sent - 0.05)
        self.assertLess(pauses[0], resumes[0], o.describe())
        self.assertLogHas(o, " VM state change detected. (old = 'running', new = 'paused')\n")
        # While suspended nothing is reported and elapsed time stands still.
        # Reports may start again once the client said resume, before the
        # next pass resumes the VM.
        done = fractions(o)
        during = [t for t, _ in done if pauses[0] + 0.3 < t < min(resumes[0], resume_sent)]
        self.assertEqual(during, [], o.describe())
        before = [f for t, f in done if t < pauses[0]]
        after = [(t, f) for t, f in done if t > resumes[0]]
        self.assertTrue(before and after, o.describe())
        # Run time went on only while the VM ran: from the last report
        # before the pause to the pause, and from the resume to the client's
        # reading of the next report, with a pass to spare (the job is 5 s,
        # so a second is a fifth of it). Counting the suspension as well
        # would add its seconds, however slowly the machine runs.
        read_at, first_after = after[0]
        before_at = [t for t, _ in done if t < pauses[0]][-1]
        ran = (pauses[0] - before_at) + (read_at - resumes[0]) + 1
        self.assertLess(ran, read_at - before_at, "the suspension is too short to tell\n" + o.describe())
        self.assertLessEqual(first_after - before[-1], ran / 5 + 1e-6, o.describe())

    def test_quit(self):
        rows = [
            # (name, events)
            ("while running", [(3.5, "quit")]),
            ("while suspended", [(3.0, "suspend"), (4.5, "quit")]),
        ]
        for name, events in rows:
            with self.subTest(name):
                s = self.scenario(name)
                s.set_job("job_duration", "100")
                for when, action in events:
                    s.event(when, action)
                o = s.run(timeout=60)
                # Only the delay: a quit gives no reason.
                self.assertTemporaryExit(o, None)
                self.assertEqual(o.slot_file("tarvo_temporary_exit"), "86400\n")
                self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), "poweroff")), 1, o.describe())
                self.assertLogHas(o, " Successfully powered off VM.\n")
                # The VM stays registered for the restart.
                self.assertEqual(len(o.registered_machines()), 1, o.describe())
                self.assertEqual(o.commands_named("unregistervm"), [])

    def test_quit_then_restart_from_the_checkpoint(self):
        s = self.scenario()
        s.set_job("job_duration", "7")
        s.event(3, "quit")
        first = s.run(timeout=60)
        self.assertTemporaryExit(first, None)
        self.assertEqual(first.slot_file("vbox_checkpoint.txt"), "0.000000 0.000000 0 0\n")
        # The snapshot a checkpoint would have taken, and its file.
        rc, out = s.vbox("snapshot", s.vm_name(), "take", "tarvo_4")
        self.assertEqual(rc, 0, out)
        s.write_slot("vbox_checkpoint.txt", "4.000000 2.500000 0 0\n")
        s.events = []
        os_remove(s, "tarvo_temporary_exit")
        second = s.run(timeout=60)
        self.assertFinished(second, 0)
        self.assertLogHas(second, " Restore from previously saved snapshot.\n", 1)
        self.assertLogHas(second, " Restore completed.\n", 1)
        self.assertEqual(second.commands_named("createvm"), [])
        names = [c[:3] for c in second.commands()
                 if c[:1] in (["snapshot"], ["startvm"]) and c[2:3] != ["list"]]
        self.assertEqual(names[:2], [["snapshot", s.vm_name(), "restorecurrent"], ["startvm", s.vm_name(), "--type"]],
                         second.describe())
        # Elapsed and CPU time carry over: 4 of 7 s were done already. The
        # checkpoint's time is the elapsed time of the snapshot resumed.
        statuses = second.statuses()
        self.assertEqual(statuses[0].get("current_cpu_time"), 2.5, second.describe())
        self.assertEqual(statuses[0].get("checkpoint_cpu_time"), 4)
        # The first report, the start-up's own, carries the checkpoint's
        # progress rather than going back to nothing.
        self.assertAlmostEqual(statuses[0].get("fraction_done"), 4 / 7, places=5)
        done = [f for _, f in fractions(second) if f > 0]
        self.assertAlmostEqual(done[0], 4 / 7, places=5)
        # Three or four passes finish the remaining three seconds, after the
        # start-up's report.
        self.assertLessEqual(len(done), 6, second.describe())
        self.assertNothingRegistered(second)

    def test_abort(self):
        s = self.scenario()
        s.set_job("job_duration", "100")
        s.event(3.5, "abort")
        o = s.run(timeout=60)
        self.assertFinished(o, 194)
        self.assertLogHas(o, "    VM Execution Log:")
        self.assertNothingRegistered(o)
        self.assertEqual(o.registered_media(), [])

    def test_client_vanishes(self):
        # The runtime checks every 10 s that the client's process is there.
        s = self.scenario()
        s.set_job("job_duration", "100")
        s.event(2.5, "vanish")
        o = s.run(timeout=60)
        self.assertTemporaryExit(o, None)
        self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), "poweroff")), 1, o.describe())
        self.assertEqual(len(o.registered_machines()), 1, o.describe())
        # Noticed, not run to its end: the job's 100 s would have finished it.
        self.assertLogLacks(o, "called tarvo_finish")

    def test_heartbeats_stop(self):
        # Without a client process id to watch, 30 s without a heartbeat
        # mean the client is gone (quick on the accelerated clock).
        s = self.scenario()
        s.set_job("job_duration", "100000")
        s.accelerate(10)
        s.sim_options += ["--client-pid", "none"]
        s.event(2.5, "stop_heartbeats")
        o = s.run(timeout=90)
        self.assertTemporaryExit(o, None)
        self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), "poweroff")), 1, o.describe())
        self.assertEqual(len(o.registered_machines()), 1, o.describe())
        last_heartbeat = max(l.time for l in o.report if l.kind == "sent heartbeat_in")
        poweroff = o.command_times("controlvm", s.vm_name(), "poweroff")[0]
        # 30 s on the program's clock after the last heartbeat, not before.
        self.assertGreater(poweroff - last_heartbeat, 30 / (10 if s.faketime else 1) * 0.8, o.describe())

    def check_locked_session(self, verb, events, line):
        # The locked session is retried six times (31 s of pauses, on the
        # accelerated clock when there is one) first.
        s = self.scenario()
        s.set_job("job_duration", "100")
        s.accelerate(10)
        for when, action in events:
            s.event(when, action)
        s.faults = ['"controlvm * %s" code %s' % (verb, SESSION_LOCK)]
        o = s.run(timeout=90)
        self.assertTemporaryExit(o, "VM job unmanageable, restarting later.")
        self.assertLogHas(o, line, 1)
        self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), verb)), 6, o.describe())
        self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), "poweroff")), 1)

    def test_pause_refused_by_a_locked_session(self):
        self.check_locked_session("pause", [(3, "suspend")],
                                  " ERROR: VM task failed to pause, rescheduling task for a later time.\n")

    def test_resume_refused_by_a_locked_session(self):
        self.check_locked_session("resume", [(3, "suspend"), (4.5, "resume")],
                                  " ERROR: VM task failed to resume, rescheduling task for a later time.\n")


def os_remove(s, name):
    try:
        os.unlink(os.path.join(s.slot, name))
    except OSError:
        pass
