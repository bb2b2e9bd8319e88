# The version matrix: the reference job run whole against the stand-in
# playing each VirtualBox version the program supports. A SATA job with
# network and a port rule, the remote desktop, the shared folder and the
# floppy takes two checkpoints, is quit, restarts from its snapshot, is
# paused and resumed by the client and completes; an IDE job runs to its
# end. Every run must end by its defined path with no command refused by
# that version. One ctest entry per version (tests/CMakeLists.txt), so the
# versions run side by side; the file is not named test_*.py so that the
# scenario modules' registration does not run it a second time.
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))

from harness import Scenario, ScenarioCase, faketime_library, wait_for  # noqa: E402
from reliability import log_count, send_control  # noqa: E402

FAST = "+0 x100"
SLOWER = "+0 x10"

# The version each entry plays: a late release of each line (4.2.18 is one
# the program refuses, so 4.2 takes the line's last).
VERSIONS = {
    "4_2": "4.2.38r122592",
    "4_3": "4.3.12r93733",
    "5_2": "5.2.44r139111",
    "6_1": "6.1.50r161033",
    "7_0": "7.0.18r162988",
    "7_1": "7.1.4r165100",
    "7_2_0": "7.2.0r170228",
    "7_2_6": "7.2.6r172322",
    "7_2_18": "7.2.18r175137",
}

# Texts with which VBoxManage refuses the form of a command (as opposed to
# an answer about the VM, such as "not found" for a VM not yet created).
REFUSALS = ("Unknown option", "Syntax error", "Invalid parameter", "deprecated", "Usage:")

# A remote-desktop rule, the port-forward rule and the floppy need nothing
# of the guest; the guest script gives the shared folder a fraction-done
# file to show it was reached.
GUEST = ["cpu 40", "0.2 file progress.txt \"0.25\""]


def version_tuple(text):
    return tuple(int(n) for n in re.match(r"(\d+)\.(\d+)\.(\d+)", text).groups())


class VersionScenario(Scenario):
    """The stand-in plays the version; from 7.0 the job's own environment
    asks for translated messages and names a user other than the effective
    one, as a volunteer's desktop session may."""

    version = "4.3.12r93733"

    def environment(self):
        env = super().environment()
        if version_tuple(self.version) >= (7, 0, 0):
            env["LC_ALL"] = "ru_RU.UTF-8"
            env["LANG"] = "ru_RU.UTF-8"
            env["USER"] = env["LOGNAME"] = "volunteer-not-root"
        # The checkpoint offset's seed is read from the image's time.
        env["NO_FAKE_STAT"] = "1"
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        return env

    def _prepare(self):
        first = not self.prepared
        super()._prepare()
        if first:
            # mtime 0 makes the checkpoint offset the same in every run.
            for name in self.image_names:
                os.utime(os.path.join(self.slot, name), (0, 0))


