# The way out, made from outside: the VM process is ended whatever the last
# look at the VM said and however the start went, an id from an earlier
# run's VM log gets no process signalled, no task is deleted for a
# command that ran out of time, and an abort that comes while the task was
# about to end another way still removes the VM. Each run counts events (log
# lines, commands, processes), not times.
import os
import subprocess
import unittest

from reliability import (ReliabilityCase, ReliabilityScenario, log_count, program_pid, reference_job,
                         send_control, wait_for)
from test_bounds import SPEED, fault_fired, process_gone

# The start is slowed so that a rule can be put in place while it runs.
SLOW_START = '"startvm *" delay 1'


def way_out_job(scenario):
    reference_job(scenario)
    # The job never ends by itself here.
    scenario.set_job("job_duration", "100000")
    scenario.faketime = SPEED
    # The product's own grace and way-out time.
    scenario.real_time_limits = True


class SteppedWallClockScenario(ReliabilityScenario):
    """The program's wall clock is set from a file it rereads (the
    preload's own way), so that a test can step it during a run; its
    monotonic clock stays the system's."""

    def _program(self):
        program = super()._program()
        self.wall_offset_file = os.path.join(self.root, "wall_offset")
        with open(self.wall_offset_file, "w") as f:
            f.write("+0\n")
        # The file replaces the fixed setting.
        program = [a for a in program if not a.startswith("FAKETIME=")]
        at = program.index("env") + 1
        program[at:at] = ["FAKETIME_TIMESTAMP_FILE=" + self.wall_offset_file, "DONT_FAKE_MONOTONIC=1"]
        return program

    def step_wall_clock(self, offset):
        with open(self.wall_offset_file + ".new", "w") as f:
            f.write(offset + "\n")
        os.rename(self.wall_offset_file + ".new", self.wall_offset_file)


