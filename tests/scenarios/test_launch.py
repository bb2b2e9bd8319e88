# Launch-failure scenarios: each way bringing the VM up can fail, and
# whether the task then ends for good or is rescheduled.
from harness import ScenarioCase

SESSION_LOCK = "VBOX_E_INVALID_OBJECT_STATE"  # 0x80BB0007
E_FAIL = -2147467259                          # 0x80004005 as a signed int

DISABLED_NOTE = ("   NOTE: TARVO has detected that your computer's processor supports hardware acceleration for\n"
                 "    virtual machines but the hypervisor failed to successfully launch with this feature enabled.\n"
                 "    This means that the hardware acceleration feature has been disabled in the computer's BIOS.\n"
                 "    Please enable this feature in your computer's BIOS.\n"
                 "    Intel calls it 'VT-x'\n"
                 "    AMD calls it 'AMD-V'\n"
                 "    More information can be found here: ")
UNSUPPORTED_NOTE = ("   NOTE: VirtualBox has reported an improperly configured virtual machine. It was configured to "
                    "require\n    hardware acceleration for virtual machines, but your processor does not support "
                    "the required feature.\n    Please report this issue to the project so that it can be "
                    "addresssed.\n")
IN_USE_NOTE = ("   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration\n"
               "    for virtual machines feature in exclusive mode.\n")
HOST_MEMORY_NOTE = ("   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine.\n"
                    "    This might be a temporary problem and so this job will be rescheduled for another time.\n")
SESSION_LOCK_NOTE = ("   NOTE: VM session lock error encountered.\n"
                     "    TARVO will be notified that it needs to clean up the environment.\n"
                     "    This might be a temporary problem and so this job will be rescheduled for another time.\n")
ALREADY_RUNNING_NOTE = ("   NOTE: VM was already running.\n"
                        "    TARVO will be notified that it needs to clean up the environment.\n"
                        "    This might be a temporary problem and so this job will be rescheduled for another time.\n")
RPC_NOTE = ("    VboxSvc crashed while attempting to restore the current snapshot.  This is a critical\n"
            "    operation and this job cannot be recovered.\n")
CLEANUP = "VM environment needed to be cleaned up."

# Power-up failures of the VM process: (name, VirtualBox code, decision, reason or
# finish code, the note that must follow a log prefix and a line end).
POWERUP_ROWS = [
    ("vtx_disabled_in_firmware", "VERR_VMX_MSR_ALL_VMX_DISABLED", "finish", -148, DISABLED_NOTE),
    ("vtx_disabled_for_vmxon", "VERR_VMX_MSR_VMXON_DISABLED", "finish", -148, DISABLED_NOTE),
    ("amdv_disabled", "VERR_SVM_DISABLED", "finish", -148, DISABLED_NOTE),
    ("vtx_unsupported", "VERR_VMX_NO_VMX", "finish", E_FAIL, UNSUPPORTED_NOTE),
    ("vtx_in_use", "VERR_VMX_IN_VMX_ROOT_MODE", "temporary",
     "Forign VM Hypervisor locked hardware acceleration features.", IN_USE_NOTE),
    ("host_out_of_memory", "VERR_NO_MEMORY", "temporary",
     "VM Hypervisor was unable to allocate enough memory to start VM.", HOST_MEMORY_NOTE),
]


