# Single-fault sweep: the reference job run with one VBoxManage call
# failing, transiently (that call only) or persistently (that call and every
# later one of its kind), with a generic code and with the session-lock
# code. Every run must end by a defined path, with no sanitizer report, a
# sound checkpoint file, nothing left registered after a permanent end and
# no VM running after a temporary exit; a rescheduled task must then finish
# when run again. The sweep over every global call number is sweep.py
# --full; here one sampled call of each kind of command the job runs.
import os
import unittest

from reliability import ReliabilityCase, reference_job

GENERIC = ("generic", "0x80004005", -2147467259)
SESSION_LOCK = ("session_lock", "0x80bb0007", -2135228409)

# (name, glob of the command's arguments, which matching call fails)
SAMPLED_CALLS = [
    ("version", "--version", 1),
    ("host_info", "list hostinfo", 1),
    ("registration_check", "showvminfo * --machinereadable", 1),
    ("disk_info", "showhdinfo *", 1),
    ("createvm", "createvm *", 1),
    ("first_modifyvm", "modifyvm *", 1),
    ("storage_controller", "storagectl *", 1),
    ("disk_attach", "storageattach *", 1),
    ("floppy_attach", "storageattach *", 2),
    ("bandwidth_group", "bandwidthctl * add *", 1),
    ("port_rule", "modifyvm * --natpf1 *", 1),
    ("shared_folder", "sharedfolder add *", 1),
    ("startvm", "startvm *", 1),
    ("early_poll", "showvminfo * --machinereadable", 4),
    # The loop queries the state only on a sign of change, after its own
    # commands and every 30 s: the reference job makes about a dozen
    # queries, the 8th in its steady state.
    ("late_poll", "showvminfo * --machinereadable", 8),
    ("cpu_cap", "controlvm * cpuexecutioncap *", 1),
    ("pause_for_snapshot", "controlvm * pause", 1),
    ("first_snapshot", "snapshot * take *", 1),
    ("second_snapshot", "snapshot * take *", 2),
    ("resume_after_snapshot", "controlvm * resume", 1),
    ("snapshot_list", "snapshot * list", 1),
    ("snapshot_delete", "snapshot * delete *", 1),
    ("poweroff", "controlvm * poweroff", 1),
    ("bandwidth_removal", "bandwidthctl * remove *", 1),
    ("unregister", "unregistervm *", 1),
]


def fault_rule(pattern, call, persistent, code_hex):
    when = ("from %d" if persistent else "call %d") % call
    return '"%s" %s code %s' % (pattern, when, code_hex)


class FaultRunChecks(ReliabilityCase):
    """The checks that hold after one run with one fault rule."""

    def check_one_fault(self, rule, code, persistent):
        s = self.scenario()
        reference_job(s)
        s.faults = [rule]
        if persistent:
            # A command that fails for good may leave the program waiting
            # for VirtualBox for ever (a resume refused with a generic code
            # is retried on every pass); the client's quit ends such a wait.
            s.event(20, "quit")
        o = s.run(timeout=60)
        vm = s.vm_name()
        ending = self.assertDefinedEnding(o, allowed_codes=(code,))
        self.assertNoShellAndOnlyStandardDescriptors(o)
        self.assertCheckpointSound(o, vm)
        if persistent:
            # VirtualBox refusing every later command leaves nothing the
            # program could clean up with; only the ending is checked.
            return o
        if ending == "temporary":
            self.assertNoVmRunning(o)
            # Rescheduled: the next run, without the fault, finishes the job
            # from where the checkpoint file says.
            saved = self.assertCheckpointSound(o, vm) or 0
            cpu_saved = float(o.slot_file("vbox_checkpoint.txt").split()[1]) if saved else 0
            s.faults = []
            s._write_faults()
            os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
            again = s.run(timeout=90)
            self.assertFinished(again, 0)
            self.assertNothingRegistered(again)
            self.assertNoVmRunning(again)
            if cpu_saved > 0:
                # The restart restores the snapshot when the file holds CPU
                # time (the time is what tells a fresh start from a restart).
                self.assertEqual(again.log.count(" Restore from previously saved snapshot.\n"), 1,
                                 "first run:\n%s\nsecond run:\n%s" % (o.describe(), again.describe()))
        else:
            self.assertNothingRegistered(o)
            self.assertNoVmRunning(o)
        return o


def _make_test(pattern, call, code_hex, code):
    def test(self):
        for persistent in (False, True):
            with self.subTest(persistent=persistent):
                self.check_one_fault(fault_rule(pattern, call, persistent, code_hex), code, persistent)
    return test


class SampledFaults(FaultRunChecks):
    pass


# One test (and ctest entry) per call and code, so that no entry holds the
# runs of both codes: a persistent fault of a state query takes a minute.
for _name, _pattern, _call in SAMPLED_CALLS:
    for _label, _code_hex, _code in (GENERIC, SESSION_LOCK):
        setattr(SampledFaults, "test_%s_%s" % (_name, _label), _make_test(_pattern, _call, _code_hex, _code))


if __name__ == "__main__":
    unittest.main()