class WayOut(ReliabilityCase):
    def test_a_wall_clock_step_ends_no_command_and_deletes_no_task(self):
        # The host's clock is set a day forward, then two days back, while
        # startvm runs: the start goes on to the end, the VM runs, and a
        # quit then leaves the VM and its disk for the restart.
        for name, offset in (("forward", "+1d"), ("back", "-2d")):
            with self.subTest(name):
                s = SteppedWallClockScenario(self, name)
                reference_job(s)
                s.set_job("job_duration", "100000")
                # Real time, so that only the step moves the wall clock.
                s.faketime = "+0"
                slow_start = '"startvm *" delay 2'
                s.faults = [slow_start]

                def act(sc, offset=offset):
                    pid = program_pid(sc)
                    if not pid or not wait_for(lambda: log_count(sc, " Starting VM.\n") >= 1, 60):
                        return
                    sc.step_wall_clock(offset)
                    if not wait_for(lambda: log_count(sc, " Successfully started VM.") >= 1, 60):
                        return
                    send_control(sc, "<quit/>")
                    wait_for(lambda: process_gone(pid), 120, 0.005)

                o = s.run(timeout=150, during=act)
                self.assertLogLacks(o, "ended at its time limit")
                self.assertLogHas(o, " Successfully started VM.")
                self.assertTemporaryExit(o, None)
                self.assertNoVmRunning(o)
                self.assertTrue(o.registered_machines(), o.describe())
                self.assertTrue(os.path.exists(os.path.join(s.slot, "vm_image.vdi")), o.describe())

    def test_a_vm_log_left_from_an_earlier_run_names_no_process_to_end(self):
        # An earlier run left the VM's log; its process id now belongs to
        # another program. This start reports success but no VM process
        # writes a new log, the VM reads as running and VirtualBox refuses
        # the power-off: nothing may be signalled through the old log's id.
        s = self.scenario()
        way_out_job(s)
        s.real_time_limits = False

        def quit_once_started(sc):
            if wait_for(lambda: log_count(sc, " Successfully started VM.") >= 1, 60):
                send_control(sc, "<quit/>")

        first = s.run(timeout=90, during=quit_once_started)
        self.assertTemporaryExit(first, None)
        os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))

        other = subprocess.Popen(["sleep", "600"])
        self.addCleanup(other.kill)
        log = os.path.join(s.slot, s.vm_name(), "Logs", "VBox.log")
        with open(log, "w") as f:
            f.write("VirtualBox VM 4.3.12 r93733 linux.amd64 (May 16 2014 12:00:00) release log\n"
                    "00:00:00.000950 Process ID: %d\n" % other.pid)
        # Slow, so that the VM reads as running only once the start began.
        started = '"startvm *" delay 1 output "Waiting for VM to power on...\\nVM has been successfully started.\\n"'
        s.faults = [started]
        s._write_faults()

        def quit_if_started(sc):
            pid = program_pid(sc)
            if not pid or not wait_for(lambda: log_count(sc, " Starting VM.\n") >= 1, 60):
                return
            sc.faults = [started, '"showvminfo * --machinereadable" stick running',
                         '"controlvm * poweroff" code VBOX_E_INVALID_VM_STATE']
            sc._write_faults()
            wait_for(lambda: log_count(sc, " Successfully started VM.") >= 1
                     or log_count(sc, " VM failed to start.") >= 1, 60)
            send_control(sc, "<quit/>")
            wait_for(lambda: process_gone(pid), 120, 0.005)

        second = s.run(timeout=150, during=quit_if_started)
        self.assertIsNone(other.poll(), "the other program was signalled\n" + second.describe())
        self.assertLogLacks(second, " Ending the VM process")
        self.assertLogLacks(second, "PID = '%d'" % other.pid)
        self.assertTemporaryExit(second, "VM Hypervisor did not start the VM in a timely fashion.")
        self.assertTrue(second.registered_machines(), second.describe())

    def test_a_stale_look_does_not_keep_the_vm_running(self):
        # The VM has started; from then on every look at its state hangs or
        # says nothing, so the last look says it is off. A quit must still
        # end the VM process.
        rows = [("query_hangs", '"showvminfo * --machinereadable" hang'),
                ("query_says_nothing", '"showvminfo * --machinereadable" empty')]
        for name, rule in rows:
            with self.subTest(name):
                s = self.scenario(name)
                way_out_job(s)
                s.faults = [SLOW_START]

                def act(sc, rule=rule):
                    pid = program_pid(sc)
                    if not pid or not wait_for(lambda: log_count(sc, " Starting VM.\n") >= 1, 60):
                        return
                    sc.faults = [SLOW_START, rule]
                    sc._write_faults()
                    if not wait_for(lambda: log_count(sc, " Successfully started VM.") >= 1, 60):
                        return
                    if not wait_for(lambda: fault_fired(sc, rule), 60):
                        return
                    send_control(sc, "<quit/>")
                    wait_for(lambda: process_gone(pid), 120, 0.005)

                o = s.run(timeout=150, during=act)
                self.assertLogHas(o, " Successfully started VM.")
                self.assertTemporaryExit(o, None)
                self.assertNoVmRunning(o)
                # The quit keeps the task: its VM stays registered.
                self.assertTrue(o.registered_machines(), o.describe())
                self.assertLogLacks(o, " Not signalling process ")

    def test_a_start_cut_short_for_a_request_ends_the_vm_it_launched(self):
        # startvm has launched the VM but is slow to say so; a quit cuts it
        # short, and VirtualBox will not power the VM off. Only the pid read
        # from this start's VM log can end it.
        s = self.scenario()
        way_out_job(s)
        slow_answer = '"startvm *" pieces 4 0.5'
        s.faults = [slow_answer, '"controlvm * poweroff" code VBOX_E_INVALID_VM_STATE']

        def act(sc):
            pid = program_pid(sc)
            if not pid or not wait_for(lambda: fault_fired(sc, slow_answer), 60):
                return
            send_control(sc, "<quit/>")
            wait_for(lambda: process_gone(pid), 120, 0.005)

        o = s.run(timeout=150, during=act)
        self.assertLogHas(o, " VBoxManage command ended after ")
        self.assertTemporaryExit(o, None)
        self.assertLogHas(o, " with SIGTERM.\n")
        self.assertNoVmRunning(o)
        self.assertTrue(o.registered_machines(), o.describe())

    def test_an_abort_during_a_failing_snapshot_removes_the_vm(self):
        # The snapshot fails on its own, within the grace of an abort that
        # came while it ran: the task ends as aborted, with its VM removed,
        # not as a temporary exit that keeps a VM nobody will restart.
        s = self.scenario()
        way_out_job(s)
        # The grace stretched by the clock's speed, so that the failure comes
        # well within it on a loaded machine too: the abort arrives while
        # the VM is paused for the snapshot, which then fails at once.
        s.real_time_limits = False
        failing = '"snapshot * take *" code VBOX_E_FILE_ERROR'
        s.faults = [failing]

        def act(sc):
            pid = program_pid(sc)
            if not pid or not wait_for(lambda: log_count(sc, " Creating new snapshot for VM.\n") >= 1, 60):
                return
            send_control(sc, "<abort/>")
            wait_for(lambda: process_gone(pid), 120, 0.005)

        o = s.run(timeout=150, during=act)
        self.assertLogHas(o, "ERROR: Checkpoint maintenance failed")
        self.assertFinished(o, 194)
        self.assertNoVmRunning(o)
        self.assertNothingRegistered(o)


if __name__ == "__main__":
    unittest.main()
