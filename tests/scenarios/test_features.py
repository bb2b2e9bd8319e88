# Feature scenarios: trickle-ups, the fraction-done file, throttles from the
# preferences, network suspension, the floppy channel, information files
# for the client, and standalone mode.
import os
import re
import time

from harness import ScenarioCase, wait_for


def init_data_with_prefs(text, prefs):
    body = "".join("   <%s>%s</%s>\n" % (k, v, k) for k, v in prefs)
    return re.sub(r"<global_preferences>.*</global_preferences>",
                  "<global_preferences>\n" + body + "</global_preferences>", text, flags=re.S)


class Trickles(ScenarioCase):
    def test_trickle_ups_on_a_period(self):
        s = self.scenario()
        s.args = ["--trickle", "2"]
        s.set_job("job_duration", "5")
        s.watch = ["trickle_up.xml"]
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertLogHas(o, " Feature: Enabling trickle-ups (Interval: 2.000000)\n", 1)
        versions = o.watched["trickle_up.xml"]
        self.assertGreaterEqual(len(versions), 2, o.describe())
        # The body carries the elapsed time of the trickle, every 2 s of it.
        self.assertEqual(versions[0], "<variety>cpu_time</variety>\n<cpu_time>2.000000</cpu_time>")
        self.assertEqual(versions[1], "<variety>cpu_time</variety>\n<cpu_time>4.000000</cpu_time>")
        self.assertEqual(o.log.count(" Status Report: Trickle-Up Event.\n"), len(versions), o.describe())
        announced = [m for m in o.received("trickle_up_out") if "<have_new_trickle_up/>" in m]
        self.assertGreaterEqual(len(announced), 2, o.describe())

    def test_negative_period_fails_on_every_pass(self):
        # A negative period leaves the runtime's trickle-ups off while the
        # loop still tries on every running pass.
        s = self.scenario()
        s.args = ["--trickle", "-5"]
        s.set_job("job_duration", "3")
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertLogLacks(o, "Feature: Enabling trickle-ups")
        failures = o.log.count(" Sending Trickle-Up Event failed (-191).\n")
        self.assertGreaterEqual(failures, 3, o.describe())
        self.assertIsNone(o.slot_file("trickle_up.xml"))

    def test_trickle_trigger_files_from_the_guest(self):
        s = self.scenario()
        s.set_job("job_duration", "12")
        s.set_job("enable_shared_directory")
        s.args = ["--trickle", "1000"]
        s.add_job("trickle_trigger_file", "a_trickle")
        s.add_job("trickle_trigger_file", "b_trickle")
        s.guest = ['0.5 file b_trickle "hello from the guest"']
        s.watch = ["trickle_up.xml", "shared/b_trickle"]
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertEqual(o.watched["shared/b_trickle"], ["hello from the guest"], o.describe())
        self.assertEqual(o.watched["trickle_up.xml"], ["<variety>b_trickle</variety>\nhello from the guest"],
                         o.describe())
        self.assertFalse(os.path.exists(os.path.join(s.slot, "shared", "b_trickle")))
        self.assertIn("<have_new_trickle_up/>\n", o.received("trickle_up_out"))


class Progress(ScenarioCase):
    def test_fraction_done_file(self):
        s = self.scenario()
        s.set_job("enable_shared_directory")
        s.set_job("fraction_done_filename", "shared/progress.txt")
        s.guest = ["1 fraction progress.txt 0.25", "2.5 fraction progress.txt 0.5",
                   "4 fraction progress.txt 1.7", "5.5 poweroff"]
        o = s.run(timeout=60)
        # Without a duration the guest's own power-off is the normal end.
        self.assertFinished(o, 0)
        self.assertLogHas(o, " Virtual machine exited.\n", 1)
        reported = [st["fraction_done"] for st in o.statuses() if "fraction_done" in st]
        for value in (0.25, 0.5, 1.0):
            self.assertIn(value, reported, o.describe())
        self.assertEqual(reported, sorted(reported))
        self.assertLessEqual(max(reported), 1.0)

    def test_fraction_done_file_ignored_with_a_duration(self):
        s = self.scenario()
        s.set_job("job_duration", "4")
        s.set_job("enable_shared_directory")
        s.set_job("fraction_done_filename", "shared/progress.txt")
        s.guest = ["0.5 fraction progress.txt 0.9"]
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        reported = [st["fraction_done"] for st in o.statuses() if "fraction_done" in st]
        self.assertNotIn(0.9, reported, o.describe())
        self.assertIn(0.25, reported)