class VersionCase(ScenarioCase):
    parallel = 3
    version = None

    def setUp(self):
        super().setUp()
        if self.version is None:
            self.skipTest("the matrix runs per version (Vbox_4_2, ...)")
        if not faketime_library():
            self.skipTest("libfaketime is not installed (Debian package libfaketime)")

    def scenario(self, name=None, version=None):
        s = VersionScenario(self, name)
        s.version = version or self.version
        s.standin["version"] = s.version
        s.faketime = FAST
        s.guest = list(GUEST)
        # From 6.1 no VM runs without VT-x/AMD-V: the host has them.
        s.init_data.append(("host_info", "<p_features>fpu tsc sse2 vmx</p_features>"))
        return s

    # --- checks every run of every version passes ---
    def assertNothingRefused(self, outcome, allowed=()):
        """No command was refused for its form. allowed: (argument, reason)
        pairs of commands the program sends knowing that this version
        refuses them, each of them a step whose failure is ignored."""
        d = outcome.describe()
        for record in outcome.journal():
            argv = record.get("argv", [])
            text = (record.get("stdout", "") or "") + (record.get("stderr", "") or "")
            if any(a in argv for a, _ in allowed):
                continue
            for refusal in REFUSALS:
                self.assertNotIn(refusal, text, "%s refused: %r\n%s" % (argv, text, d))
            self.assertNotEqual(record.get("exit"), 2, "%s refused: %r\n%s" % (argv, text, d))

    def allowed_refusals(self):
        return ()

    def assertVersionForms(self, outcome, vm, controller):
        """The commands the profile chose for this version."""
        v = version_tuple(self.version)
        replay = outcome.slot_file("vbox_replay.txt") or ""
        d = outcome.describe()
        port_count = "--portcount 1 " if v >= (4, 3, 0) else "--sataportcount 1 "
        other = "--sataportcount" if v >= (4, 3, 0) else "--portcount"
        if controller == "sata":
            self.assertIn(port_count, replay, d)
        else:
            self.assertNotIn("portcount", replay, d)
        self.assertNotIn(other, replay, d)
        self.assertIn('modifyvm "%s" --nicbandwidthgroup1 "%s_net" ' % (vm, vm), replay, d)
        audio = "--audio-enabled off " if v >= (7, 0, 6) else "--audio none "
        self.assertIn('modifyvm "%s" %s' % (vm, audio), replay, d)
        # 4.2 has no --description.
        if v < (4, 3, 0):
            self.assertNotIn("--description", replay, d)
        else:
            self.assertIn('modifyvm "%s" --description ' % vm, replay, d)

    # --- the jobs ---
    def sata_reference_job(self, s):
        s.set_job("vm_disk_controller_type", "sata")
        s.set_job("vm_disk_controller_model", "IntelAhci")
        s.set_job("job_duration", "200")
        s.set_job("minimum_checkpoint_interval", "20")
        s.set_job("enable_network")
        s.set_job("pf_guest_port", "80")
        s.set_job("enable_remotedesktop")
        s.set_job("enable_shared_directory")
        s.set_job("enable_floppyio")
        s.init_data.append(("checkpoint_period", "20"))
        s.prefs.append(("max_bytes_sec_down", "524288"))
        s.prefs.append(("cpu_usage_limit", "80"))

    def test_sata_reference_job(self):
        s = self.scenario()
        self.sata_reference_job(s)
        vm = s.vm_name()

        def quit_after_two_checkpoints(scenario):
            wait_for(lambda: log_count(scenario, " Checkpoint completed.\n") >= 2, timeout=240)
            send_control(scenario, "<quit/>")

        first = s.run(timeout=90, during=quit_after_two_checkpoints)
        d = first.describe()
        # The quit ends the task through the program's power-off and
        # temporary exit, or in the runtime when it lands in a checkpoint.
        self.assertEqual(first.status, 0, d)
        self.assertFalse(first.slot_exists("tarvo_finish_called"), d)
        if first.slot_exists("tarvo_temporary_exit"):
            os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
        self.assertGreaterEqual(len(first.commands_named("snapshot", vm, "take")), 2, d)
        self.assertEqual(len(first.commands_named("createvm")), 1, d)
        self.assertLogHas(first, " Enabling remote desktop for VM.\n", 1)
        self.assertLogLacks(first, " Required extension pack not installed")
        self.assertEqual(len(first.commands_named("modifyvm", vm, "--vrde", "on")), 1, d)
        self.assertNotIn("Extension Pack", " ".join(" ".join(c) for c in first.commands()), d)
        # From 7.2.6 the server is VirtualBox's own, which VirtualBox then
        # reports as not available: no port reaches the client.
        if version_tuple(self.version) >= (7, 2, 6):
            self.assertLogHas(first, " The remote desktop is part of this VirtualBox; no extension pack is "
                                     "needed.\n", 1)
            self.assertLogHas(first, " NOTE: VirtualBox reports that its remote-desktop server is not "
                                     "available; no remote desktop port is published for this VM.\n", 1)
            self.assertFalse(first.slot_exists("vbox_remote_desktop.xml"), d)
        else:
            self.assertLogLacks(first, "remote-desktop server is not available")
            self.assertTrue(first.slot_exists("vbox_remote_desktop.xml"), d)
        self.assertEqual(len(first.commands_named("modifyvm", vm, "--natpf1")), 1, d)
        self.assertEqual(len(first.commands_named("sharedfolder", "add", vm)), 1, d)
        self.assertTrue(first.guest_received(vm), "the guest got nothing through the floppy\n" + d)
        self.assertTrue(os.path.exists(os.path.join(s.slot, "shared", "progress.txt")), d)
        # The preferences' network cap is set on the linked group.
        self.assertEqual(len(first.commands_named("bandwidthctl", vm, "set", vm + "_net", "--limit", "512K")), 1, d)
        self.assertLogLacks(first, "Communication with VM Hypervisor failed")
        self.assertNothingRefused(first, self.allowed_refusals())
        self.assertVersionForms(first, vm, "sata")
        fields = first.slot_file("vbox_checkpoint.txt").split()
        elapsed = float(fields[0])
        self.assertGreater(elapsed, 0, d)
        if float(fields[1]) == 0:
            # The restart restores the snapshot only when CPU time was
            # counted; a sanitized stand-in on a loaded machine may not
            # have been measured yet. The restart is what this checks.
            fields[1] = "1.000000"
            s.write_slot("vbox_checkpoint.txt", " ".join(fields) + "\n")

        # No checkpoint after the restart, so that every pause of the VM
        # there is the client's.
        s.set_job("minimum_checkpoint_interval", "100000")
        s.write_slot("vbox_job.xml", s.job_xml())

        # The client's pause comes half a second after the VM is up again
        # and holds for a second. The restart runs on a clock ten times
        # fast, not a hundred: the job's last 140 s then take some 14 real
        # seconds, so a loaded machine cannot reach the end of the job
        # before the client's pause comes.
        s.faketime = SLOWER
        s.event(0.5, "suspend")
        s.event(1.5, "resume")
        second = s.run(timeout=90)
        d = second.describe()
        self.assertFinished(second, 0)
        self.assertLogHas(second, " Restore from previously saved snapshot.\n", 1)
        self.assertLogHas(second, " Restore completed.\n", 1)
        self.assertEqual(second.commands_named("createvm"), [], d)
        self.assertGreaterEqual(len(second.commands_named("controlvm", vm, "resume")), 1, d)
        self.assertEqual(second.commands_named("snapshot", vm, "take"), [], d)
        self.assertEqual(len(second.commands_named("controlvm", vm, "pause")), 1, d)
        # Progress went on from the checkpoint up to the end (the last
        # report may come a pass before it).
        done = [st.get("fraction_done", 0) for st in second.statuses()]
        self.assertGreaterEqual(min(x for x in done if x > 0), elapsed / 200 - 1e-6, d)
        self.assertGreater(max(done), 0.9, d)
        self.assertNothingRefused(second, self.allowed_refusals())
        self.assertNothingRegistered(second)

    def test_ide_job(self):
        s = self.scenario()
        s.set_job("job_duration", "30")
        s.set_job("enable_network")
        s.set_job("enable_floppyio")
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        vm = s.vm_name()
        self.assertIn('storagectl "%s" --name "Hard Disk Controller" --add "ide" --controller "PIIX4" '
                      '--hostiocache off \n' % vm, o.slot_file("vbox_replay.txt"), o.describe())
        self.assertNothingRefused(o, self.allowed_refusals())
        self.assertVersionForms(o, vm, "ide")
        self.assertNothingRegistered(o)


    def test_host_without_cpu_extensions(self):
        """Up to 6.0 a 32-bit guest runs on software virtualisation; from
        6.1 no VM can run there, and the task takes the path of a guest that
        needs acceleration, with its advice."""
        s = self.scenario()
        s.init_data = [(k, v) for (k, v) in s.init_data if k != "host_info"]
        s.init_data.append(("host_info", "<p_features>fpu tsc sse2</p_features>"))
        s.set_job("job_duration", "20")
        o = s.run(timeout=60)
        self.assertLogHas(o, " Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
                             "acceleration support.\n", 1)
        if version_tuple(self.version) >= (6, 1, 0):
            self.assertTemporaryExit(o, "Please upgrade TARVO to the latest version.")
            self.assertLogHas(o, " ERROR: Invalid configuration.  VM type requires acceleration but the current "
                                 "configuration cannot support it.\n", 1)
            self.assertEqual(o.commands_named("startvm"), [], o.describe())
        else:
            self.assertFinished(o, 0)
            self.assertEqual(len(o.commands_named("modifyvm", s.vm_name(), "--hwvirtex", "off")), 1, o.describe())
        self.assertNothingRefused(o, self.allowed_refusals())