class LaunchFailures(ScenarioCase):
    def job(self, s):
        s.set_job("job_duration", "100")

    def check_powerup_row(self, verr, decision, end, note):
        s = self.scenario()
        self.job(s)
        s.guest = ["powerup-fail " + verr]
        o = s.run(timeout=60)
        self.assertLogHas(o, " VM failed to start.\n")
        self.assertLogHas(o, ":\n" + note)
        if decision == "finish":
            self.assertFinished(o, end)
            self.assertNothingRegistered(o)
            self.assertEqual(o.slot_file("vbox_checkpoint.txt"), "0.000000 0.000000 0 0\n")
        else:
            self.assertTemporaryExit(o, end)
            self.assertEqual(len(o.registered_machines()), 1, o.describe())
        # Recognised causes never dump the VM's logs.
        self.assertLogLacks(o, "    VM Execution Log:")

    def test_vm_already_running_and_cannot_be_stopped(self):
        s = self.scenario()
        self.job(s)
        s.prestart_vm()
        s.faults = ['"controlvm * poweroff" code VBOX_E_INVALID_VM_STATE text "Machine in invalid state"']
        o = s.run(timeout=60)
        self.assertTemporaryExit(o, CLEANUP)
        self.assertLogHas(o, ":\n" + ALREADY_RUNNING_NOTE, 1)
        self.assertEqual(o.commands_named("startvm"), [])
        self.assertLogHas(o, " VM did not power off when requested.\n")

    def test_acceleration_required_but_unavailable(self):
        s = self.scenario()
        self.job(s)
        s.set_job("os_name", "Linux26_64")
        s.init_data.append(("host_info", "<p_features>fpu tsc sse2</p_features>"))
        o = s.run(timeout=60)
        self.assertTemporaryExit(o, "Please upgrade TARVO to the latest version.")
        self.assertLogHas(o, " Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
                             "acceleration support.\n")
        self.assertLogHas(o, " ERROR: Invalid configuration.  VM type requires acceleration but the current "
                             "configuration cannot support it.\n")
        self.assertEqual(o.commands_named("storagectl"), [])
        self.assertEqual(o.commands_named("startvm"), [])

    def test_service_crash_while_restoring(self):
        s = self.scenario()
        self.job(s)
        s.slot_files["vbox_checkpoint.txt"] = "10.000000 5.000000 0 0\n"
        s.faults = ['"snapshot * restorecurrent" rpc']
        o = s.run(timeout=60)
        self.assertFinished(o, -148)
        self.assertLogHas(o, ":\n" + RPC_NOTE, 1)
        self.assertEqual(o.commands_named("startvm"), [])
        # Nothing is cleaned up: the VM stays for the project to look at.
        self.assertEqual(len(o.registered_machines()), 1, o.describe())
        self.assertEqual(o.commands_named("unregistervm"), [])
        self.assertEqual(o.slot_file("vbox_checkpoint.txt"), "10.000000 5.000000 0 0\n")

    def test_session_locked(self):
        # The locked session is a transient code: six attempts with pauses
        # of 1, 2, 4, 8 and 16 s before the task is rescheduled.
        s = self.scenario()
        self.job(s)
        s.accelerate(10)
        s.faults = ['"startvm *" code %s' % SESSION_LOCK]
        o = s.run(timeout=90)
        self.assertTemporaryExit(o, CLEANUP)
        self.assertEqual(len(o.commands_named("startvm")), 6)
        self.assertLogHas(o, ":\n" + SESSION_LOCK_NOTE, 1)
        self.assertLogHas(o, "Another VirtualBox management application has locked the session for\n", 1)

    def test_unexplained_failure(self):
        s = self.scenario()
        self.job(s)
        s.faults = ['"startvm *" code 0x80004005 text "Something nobody expected"']
        o = s.run(timeout=60)
        self.assertFinished(o, E_FAIL)
        self.assertNothingRegistered(o)
        # Unexplained failures carry the logs for the project.
        self.assertLogHas(o, "\n    Hypervisor System Log:\n\n")
        self.assertLogHas(o, "\n    VM Execution Log:\n\n")
        self.assertLogHas(o, "\n    VM Trace Log:\n\n")
        self.assertLogHas(o, "Something nobody expected")

    def test_vm_left_running_is_restarted(self):
        # A VM still running from an earlier process is powered off and
        # started again for this one.
        s = self.scenario()
        s.set_job("job_duration", "2")
        s.prestart_vm()
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        names = [c[0] + " " + c[-1] for c in o.commands() if c[:1] in (["controlvm"], ["startvm"])]
        self.assertEqual(names[:2], ["controlvm poweroff", "startvm headless"], o.describe())
        self.assertEqual(o.commands_named("createvm"), [], o.describe())
        self.assertLogLacks(o, "does not match the job")
        self.assertNothingRegistered(o)


def _powerup_test(verr, decision, end, note):
    def test(self):
        self.check_powerup_row(verr, decision, end, note)
    return test


for _name, _verr, _decision, _end, _note in POWERUP_ROWS:
    setattr(LaunchFailures, "test_powerup_" + _name, _powerup_test(_verr, _decision, _end, _note))