class Throttles(ScenarioCase):
    def test_preferences_applied_and_reapplied_after_reread(self):
        s = self.scenario()
        s.set_job("job_duration", "100")
        s.set_job("enable_network")
        s.prefs += [("cpu_usage_limit", "75.9"), ("max_bytes_sec_up", "51200"), ("max_bytes_sec_down", "102400")]
        s.event(5, "reread")
        s.event(7.5, "quit")

        def change_preferences(scenario):
            # Once the first preferences are applied (the last line of that
            # step), well before the re-read.
            wait_for(lambda: " Checkpoint Interval is now 300 seconds.\n" in (scenario.read_slot("stderr.txt") or ""),
                     40)
            path = os.path.join(scenario.slot, "init_data.xml")
            with open(path) as f:
                text = f.read()
            text = init_data_with_prefs(text, [("cpu_usage_limit", "0.5"), ("max_bytes_sec_up", "0"),
                                               ("max_bytes_sec_down", "102400")])
            with open(path + ".new", "w") as f:
                f.write(text)
            os.rename(path + ".new", path)

        o = s.run(timeout=60, during=change_preferences)
        self.assertTemporaryExit(o, None)
        vm = s.vm_name()
        caps = [c[3] for c in o.commands_named("controlvm", vm, "cpuexecutioncap")]
        self.assertEqual(caps, ["75", "1"], o.describe())
        limits = [c[c.index("--limit") + 1] for c in o.commands_named("bandwidthctl", vm, "set")]
        self.assertEqual(limits, ["50K", "100K"], o.describe())
        self.assertLogHas(o, " Preference change detected\n", 2)
        self.assertLogHas(o, " Setting CPU throttle for VM. (75%)\n", 1)
        self.assertLogHas(o, " Setting CPU throttle for VM. (1%)\n", 1)
        self.assertLogHas(o, " Setting network throttle for VM. (50KB)\n", 1)
        self.assertLogHas(o, " Checkpoint Interval is now 300 seconds.\n", 2)
        # The stand-in's VM carries the last values.
        self.assertEqual(o.machine_settings(vm).get("cpu_cap"), "1")

    def test_no_network_limits_leave_the_network_alone(self):
        s = self.scenario()
        s.set_job("job_duration", "2")
        s.set_job("enable_network")
        s.prefs += [("cpu_usage_limit", "0")]
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        caps = [c[3] for c in o.commands_named("controlvm", s.vm_name(), "cpuexecutioncap")]
        self.assertEqual(caps, ["100"])
        self.assertEqual(o.commands_named("bandwidthctl", s.vm_name(), "set"), [])


class Network(ScenarioCase):
    def test_network_suspension_switches_the_vm_link(self):
        s = self.scenario()
        s.set_job("job_duration", "100")
        s.set_job("enable_network")
        s.event(3, "suspend_network")
        s.event(6, "resume_network")
        s.event(9, "quit")
        settings_seen = []

        def sample_link(scenario):
            settings = os.path.join(scenario.slot, scenario.vm_name(), scenario.vm_name() + ".vbox")
            # Until the program ends, however late the schedule started.
            end = time.monotonic() + 100
            from harness import read_kv
            while time.monotonic() < end and " exit " not in scenario.report_so_far():
                kv = read_kv(settings)
                if kv:
                    value = kv.get("nic1.cable")
                    if not settings_seen or settings_seen[-1] != value:
                        settings_seen.append(value)
                time.sleep(0.05)

        o = s.run(timeout=120, during=sample_link)
        self.assertTemporaryExit(o, None)
        self.assertLogHas(o, " Disabling network access for VM.\n", 1)
        # Enabled once at creation and once when the suspension ends.
        self.assertLogHas(o, " Enabling network access for VM.\n", 2)
        # The guest really lost its link while the client said so.
        self.assertIn("0", settings_seen, "link states seen: %r\n%s" % (settings_seen, o.describe()))
        self.assertEqual(settings_seen[-1], "1", o.describe())