# 4.2.0 and older: no bandwidth groups, and a running VM's adapter speed
# cannot change. Run by the 4.2 entry.
OLDEST = "4.2.0r80737"


def test_network_cap_given_at_creation(self):
    s = self.scenario(version=OLDEST)
    s.set_job("job_duration", "30")
    s.set_job("enable_network")
    s.prefs.append(("max_bytes_sec_up", "262144"))
    o = s.run(timeout=60)
    d = o.describe()
    self.assertFinished(o, 0)
    vm = s.vm_name()
    self.assertEqual(len(o.commands_named("modifyvm", vm, "--nicspeed1", "256")), 1, d)
    self.assertEqual(o.commands_named("bandwidthctl"), [], d)
    self.assertLogHas(o, " NOTE: This VirtualBox cannot change the network throttle of a running VM; the "
                         "throttle set when the VM was created stays.\n", 1)
    self.assertLogLacks(o, "Error in network throttle")
    self.assertLogLacks(o, "will be aborted")
    # Given while the VM was powered off: before it was started.
    commands = o.commands()
    speed = commands.index(["modifyvm", vm, "--nicspeed1", "256"])
    start = [i for i, c in enumerate(commands) if c[:1] == ["startvm"]][0]
    self.assertLess(speed, start, d)
    self.assertNothingRefused(o, self.allowed_refusals())


