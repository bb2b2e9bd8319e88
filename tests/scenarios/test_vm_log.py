# What the VM's log tells the program, and what it must not: a cause that
# VirtualBox's dumps push far back from the log's end is still found, and
# the guest's own lines, whatever they say and however many, neither choose
# how the job ends nor make the program ask VirtualBox more often.
import os
import threading

from harness import ScenarioCase, wait_for

# A guest prints VirtualBox's words for a failure, then powers off: (name,
# its lines). Each job still ends as finished. (EXIT_OUT_OF_MEMORY is not
# among them: it is the guest's own report of running out of memory, which
# only the guest can write, test_loop.py.)
GUEST_FAILURE_WORDS = [
    ("low_host_memory", ["PGM: Failed to procure handy pages; rc=VERR_NO_MEMORY",
                         "VM: Raising runtime error 'HostMemoryLow' (fFlags=0x2)"]),
    ("extension_codes", ["rc=VERR_VMX_IN_VMX_ROOT_MODE",
                         "Power up failed (vrc=VERR_VMX_MSR_LOCKED_OR_DISABLED)"]),
]

# What the guest prints in the talkative runs: VirtualBox's own words.
VIRTUALBOX_WORDS = [
    "Changing the VM state from 'RUNNING' to 'SUSPENDED'",
    "Console: Machine state changed to 'Paused'",
    "!!         VCPU0: Guru Meditation -1114 (VERR_EM_NO_MEMORY)",
]


