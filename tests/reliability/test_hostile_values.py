# Hostile values and names: strings that would mean something to a shell
# put into every job setting and init data value that reaches a VBoxManage
# command, and into the slot directory's name; shared-directory names that
# leave the directory; objects the guest plants in the shared directory;
# and what VBoxManage inherits and what the logs hold. No shell may run,
# every value must reach the stand-in as exactly one argument (its journal
# records each argv), nothing outside the slot may be read, copied or
# deleted, the loop must not block, and the authenticator stays out of
# every log and trace.
import os
import time
import unittest

from reliability import ReliabilityCase, program_pid, reference_job, wait_for

CANARY = "pwned_by_value"


def hostile_strings(canary):
    """At least twenty strings a shell would act on, each with a canary
    file that only a shell could create."""
    c = canary
    return [
        ('double_quotes', 'a "quoted" word'),
        ('single_quote', "it's"),
        ('semicolon', 'a;touch %s' % c),
        ('pipe', 'a|touch %s' % c),
        ('and_and', 'a&&touch %s' % c),
        ('ampersand', 'a&touch %s &' % c),
        ('command_substitution', '$(touch %s)' % c),
        ('backticks', '`touch %s`' % c),
        ('newline', 'a\ntouch %s' % c),
        ('leading_dashes', '--basefolder=/tmp'),
        ('option_word', '--register'),
        ('ifs', '${IFS}touch${IFS}%s' % c),
        ('mixed_quotes', 'a\'b"c'),
        ('glob', '*'),
        ('brackets', '?[a-z]'),
        ('tilde', '~root'),
        ('blanks', 'a b  c'),
        ('backslash', 'a\\b\\'),
        ('format', '%s%n%x'),
        ('redirect', '>%s' % c),
        ('hash', '#comment'),
        ('bang', '!!'),
        ('tab', 'a\tb'),
        ('long', 'x' * 300),
    ]