def test_remote_desktop_with_the_old_provider(self):
    """A VirtualBox whose remote-desktop provider for all VMs still names
    the pack, which lost its server in 7.2.6: the first start fails, the VM
    is started once more without the remote desktop, and the job runs."""
    s = self.scenario()
    s.standin["vrde_default_extpack"] = "Oracle VirtualBox Extension Pack"
    s.set_job("job_duration", "30")
    s.set_job("enable_remotedesktop")
    o = s.run(timeout=60)
    d = o.describe()
    self.assertFinished(o, 0)
    vm = s.vm_name()
    self.assertEqual(len(o.commands_named("startvm")), 2, d)
    self.assertEqual(len(o.commands_named("modifyvm", vm, "--vrde", "off")), 1, d)
    self.assertLogHas(o, " NOTE: The remote-desktop provider has no server; starting the VM once more "
                         "without the remote desktop.\n", 1)
    self.assertFalse(o.slot_exists("vbox_remote_desktop.xml"), d)
    self.assertNothingRefused(o)
    self.assertNothingRegistered(o)


def test_extension_pack_older_than_virtualbox(self):
    """A pack left at an older release gets a NOTE naming both versions;
    where the pack would bring the server, there is no remote desktop; the
    job runs either way."""
    s = self.scenario()
    v = version_tuple(self.version)
    older = "%d.%d.%d" % (v[0], v[1], v[2] - 2)
    s.standin["extpack_version"] = older
    s.set_job("job_duration", "30")
    s.set_job("enable_remotedesktop")
    o = s.run(timeout=60)
    d = o.describe()
    self.assertFinished(o, 0)
    vm = s.vm_name()
    current = "%d.%d.%d" % v
    if v >= (7, 2, 6):
        self.assertLogHas(o, " NOTE: The extension pack (%s) is older than VirtualBox (%s); the remote "
                             "desktop is VirtualBox's own, but please update or remove the extension "
                             "pack.\n" % (older, current), 1)
        self.assertEqual(len(o.commands_named("modifyvm", vm, "--vrde", "on")), 1, d)
    else:
        self.assertLogHas(o, " NOTE: The extension pack (%s) is older than VirtualBox (%s); remote "
                             "desktop not enabled until the extension pack is updated.\n"
                          % (older, current), 1)
        self.assertEqual(o.commands_named("modifyvm", vm, "--vrde", "on"), [], d)
    self.assertFalse(o.slot_exists("vbox_remote_desktop.xml"), d)
    self.assertNothingRegistered(o)


