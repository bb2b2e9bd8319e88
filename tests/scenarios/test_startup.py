# Start-up scenarios: every way the program ends before the VM runs, and
# what start-up prepares on the way (names, shared directory, CPU count).
import hashlib
import os

from harness import ScenarioCase

RETRY_NOTE = "Rescheduling execution for a later date."


def vm_name_for(result_name):
    return "tarvo_" + hashlib.md5(result_name.encode()).hexdigest()[:16]


class StartupEnds(ScenarioCase):
    def test_no_virtualbox(self):
        s = self.scenario()
        s.path_has_standin = False
        o = s.run(timeout=40)
        self.assertTemporaryExit(o, "Detection of VM Hypervisor failed.")
        self.assertLogHas(o, " Could not detect VM Hypervisor. " + RETRY_NOTE, 1)
        self.assertLogHas(o, "corvane (7.5.26092): starting")
        self.assertEqual(o.journal(), [])

    def test_version_query_fails(self):
        # VirtualBox is there but its service fails: the version check is
        # retried (six attempts, a second apart) before giving up.
        s = self.scenario()
        s.faults = ["--version code 0x80004005 text \"Operation failed\""]
        o = s.run(timeout=40)
        self.assertTemporaryExit(o, "Detection of VM Hypervisor failed.")
        self.assertLogHas(o, " Could not detect VM Hypervisor. " + RETRY_NOTE, 1)
        self.assertEqual(len(o.commands_named("--version")), 6)
        self.assertEqual(o.commands_named("list", "hostinfo"), [])

    def test_sandbox_with_window(self):
        s = self.scenario()
        project = os.path.join(s.root, "project")
        os.makedirs(project)
        s.init_data += [("using_sandbox", "1"), ("vbox_window", "1"), ("project_dir", project)]
        o = s.run(timeout=30)
        self.assertTemporaryExit(o, "Incompatible configuration detected.")
        self.assertLogHas(o, " Detected: Sandbox Configuration Enabled")
        self.assertLogHas(o, " Detected: Headless Mode Disabled")
        self.assertLogHas(o, " Invalid configuration detected.\n")
        self.assertLogHas(o, " NOTE: TARVO cannot be installed as a service and run VirtualBox in headfull mode "
                             "at the same time.\n")
        # In a sandbox VirtualBox keeps its data beside the project folder.
        sandbox_home = os.path.join(s.root, "virtualbox")
        self.assertTrue(os.path.isdir(sandbox_home))
        self.assertTrue(os.path.exists(os.path.join(sandbox_home, "journal.txt")))
        self.assertEqual(o.journal(), [])

    def test_incompatible_versions(self):
        rows = [
            ("4.2.6", "4.2.6r82870"),
            ("4.2.18", "4.2.18r88780"),
            ("4.3.0", "4.3.0r89960"),
            ("4.3.0 with a build suffix", "4.3.0_OSEr89960"),
        ]
        for label, version in rows:
            with self.subTest(label):
                s = self.scenario("version_" + label)
                s.standin["version"] = version
                o = s.run(timeout=30)
                self.assertTemporaryExit(o, "Incompatible version of VirtualBox detected; please upgrade.",
                                         notice=True)
                self.assertLogHas(o, " Detected: VirtualBox " + version)
                self.assertLogHas(o, " Incompatible version of VirtualBox detected. Please upgrade to a later "
                                     "version.\n", 1)
                self.assertEqual(o.commands_named("list", "hostinfo"), [])

    def test_compatible_versions_go_on(self):
        rows = [
            # (version, bandwidth group expected)
            ("4.3.2r90405", True),
            ("4.2.16r86992", True),
            ("4.2.0r80737", False),
        ]
        for version, bandwidth in rows:
            with self.subTest(version):
                s = self.scenario("version_" + version)
                s.standin["version"] = version
                s.args = ["--register_only"]
                o = s.run(timeout=60)
                self.assertLogLacks(o, "Incompatible version")
                self.assertEqual(len(o.commands_named("createvm")), 1, o.describe())
                self.assertEqual(bool(o.commands_named("bandwidthctl")), bandwidth, o.describe())

    def test_virtualbox_not_answering(self):
        rows = [
            # (label, fault rules, stand-in settings, reason, log lines)
            ("empty host information", ["\"list hostinfo\" empty"], {},
             "Communication with VM Hypervisor failed.",
             [" WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).\n",
              " WARNING: Communication with VM Hypervisor failed.\n"]),
            ("no processor count", ["\"list hostinfo\" output \"Host Information:\\n\\nHost time: now\\n\""], {},
             "Communication with VM Hypervisor failed.",
             [" WARNING: Communication with VM Hypervisor failed.\n"]),
            ("kernel module not loaded", [], {"vboxdrv_warning": "1"},
             "Please update/recompile VirtualBox kernel drivers.",
             [" WARNING: The vboxdrv kernel module is not loaded.\n",
              " WARNING: Please update/recompile VirtualBox kernel drivers.\n"]),
        ]
        for label, faults, settings, reason, lines in rows:
            with self.subTest(label):
                s = self.scenario(label)
                s.faults = faults
                s.standin.update(settings)
                o = s.run(timeout=30)
                self.assertTemporaryExit(o, reason)
                self.assertLogHas(o, " Could not communicate with VM Hypervisor. " + RETRY_NOTE, 1)
                for line in lines:
                    self.assertLogHas(o, line)
                self.assertEqual(o.commands_named("createvm"), [])

    def test_bad_job_file(self):
        rows = [
            # (label, job file text or None for no file, code)
            ("missing", None, -108),
            ("other root element", "<job>\n  <job_duration>10</job_duration>\n</job>\n", -112),
            ("no end tag", "<vbox_job>\n  <job_duration>10</job_duration>\n", -112),
        ]
        for label, text, code in rows:
            with self.subTest(label):
                s = self.scenario(label)
                s.job_text = False if text is None else text
                o = s.run(timeout=30)
                self.assertFinished(o, code)
                self.assertLogHas(o, " can't parse job file: %d\n" % code, 1)
                self.assertLogHas(o, "called tarvo_finish(%d)" % code)
                if text is None:
                    self.assertLogHas(o, " can't open job file ")
                self.assertEqual(o.commands_named("createvm"), [])

    def test_job_already_complete(self):
        s = self.scenario()
        s.set_job("job_duration", "50")
        s.slot_files["vbox_checkpoint.txt"] = "50.500000 20.000000 0 0\n"
        o = s.run(timeout=30)
        self.assertEqual(o.status, 197, o.describe())
        self.assertIsNone(o.temporary_exit())
        self.assertFalse(o.slot_exists("tarvo_finish_called"))
        self.assertLogLacks(o, "called tarvo_finish")
        self.assertEqual(o.commands_named("createvm"), [])
        self.assertEqual(o.commands_named("showvminfo"), [])
        # Nothing rewrote the checkpoint file.
        self.assertEqual(o.slot_file("vbox_checkpoint.txt"), "50.500000 20.000000 0 0\n")

    def test_job_exactly_at_its_duration_still_runs(self):
        # Only an elapsed time past the duration means the job was complete.
        s = self.scenario()
        s.set_job("job_duration", "50")
        s.slot_files["vbox_checkpoint.txt"] = "50.000000 0.000000 0 0\n"
        o = s.run(timeout=60)
        self.assertNotEqual(o.status, 197, o.describe())
        self.assertEqual(len(o.commands_named("createvm")), 1)


