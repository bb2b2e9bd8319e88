# Crash points: the program killed with SIGKILL while a snapshot command
# runs (the command then finishes on its own) and between a successful
# snapshot and the checkpoint file's rewrite, then restarted. The
# checkpoint file must be whole and no later than the newest snapshot; the
# restart must power off the VM it finds running, restore the snapshot,
# carry the elapsed time over, keep exactly one VM registered and finish
# the job. Kills inside the file rewrite itself are covered system call by
# system call in driver/checkpoint_file_hostile_test.cc.
import os
import signal
import unittest

from reliability import (ReliabilityCase, journal_has, log_count, program_pid, reference_job,
                         vboxmanage_running, wait_for)


JOB_DURATION = 600.0


class CrashPoints(ReliabilityCase):
    def crash_and_restart(self, fault, kill_when, finished_on_its_own):
        s = self.scenario()
        reference_job(s)
        # The kill waits for the second snapshot: on a loaded machine the
        # runtime's checkpoint ticks fall behind the fast clock, and the
        # reference job's duration may end before it.
        s.set_job("job_duration", "%d" % JOB_DURATION)
        s.faults = [fault]
        killed = []

        def killer(scenario):
            pid = program_pid(scenario)
            if pid is None or not wait_for(lambda: kill_when(scenario), 40):
                return
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

        first = s.run(timeout=60, during=killer)
        self.assertTrue(killed, "the kill point was never reached\n" + first.describe())
        self.assertEqual(first.status, 128 + signal.SIGKILL, first.describe())
        # The command the program was waiting for goes on without it.
        self.assertTrue(wait_for(lambda: not vboxmanage_running(s), 20))
        self.assertTrue(wait_for(lambda: finished_on_its_own(s), 5), first.describe())
        vm = s.vm_name()
        saved = self.assertCheckpointSound(first, vm)
        self.assertIsNotNone(saved, "no checkpoint file\n" + first.describe())
        self.assertEqual(len(first.registered_machines()), 1, first.describe())
        cpu_saved = float(first.slot_file("vbox_checkpoint.txt").split()[1])

        s.faults = []
        s._write_faults()
        second = s.run(timeout=60)
        self.assertFinished(second, 0)
        # The VM the killed run left running is stopped, not started twice.
        self.assertEqual(second.commands_named("createvm"), [], second.describe())
        self.assertGreaterEqual(len(second.commands_named("controlvm", vm, "poweroff")), 1)
        if cpu_saved > 0:
            self.assertLogHas(second, " Restore from previously saved snapshot.\n", 1)
            self.assertLogHas(second, " Restore completed.\n", 1)
        elif " is newer than the checkpoint's " in second.log:
            # The restart tells a task that ran before by the CPU time in the
            # file, and a slow machine may not have measured any yet; a
            # snapshot newer than the file's is not passed over all the same.
            self.assertLogHas(second, " Restore completed.\n", 1)
        else:
            self.assertLogLacks(second, " Restore from previously saved snapshot.\n")
        # Elapsed and CPU time go on from the file, not from zero.
        statuses = second.statuses()
        self.assertTrue(statuses, second.describe())
        self.assertAlmostEqual(statuses[0]["current_cpu_time"], cpu_saved, places=5)
        # The first report at start-up carries the checkpoint's fraction.
        fractions = [st["fraction_done"] for st in statuses if st.get("fraction_done", 0) > 0]
        # At least the saved time, and at most a pass more (a slow pass on
        # the fast clock is several seconds long).
        self.assertGreaterEqual(fractions[0], saved / JOB_DURATION - 1e-6, second.describe())
        self.assertLessEqual(fractions[0], (saved + 20) / JOB_DURATION, second.describe())
        self.assertNothingRegistered(second)
        self.assertNoVmRunning(second)

    def test_killed_during_a_snapshot_that_then_completes(self):
        # The second snapshot's command waits 2 s before it runs; the kill
        # comes while it waits, and the command completes afterwards.
        self.crash_and_restart(
            '"snapshot * take *" call 2 delay 2',
            lambda s: log_count(s, " Creating new snapshot for VM.\n") >= 2
            and log_count(s, " Restoring VM Process priority.\n") >= 2,
            lambda s: journal_has(s, "snapshot", s.vm_name(), "take"))

    def test_killed_between_a_snapshot_and_the_checkpoint_file(self):
        # The second snapshot is taken; the resume that follows it (before
        # the file is rewritten) is held up, and the kill comes then.
        self.crash_and_restart(
            '"controlvm * resume" call 2 delay 2',
            lambda s: journal_has(s, "controlvm", s.vm_name(), "pause")
            and log_count(s, " Creating new snapshot for VM.\n") >= 2
            and log_count(s, " Lowering VM Process priority.\n") >= 3,
            lambda s: journal_has(s, "controlvm", s.vm_name(), "resume"))


if __name__ == "__main__":
    unittest.main()