def xml_text(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# Settings that reach a command, with how the value is checked: the job
# tag (or init data name) and the longest text the record keeps.
SETTINGS = [
    ("os_name", "job", None),
    ("memory_size_mb", "job", None),
    ("vm_disk_controller_type", "job", None),
    ("vm_disk_controller_model", "job", None),
    ("result_name", "init", 255),
]


class HostileValues(ReliabilityCase):
    def assertCanaryAbsent(self, scenario, canary):
        for base in (scenario.root, scenario.slot, os.path.join(scenario.slot, "shared"), scenario.home, "/tmp"):
            self.assertFalse(os.path.exists(os.path.join(base, canary)), "a shell ran in %s" % base)

    def check_setting(self, setting, where, keep):
        for name, raw in hostile_strings(CANARY):
            with self.subTest(setting=setting, value=name):
                s = self.scenario("%s_%s" % (setting, name))
                s.faketime = "+0 x100"
                s.args = ["--register_only"]
                if where == "job":
                    s.set_job(setting, xml_text(raw))
                else:
                    s.init_data.append((setting, xml_text(raw)))
                o = s.run(timeout=60)
                self.assertDefinedEnding(o)
                self.assertCanaryAbsent(s, CANARY)
                self.assertNoShellAndOnlyStandardDescriptors(o)
                expected = raw if keep is None else raw[:keep]
                if setting == "result_name":
                    # The description the VM gets is the result's name.
                    setting_check = [c for c in o.commands() if expected in c]
                else:
                    setting_check = [c for c in o.commands() if expected in c]
                self.assertTrue(setting_check, "the value never reached a command\n" + o.describe())
                for argv in o.commands():
                    for arg in argv:
                        if expected in arg:
                            self.assertEqual(arg, expected, "value split or joined: %r" % argv)

    def test_hostile_slot_directory_names(self):
        names = [
            "slot;touch %s" % CANARY, "slot|touch %s" % CANARY, "slot&&touch %s" % CANARY,
            "slot$(touch %s)" % CANARY, "slot`touch %s`" % CANARY, "slot\ntouch %s" % CANARY,
            "--slot", "slot \"quoted\"", "slot'quote", "slot ${IFS}x", "s" * 200,
        ]
        for i, name in enumerate(names):
            with self.subTest(i=i):
                s = self.scenario("slotname_%d" % i)
                s.slot = os.path.join(s.root, name)
                os.makedirs(s.slot)
                reference_job(s)
                s.set_job("job_duration", "30")
                o = s.run(timeout=60)
                self.assertDefinedEnding(o)
                self.assertFinished(o, 0)
                self.assertNothingRegistered(o)
                self.assertCanaryAbsent(s, CANARY)
                self.assertNoShellAndOnlyStandardDescriptors(o)
                # Paths built on the slot directory stay whole arguments.
                paths = [a for c in o.commands() for a in c if s.slot in a]
                self.assertTrue(paths, o.describe())
                for a in paths:
                    self.assertTrue(a.startswith(s.slot), a)

    def test_shared_names_leaving_the_directory_are_refused(self):
        s = self.scenario()
        reference_job(s)
        # Files outside the shared directory that a name could reach.
        with open(os.path.join(s.root, "outside.txt"), "w") as f:
            f.write("outside")
        with open(os.path.join(s.root, "victim"), "w") as f:
            f.write("victim")
        s.slot_files["inside.txt"] = "inside"
        for bad in ("../../outside.txt", "/etc/hostname", "", ".", "..", "a/../../outside.txt"):
            s.add_job("copy_to_shared", xml_text(bad))
        s.add_job("copy_to_shared", "inside.txt")
        for bad in ("../../victim", os.path.join(s.root, "victim"), "", ".", ".."):
            s.add_job("trickle_trigger_file", xml_text(bad))
        s.set_job("completion_trigger_file", "../../victim")
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertTrue(os.path.exists(os.path.join(s.root, "victim")))
        self.assertTrue(os.path.exists(os.path.join(s.root, "outside.txt")))
        self.assertFalse(os.path.exists(os.path.join(s.slot, "outside.txt")))
        self.assertEqual(sorted(os.listdir(os.path.join(s.slot, "shared"))), ["inside.txt"])
        self.assertLogLacks(o, "successfully copied '../")
        trickles = o.slot_file("trickle_up.xml") or ""
        self.assertIn("<variety>trickle_a</variety>", trickles)
        self.assertNotIn("victim", trickles)

    def plant_and_run(self, plant, duration="125"):
        """Runs the reference job; plant(shared_dir) is called as soon as
        the shared directory exists. Returns the outcome and the largest
        resident size (kB) the program reached."""
        s = self.scenario()
        reference_job(s)
        s.set_job("job_duration", duration)
        # The planted object stands in for what the guest made; its script
        # would make a trigger file of its own.
        s.guest = []
        peak = [0]

        def planter(scenario):
            shared = os.path.join(scenario.slot, "shared")
            pid = program_pid(scenario)
            if not wait_for(lambda: os.path.isdir(shared), 30):
                return
            plant(shared, scenario)
            while pid:
                try:
                    with open("/proc/%d/status" % pid) as f:
                        for line in f:
                            if line.startswith("VmRSS:"):
                                peak[0] = max(peak[0], int(line.split()[1]))
                except OSError:
                    break
                time.sleep(0.01)

        o = s.run(timeout=60, during=planter)
        return s, o, peak[0]

    def test_guest_plants_a_link_to_a_host_file(self):
        def plant(shared, s):
            with open(os.path.join(s.root, "secret"), "w") as f:
                f.write("SECRET-HOST-DATA")
            os.symlink(os.path.join(s.root, "secret"), os.path.join(shared, "trickle_a"))
        s, o, _ = self.plant_and_run(plant)
        self.assertFinished(o, 0)
        self.assertNotIn("SECRET-HOST-DATA", o.report_text + (o.slot_file("trickle_up.xml") or ""))
        self.assertEqual(open(os.path.join(s.root, "secret")).read(), "SECRET-HOST-DATA")

    def test_guest_plants_a_fifo(self):
        def plant(shared, s):
            os.mkfifo(os.path.join(shared, "trickle_a"))
        # A FIFO nobody writes would block a reader for ever: the job ends
        # on time only if it is never opened for a blocking read.
        s, o, _ = self.plant_and_run(plant)
        self.assertFinished(o, 0)

    def test_guest_plants_a_directory(self):
        def plant(shared, s):
            os.makedirs(os.path.join(shared, "trickle_a", "inner"))
        s, o, _ = self.plant_and_run(plant)
        self.assertFinished(o, 0)
        self.assertTrue(os.path.isdir(os.path.join(s.slot, "shared", "trickle_a", "inner")))

    def test_guest_plants_a_huge_sparse_file(self):
        size = 1 << 30

        def plant(shared, s):
            with open(os.path.join(shared, "trickle_a"), "wb") as f:
                f.truncate(size)
        s, o, peak_kb = self.plant_and_run(plant)
        self.assertDefinedEnding(o)
        # A trickle-up is a small message: the file is not read whole.
        self.assertLess(peak_kb, 256 * 1024, "resident size reached %d kB\n%s" % (peak_kb, o.describe()))

    def test_hostile_output_from_virtualbox(self):
        rows = [
            # (name, fault rules): output in small pieces while the
            # program's interval timer runs, NUL bytes in the state output,
            # a state listing cut off by an error, a stray code printed by a
            # command that worked.
            ("slow_pieces", ['"showvminfo * --machinereadable" pieces 64 0.003',
                             '"snapshot * list" pieces 8 0.01']),
            ("nul_bytes", ['"showvminfo * --machinereadable" nul', '"snapshot * list" nul']),
            ("state_cut_off", ['"showvminfo * --machinereadable" call 40 notready 12']),
            ("stray_text", ['"controlvm * resume" append "(0x)\\0 (0x"']),
        ]
        for name, faults in rows:
            with self.subTest(name):
                s = self.scenario(name)
                reference_job(s)
                s.faults = faults
                o = s.run(timeout=60)
                self.assertFinished(o, 0)
                self.assertNothingRegistered(o)
                self.assertNoVmRunning(o)
                self.assertCheckpointSound(o, s.vm_name())

    def test_authenticator_stays_out_of_logs_and_traces(self):
        secret = "5ec2e7a07b0e4c1d9f3a2b6c8d7e0f1a"
        s = self.scenario()
        reference_job(s)
        s.set_job("enable_vorn_dataformat")
        s.init_data.append(("authenticator", secret))
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        for name in ("stderr.txt", "vbox_trace.txt", "vbox_replay.txt", "VBox.log", "VBoxSVC.log"):
            self.assertNotIn(secret, o.slot_file(name) or "", name)
        for argv in o.commands():
            self.assertNotIn(secret, " ".join(argv))
        # It does travel to the guest, as the name=value data requires.
        self.assertTrue(any(secret in t for t in o.guest_received(s.vm_name())), o.describe())


def _make_setting_test(setting, where, keep):
    def test(self):
        self.check_setting(setting, where, keep)
    return test


for _setting, _where, _keep in SETTINGS:
    setattr(HostileValues, "test_hostile_" + _setting, _make_setting_test(_setting, _where, _keep))


if __name__ == "__main__":
    unittest.main()