class FloppyData(ScenarioCase):
    def check_floppy(self, vorn, expected_of):
        s = self.scenario()
        s.set_job("job_duration", "2")
        s.set_job("enable_floppyio")
        if vorn:
            s.set_job("enable_vorn_dataformat")
        s.init_data += [("slot", "3"), ("userid", "42"), ("hostid", "7"), ("user_total_credit", "1234.5"),
                        ("host_total_credit", "0.25")]
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        floppies = [c for c in o.commands_named("storageattach") if "Floppy Controller" in c]
        self.assertTrue(floppies and floppies[0][-1].endswith("/vm_floppy_3.img"), o.describe())
        received = o.guest_received(s.vm_name())
        self.assertEqual(received, [expected_of(s)], o.describe())

    def test_whole_init_data_file(self):
        self.check_floppy(False, lambda s: s.read_slot("init_data.xml"))

    def test_name_value_lines(self):
        expected = ("TARVO_USERNAME=sim_user\nTARVO_AUTHENTICATOR=sim_authenticator\nTARVO_USERID=42\n"
                    "TARVO_HOSTID=7\nTARVO_USER_TOTAL_CREDIT=1234.5\nTARVO_HOST_TOTAL_CREDIT=0.25\n")
        self.check_floppy(True, lambda s: expected)


class ClientInformation(ScenarioCase):
    def test_port_forward_and_remote_desktop(self):
        s = self.scenario()
        s.set_job("job_duration", "3")
        s.set_job("enable_network")
        s.set_job("enable_remotedesktop")
        s.set_job("pf_guest_port", "8080")
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        vm = s.vm_name()
        rules = [c[3] for c in o.commands_named("modifyvm", vm, "--natpf1")]
        self.assertEqual(len(rules), 1, o.describe())
        m = re.fullmatch(r"corvane,tcp,127\.0\.0\.1,(\d+),,8080", rules[0])
        self.assertIsNotNone(m, rules[0])
        pf = int(m.group(1))
        vrde = [c for c in o.commands_named("modifyvm", vm, "--vrde") if "--vrdeport" in c]
        self.assertEqual(len(vrde), 1, o.describe())
        rd = int(vrde[0][vrde[0].index("--vrdeport") + 1])
        self.assertGreater(pf, 0)
        self.assertGreater(rd, 0)
        self.assertEqual(o.slot_file("vbox_port_forward.xml"),
                         "<port_forwarding>\n  <rule>\n    <host_port>%d</host_port>\n    <guest_port>8080"
                         "</guest_port>\n  </rule>\n</port_forwarding>\n" % pf)
        self.assertEqual(o.slot_file("vbox_remote_desktop.xml"),
                         "<remote_desktop>\n  <host_port>%d</host_port>\n</remote_desktop>\n" % rd)
        graphics = o.received("graphics_out")
        self.assertIn("<web_graphics_url>http://localhost:%d</web_graphics_url>" % pf, graphics, o.describe())
        self.assertIn("<remote_desktop_addr>localhost:%d</remote_desktop_addr>" % rd, graphics)
        # The ports are kept for a restart.
        self.assertEqual(o.slot_file("vbox_checkpoint.txt"), "0.000000 0.000000 %d %d\n" % (pf, rd))

    def test_remote_desktop_without_extension_pack(self):
        s = self.scenario()
        s.set_job("job_duration", "2")
        s.set_job("enable_remotedesktop")
        s.standin["extpack"] = "0"
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertLogHas(o, " Required extension pack not installed, remote desktop not enabled.\n", 1)
        self.assertIsNone(o.slot_file("vbox_remote_desktop.xml"))
        self.assertIsNone(o.slot_file("vbox_port_forward.xml"))
        self.assertEqual(o.received("graphics_out"), [])


class Standalone(ScenarioCase):
    def test_without_a_client(self):
        s = self.scenario()
        s.standalone = True
        s.set_job("job_duration", "2")
        s.set_job("enable_floppyio")
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertLogHas(o, " Detected: Headless Mode Disabled\n", 1)
        created = o.commands_named("createvm")
        self.assertEqual(len(created), 1, o.describe())
        self.assertEqual(created[0][2], "tarvo_standalone")
        self.assertIn(["modifyvm", "tarvo_standalone", "--description", "standalone"], o.commands())
        # With a window: no headless session type.
        self.assertEqual(o.commands_named("startvm"), [["startvm", "tarvo_standalone"]])
        floppies = [c for c in o.commands_named("storageattach") if "Floppy Controller" in c]
        self.assertTrue(floppies and floppies[0][-1].endswith("/vm_floppy.img"), o.describe())
        # There is no init data file to pass on; an empty text still goes.
        self.assertLogHas(o, " can't write init_data.xml to floppy abstration device\n", 1)
        self.assertEqual(o.received("status_out"), [])
        self.assertNothingRegistered(o)