class VmLog(ScenarioCase):
    def vm_log_copy(self, o):
        return o.slot_file("VBox.log") or ""

    def test_low_host_memory_40_kb_before_the_end_is_found(self):
        # VirtualBox pauses the VM for low host memory; the program resumes
        # it, and the VM's dumps and the guest's power-off follow: the cause
        # ends up more than 40 KB before the end of the log.
        s = self.scenario()
        s.guest = ["3 hostmemlow", "3.2 vmlogfill 45000", "3.4 poweroff"]
        o = s.run(timeout=60)
        self.assertTemporaryExit(o, "VM Hypervisor was unable to allocate enough memory.")
        self.assertLogHas(o, " NOTE: VirtualBox has failed to allocate enough memory to continue.\n", 1)
        self.assertLogLacks(o, "Virtual machine exited.")
        log = self.vm_log_copy(o)
        cause = log.rfind("rc=VERR_NO_MEMORY")
        self.assertGreater(cause, 0, o.describe())
        self.assertGreaterEqual(len(log) - cause, 40 * 1024, o.describe())

    def test_a_replaced_log_is_read_from_its_start_and_settles(self):
        # The VM's log is replaced by a new one whose first lines tell of a
        # pause, and VirtualBox's service records the pause a read late: the
        # query on the look that finds the new log still sees the VM
        # running, the settling looks after it see it paused. Without them
        # the next query would come by the 30 s safety net, after the job's
        # end.
        s = self.scenario()
        s.set_job("job_duration", "15")
        s.faults = ['"controlvm * pause" stick running 1']

        def during(sc):
            if not wait_for(lambda: "Checkpoint Interval is now" in (sc.read_slot("stderr.txt") or ""), 30):
                return
            log = os.path.join(sc.slot, sc.vm_name(), "Logs", "VBox.log")
            with open(log + ".new", "w") as f:
                f.write("VirtualBox VM 4.3.12 r93733 linux.amd64 (May 16 2014 12:00:00) release log\n"
                        "00:00:00.000100 Process ID: 1\n"
                        "00:00:09.000000 Changing the VM state from 'RUNNING' to 'SUSPENDING'.\n"
                        "00:00:09.000100 Changing the VM state from 'SUSPENDING' to 'SUSPENDED'.\n")
            os.rename(log + ".new", log)
            sc.vbox("controlvm", sc.vm_name(), "pause")

        o = s.run(timeout=60, during=during)
        self.assertFinished(o, 0)
        self.assertLogHas(o, " VM state change detected. (old = 'running', new = 'paused')\n", 1)

    def test_a_change_a_full_poll_read_is_seen_by_the_next_look(self):
        # An outside pause lands while the start-up's last full poll runs:
        # its query has read the state already (the answer comes slowly),
        # and the pause's lines are among the log bytes the poll reads
        # after it. The loop's next look takes them and queries; without
        # that the next query would come by the 30 s safety net, after the
        # job's end.
        s = self.scenario()
        s.set_job("job_duration", "15")
        faults = os.path.join(s.home, "faults.txt")

        def logged(sc, text):
            return wait_for(lambda: text in (sc.read_slot("stderr.txt") or ""), 60)

        def during(sc):
            if not logged(sc, "Starting VM."):
                return
            with open(faults, "w") as f:
                f.write('"showvminfo *" pieces 100 0.3\n')
            # The start-up's last full poll follows this line at once.
            if not logged(sc, "Lowering VM Process priority."):
                return
            sc.vbox("controlvm", sc.vm_name(), "pause")
            os.unlink(faults)

        o = s.run(timeout=90, during=during)
        self.assertFinished(o, 0)
        # On a loaded machine the pause may come before the poll's query
        # instead, which then reads it itself: noticed either way, once.
        # (WatchTest.AChangeAFullPollReadIsSeenByTheNextLook pins the order.)
        noticed = sum(o.log.count(" VM state change detected. (old = '%s', new = 'paused')\n" % old)
                      for old in ("running", "poweroff"))
        self.assertEqual(noticed, 1, o.describe())

    def check_guest_words_do_not_end_the_job(self, lines):
        s = self.scenario()
        s.guest = ['2 log "%s"' % line for line in lines] + ["3 poweroff"]
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertLogHas(o, " Virtual machine exited.\n", 1)
        self.assertLogLacks(o, "not enough memory")
        self.assertLogLacks(o, "failed to allocate")
        self.assertNothingRegistered(o)

    def test_a_talkative_guest_costs_no_more_queries_than_a_quiet_one(self):
        duration = 25
        quiet = self.scenario("quiet")
        talkative = self.scenario("talkative")
        for s in (quiet, talkative):
            s.set_job("job_duration", str(duration))
        # About 18 KB a second of the guest's lines, all of them VirtualBox's
        # words, for the whole run.
        talkative.guest = ['%d logfill 6000 "%s"' % (t, words.replace('"', '\\"'))
                           for t in range(1, duration + 5) for words in VIRTUALBOX_WORDS]
        outcomes = {}

        def run(s):
            outcomes[s] = s.run(timeout=90)

        threads = [threading.Thread(target=run, args=(s,)) for s in (quiet, talkative)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in (quiet, talkative):
            self.assertFinished(outcomes[s], 0)
        o = outcomes[talkative]
        # The guest did talk: more than 8 KB a second in the log.
        guest_bytes = sum(len(l) for l in self.vm_log_copy(o).splitlines() if "Guest Log:" in l)
        self.assertGreater(guest_bytes, 8 * 1024 * duration, o.describe())
        calls = {s: len(outcomes[s].commands_named("showvminfo")) for s in (quiet, talkative)}
        # The quiet run's queries are the start-up's and the loop's first;
        # a query on every pass would be about one more a second.
        self.assertLessEqual(calls[talkative], calls[quiet] + 2,
                             "showvminfo runs: quiet %d, talkative %d\n%s"
                             % (calls[quiet], calls[talkative], o.describe()))
        # The one state change either run logs is the start-up's.
        self.assertEqual(len(o.log_lines("VM state change detected")),
                         len(outcomes[quiet].log_lines("VM state change detected")), o.describe())
        print("\nshowvminfo runs: quiet %d, talkative %d" % (calls[quiet], calls[talkative]))


def _guest_words_test(lines):
    def test(self):
        self.check_guest_words_do_not_end_the_job(lines)
    return test


for _name, _lines in GUEST_FAILURE_WORDS:
    setattr(VmLog, "test_a_guest_printing_%s_then_powering_off_finishes" % _name, _guest_words_test(_lines))