class StartupPreparation(ScenarioCase):
    def test_register_only_names_and_shared_directory(self):
        # --register_only stops after registration; start-up has by then
        # named the VM and the floppy, sized the CPUs and filled "shared".
        s = self.scenario()
        s.args = ["--register_only", "--nthreads", "2.5", "--vmimage", "2"]
        s.image_names = ["vm_image_2.vdi"]
        s.init_data += [("result_name", "job_17_0"), ("slot", "3"), ("ncpus", "4")]
        s.set_job("enable_floppyio")
        s.set_job("enable_shared_directory")
        s.add_job("copy_to_shared", "input.dat")
        s.add_job("copy_to_shared", "absent.dat")
        s.add_job("copy_to_shared", "kept.dat")
        s.slot_files["input.dat"] = "payload\n"
        s.slot_files["kept.dat"] = "new\n"
        s.slot_files["shared/kept.dat"] = "old\n"
        o = s.run(timeout=60)
        name = vm_name_for("job_17_0")
        created = o.commands_named("createvm")
        self.assertEqual(len(created), 1, o.describe())
        self.assertIn(name, created[0])
        self.assertIn(["modifyvm", name, "--description", "job_17_0"], o.commands())
        self.assertIn(["modifyvm", name, "--cpus", "3"], o.commands())
        attach = [c for c in o.commands_named("storageattach") if "--medium" in c]
        media = [c[c.index("--medium") + 1] for c in attach]
        self.assertIn(os.path.join(s.slot, "vm_image_2.vdi"), media)
        self.assertIn(os.path.join(s.slot, "vm_floppy_3.img"), media)
        self.assertEqual(o.commands_named("startvm"), [])
        self.assertEqual(s.read_slot("shared/input.dat"), "payload\n")
        self.assertEqual(s.read_slot("shared/kept.dat"), "old\n")
        self.assertLogHas(o, " successfully copied 'input.dat' to the shared directory.\n", 1)
        self.assertLogHas(o, " failed to copy 'absent.dat' to the shared directory.\n", 1)
        self.assertLogLacks(o, "'kept.dat'")
        # Register-only is an unexplained launch failure: the VM goes again.
        self.assertFinished(o, -108)
        self.assertNothingRegistered(o)

    def test_shared_exists_as_a_file(self):
        s = self.scenario()
        s.args = ["--register_only"]
        s.set_job("enable_shared_directory")
        s.slot_files["shared"] = "not a folder\n"
        o = s.run(timeout=60)
        self.assertLogHas(o, " 'shared' exists but is not a directory.\n", 1)
        self.assertEqual(len(o.commands_named("createvm")), 1, o.describe())