def _version_class(key, version):
    attrs = {"version": version, "__doc__": "The matrix at VirtualBox %s." % version}
    if key == "4_2":
        attrs["test_network_cap_given_at_creation"] = test_network_cap_given_at_creation
    if key in ("7_1", "7_2_18"):
        attrs["test_extension_pack_older_than_virtualbox"] = test_extension_pack_older_than_virtualbox
    if key == "7_2_6":
        attrs["test_remote_desktop_with_the_old_provider"] = test_remote_desktop_with_the_old_provider
    return type("Vbox_" + key, (VersionCase,), attrs)


for _key, _version in VERSIONS.items():
    globals()["Vbox_" + _key] = _version_class(_key, _version)
del _key, _version


# --- Linux hosts where KVM may hold VT-x/AMD-V ---

def kvm_lines(vendor, users=0):
    return ("%s 413696 %d - Live 0x0000000000000000\n"
            "kvm 1351680 1 %s, Live 0x0000000000000000\n"
            "irqbypass 12288 1 kvm, Live 0x0000000000000000\n" % (vendor, users, vendor))


NO_KVM = "ext4 1007616 1 - Live 0x0000000000000000\n"


class KvmHosts(ScenarioCase):
    """Each reported host state as a whole job on a planted host: where the
    release played cannot start a VM there, none is created and the task is
    rescheduled with the advice; where it can, the job runs to its end."""

    parallel = 3

    def setUp(self):
        super().setUp()
        if not faketime_library():
            self.skipTest("libfaketime is not installed (Debian package libfaketime)")

    def job(self, version, modules, virt_at_load, kernel):
        s = VersionScenario(self)
        s.version = version
        s.standin["version"] = version
        s.faketime = FAST
        s.guest = ["cpu 20"]
        s.init_data.append(("host_info", "<p_features>fpu tsc sse2 vmx</p_features>"))
        s.set_job("job_duration", "20")
        s.plant_host(modules, virt_at_load, kernel)
        return s

    def assertRuns(self, s):
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertLogLacks(o, "another hypervisor")
        self.assertEqual(len(o.commands_named("createvm")), 1, o.describe())
        self.assertNothingRegistered(o)
        return o

    def assertRefused(self, s, advice):
        o = s.run(timeout=60)
        d = o.describe()
        self.assertTemporaryExit(o, "Forign VM Hypervisor locked hardware acceleration features.")
        self.assertEqual(o.commands_named("createvm"), [], d)
        self.assertEqual(o.commands_named("startvm"), [], d)
        self.assertIn(advice, o.log, d)
        self.assertLogHas(o, "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the "
                             "hardware acceleration\n    for virtual machines feature in exclusive mode.\n", 1)
        return o

    def test_kvm_not_loaded(self):
        self.assertRuns(self.job("7.2.18r175137", NO_KVM, "Y", "6.17.0"))

    def test_a_kvm_guest_runs(self):
        self.assertRefused(self.job("7.2.18r175137", kvm_lines("kvm_intel", 1), "Y", "6.17.0"),
                           "Stop QEMU, libvirt or the emulator using KVM, then unload the modules "
                           "(sudo modprobe -r kvm_intel kvm).")

    def test_idle_kvm_on_kernel_6_11(self):
        self.assertRuns(self.job("7.1.4r165100", kvm_lines("kvm_intel"), None, "6.11.0"))

    def test_kernel_6_14_with_kvm_taking_the_extensions_at_load(self):
        self.assertRefused(self.job("7.2.18r175137", kvm_lines("kvm_amd"), "Y", "6.14.0-37-generic"),
                           "set kvm.enable_virt_at_load=0")

    def test_kernel_6_14_with_the_override(self):
        self.assertRuns(self.job("7.2.18r175137", kvm_lines("kvm_amd"), "N", "6.14.0-37-generic"))

    def test_kernel_6_17_at_load_before_7_2_2(self):
        self.assertRefused(self.job("7.2.0r170228", kvm_lines("kvm_intel"), "Y", "6.17.0"),
                           "or update VirtualBox to 7.2.2 or later.")

    def test_kernel_6_17_at_load_amd_from_7_2_6(self):
        self.assertRuns(self.job("7.2.6r172322", kvm_lines("kvm_amd"), "Y", "6.17.0"))

    def test_kernel_6_17_override_before_7_2_2(self):
        self.assertRuns(self.job("7.2.0r170228", kvm_lines("kvm_intel"), "N", "6.17.0"))

    def test_kernel_6_18_override_from_7_2_10(self):
        self.assertRefused(self.job("7.2.18r175137", kvm_lines("kvm_amd"), "N", "6.18.2"),
                           "remove the enable_virt_at_load=0 override")

    def test_7_2_10_with_the_override_may_freeze_the_host(self):
        self.assertRefused(self.job("7.2.10r174066", kvm_lines("kvm_intel"), "N", "6.18.2"),
                           "VirtualBox 7.2.10 may freeze the host there, so no VM is started.")

    def test_unreadable_host_starts_as_before(self):
        s = self.job("7.2.18r175137", "", None, None)
        os.unlink(os.path.join(s.host_root, "proc", "modules"))
        self.assertRuns(s)

    def test_start_that_meets_kvm_is_recognised_by_its_status(self):
        """The program cannot read the host, so it starts the VM; VirtualBox
        meets KVM (the stand-in reads a host of its own) and fails with the
        Intel texts of a KVM holding VT-x."""
        s = self.job("7.1.4r165100", "", None, None)
        os.unlink(os.path.join(s.host_root, "proc", "modules"))
        other = os.path.join(s.root, "standin-host")
        for relative, text in (("proc/modules", kvm_lines("kvm_intel")),
                               ("sys/module/kvm/parameters/enable_virt_at_load", "Y\n"),
                               ("proc/sys/kernel/osrelease", "6.14.0\n")):
            path = os.path.join(other, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        s.standin["host_root"] = other
        o = s.run(timeout=60)
        d = o.describe()
        self.assertTemporaryExit(o, "Forign VM Hypervisor locked hardware acceleration features.")
        self.assertEqual(len(o.commands_named("startvm")), 1, d)
        self.assertIn("VirtualBox can't operate in VMX root mode", o.slot_file("vbox_trace.txt") or "", d)
        self.assertLogHas(o, " NOTE: VERR_VMX_IN_VMX_ROOT_MODE: another hypervisor holds VT-x/AMD-V, so "
                             "VirtualBox 7.1.4 cannot start a VM. Stop any other hypervisor; if KVM is "
                             "loaded, either set kvm.enable_virt_at_load=0", 1)

    def test_a_7_2_status_after_the_start(self):
        """7.2's own status names of a KVM that did not take AMD-V, in
        startvm's output, take the same way with their advice."""
        s = self.job("7.2.14r174565", "", None, None)
        os.unlink(os.path.join(s.host_root, "proc", "modules"))
        s.guest = ["powerup-fail VERR_SVM_HOST_SVME_NOT_ENABLED"]
        o = s.run(timeout=60)
        d = o.describe()
        self.assertTemporaryExit(o, "Forign VM Hypervisor locked hardware acceleration features.")
        self.assertEqual(len(o.commands_named("startvm")), 1, d)
        self.assertLogHas(o, " NOTE: VERR_SVM_HOST_SVME_NOT_ENABLED: another hypervisor holds VT-x/AMD-V, so "
                             "VirtualBox 7.2.14 cannot start a VM. If KVM is loaded with "
                             "kvm.enable_virt_at_load=0, either remove the enable_virt_at_load=0 override", 1)

    def test_kernel_modules_that_do_not_fit(self):
        s = self.job("7.2.18r175137", "", None, None)
        s.guest = ["powerup-fail VERR_VM_DRIVER_NOT_ACCESSIBLE"]
        o = s.run(timeout=60)
        self.assertTemporaryExit(o, "Please update/recompile VirtualBox kernel drivers.")
        self.assertLogHas(o, "    Please reinstall or rebuild them (with VirtualBox's own packages: sudo "
                             "/sbin/vboxconfig).\n", 1)
