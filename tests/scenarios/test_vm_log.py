# What the VM's log tells the program, and what it must not: a cause that
# VirtualBox's dumps push far back from the log's end is still found, and
# the guest's own lines, whatever they say and however many, neither choose
# how the job ends nor make the program ask VirtualBox more often.
import os
import threading

from harness import ScenarioCase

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

    def test_a_guest_printing_failure_codes_then_powering_off_finishes(self):
        s = self.scenario()
        s.guest = [
            '2 log "PGM: Failed to procure handy pages; rc=VERR_NO_MEMORY"',
            '2 log "EXIT_OUT_OF_MEMORY"',
            '2 log "VT-x is being used by another hypervisor. (VERR_VMX_IN_VMX_ROOT_MODE)."',
            '2 log "Power up failed (vrc=VERR_VMX_MSR_LOCKED_OR_DISABLED)"',
            "3 poweroff",
        ]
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
