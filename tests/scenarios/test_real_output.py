# Whole jobs against the stand-in playing what real VirtualBox installations
# print: the firmware's VT-x switch at 5.2 and 7.1, the packagers' driver
# warnings, Linux's service that is not running, an exit code printed
# before the error block, and failures that print no code at all.
from harness import ScenarioCase

E_FAIL = -2147467259  # 0x80004005 as a signed int, also the code of a failure without one
RETRY_NOTE = "Rescheduling execution for a later date."
DISABLED_NOTE = ("   NOTE: TARVO has detected that your computer's processor supports hardware acceleration for\n"
                 "    virtual machines but the hypervisor failed to successfully launch with this feature enabled.\n"
                 "    This means that the hardware acceleration feature has been disabled in the computer's BIOS.\n")
UNREACHABLE_NOTE = ("Unable to communicate with VirtualBox.  VirtualBox may need to\n"
                    "be reinstalled.\n")


class RealOutput(ScenarioCase):
    def test_vtx_switched_off_in_the_firmware(self):
        for version in ("5.2.8r121009", "7.1.4r165100"):
            with self.subTest(version):
                s = self.scenario("firmware_" + version)
                s.standin["version"] = version
                # A processor with VT-x, which 6.1 and later need.
                s.init_data.append(("host_info", "<p_features>fpu tsc sse2 vmx</p_features>"))
                s.set_job("job_duration", "100")
                s.guest = ["powerup-fail VERR_VMX_MSR_ALL_VMX_DISABLED"]
                o = s.run(timeout=60)
                self.assertFinished(o, -148)
                self.assertLogHas(o, " VM failed to start.\n")
                self.assertLogHas(o, ":\n" + DISABLED_NOTE)
                self.assertLogLacks(o, "    VM Execution Log:")
                self.assertNothingRegistered(o)

    def test_kernel_driver_warnings_of_each_packager(self):
        rows = [
            # (label, version, kernel, reason)
            ("Debian's wording on an Ubuntu build", "6.1.26_Ubuntur145957", "5.15.0-91-generic",
             "Please install the virtualbox-dkms package and the headers of the running kernel.",
             " WARNING: The character device /dev/vboxdrv does not exist.\n"),
            ("RPM Fusion's wording", "7.1.4_rpmfusionr165100", "6.11.4-301.fc41.x86_64",
             "Please install akmod-VirtualBox and the kernel-devel package of the running kernel, then load the "
             "vboxdrv kernel module.",
             " WARNING: The vboxdrv kernel module is not loaded.\n"),
            # The kernel's name holds a version the program refuses; the
            # version line does not.
            ("Oracle's wording naming kernel 4.3.0", "6.1.50r161033", "4.3.0-1-amd64",
             "Please update/recompile VirtualBox kernel drivers.",
             " WARNING: The vboxdrv kernel module is not loaded.\n"),
        ]
        for label, version, kernel, reason, first_line in rows:
            with self.subTest(label):
                s = self.scenario(label.split()[0].strip("'"))
                s.standin.update({"version": version, "vboxdrv_warning": "1", "host_os_version": kernel})
                o = s.run(timeout=30)
                self.assertTemporaryExit(o, reason)
                self.assertLogHas(o, " Could not communicate with VM Hypervisor. " + RETRY_NOTE, 1)
                self.assertLogHas(o, first_line, 1)
                self.assertLogHas(o, " WARNING: " + reason + "\n", 1)
                self.assertLogLacks(o, "Incompatible version")
                self.assertEqual(o.commands_named("createvm"), [])

    def test_service_not_running_on_linux_is_retried_with_its_note(self):
        s = self.scenario()
        s.accelerate(10)
        s.faults = ['"--version" svcfail']
        o = s.run(timeout=90)
        self.assertTemporaryExit(o, "Detection of VM Hypervisor failed.")
        self.assertEqual(len(o.commands_named("--version")), 6)
        self.assertLogHas(o, " Error in version check for VM: -2147221164\n", 1)
        self.assertLogHas(o, "NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154)")
        self.assertLogHas(o, "\nNotes:\n\n" + UNREACHABLE_NOTE, 1)

    def test_service_not_running_once_then_the_job_runs(self):
        # startvm is otherwise never repeated: only the service's answer is.
        s = self.scenario()
        s.set_job("job_duration", "2")
        s.faults = ['"startvm *" first 1 svcfail']
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertEqual(len(o.commands_named("startvm")), 2)
        self.assertLogHas(o, " Successfully started VM.", 1)

    def test_exit_code_before_the_error_block(self):
        for exit_code in ("1 (0x1)", "0 (0x0)"):
            with self.subTest(exit_code):
                s = self.scenario("exit_" + exit_code[0])
                s.set_job("job_duration", "100")
                s.faults = ['"startvm *" code NS_ERROR_FAILURE component MachineWrap interface IMachine text '
                            '"The virtual machine \'vm\' has terminated unexpectedly during startup with exit code '
                            + exit_code + '"']
                o = s.run(timeout=60)
                self.assertFinished(o, E_FAIL)
                self.assertLogHas(o, " Error in start VM for VM: -2147467259\n", 1)
                self.assertLogHas(o, " VM failed to start.\n", 1)
                self.assertNothingRegistered(o)

    def test_unknown_os_type_refused_without_a_code(self):
        s = self.scenario()
        s.standin["version"] = "7.1.4r165100"
        s.set_job("os_name", "Linux27")
        o = s.run(timeout=60)
        self.assertFinished(o, E_FAIL)
        self.assertLogHas(o, " Error in create for VM: -2147467259\n", 1)
        self.assertLogHas(o, "VBoxManage: error: Guest OS type 'Linux27' is invalid\n")
        self.assertEqual(o.commands_named("modifyvm"), [])

    def test_syntax_error_fails_the_command(self):
        s = self.scenario()
        s.set_job("job_duration", "100")
        s.faults = ['"startvm *" output "Usage:\\n\\nVBoxManage startvm <uuid|vmname>...\\n\\n'
                    'Syntax error: Invalid parameter \'--type\'\\n" exit 2']
        o = s.run(timeout=60)
        self.assertFinished(o, E_FAIL)
        self.assertLogHas(o, " Error in start VM for VM: -2147467259\n", 1)
        self.assertLogHas(o, " VM failed to start.\n", 1)
        self.assertLogLacks(o, "Successfully started VM.")
