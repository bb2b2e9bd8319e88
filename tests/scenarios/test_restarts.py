# Restarts and half-done work: a VM whose creation was stopped part-way, a
# snapshot take that did nothing, a checkpoint file that cannot be saved,
# a checkpoint file that lags behind the snapshots, a link planted at the
# floppy image's name, and what a restart of a registered VM redoes (the
# floppy, the client's progress, the guest's lines in the log).
import os
import signal
import time

from harness import ScenarioCase, journal_records
from test_checkpoints import AcceleratedCase





def wait_for_command(scenario, word, timeout=60):
    """The journal record of the first VBoxManage call of the current run
    whose arguments hold word (its ppid is the program), or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for r in journal_records(scenario)[scenario.journal_offset:]:
            if word in r.get("argv", []):
                return r
        time.sleep(0.02)
    return None


def kill_quietly(pid, sig):
    try:
        os.kill(pid, sig)
    except OSError:
        pass


def snapshot_takes(outcome, vm):
    return [int(c[3][len("tarvo_"):]) for c in outcome.commands_named("snapshot", vm, "take")]


class HalfMadeVm(ScenarioCase):
    """A stop while the VM's configuration steps run."""

    def job(self, s):
        s.set_job("job_duration", "3")
        s.set_job("enable_floppyio")
        s.set_job("enable_shared_directory")
        # The memory step never answers, so the stop lands in the creation.
        s.faults = ['"modifyvm * --memory *" hang']

    def finish_second_run(self, s, first):
        # Whatever became of the VM, the job's disk is whole.
        with open(os.path.join(s.slot, "vm_image.vdi"), "rb") as f:
            self.assertEqual(f.read(), b"\0" * 65536)
        s.faults = []
        os.unlink(os.path.join(s.home, "faults.txt"))
        if first.slot_exists("tarvo_temporary_exit"):
            os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
        second = s.run(timeout=60)
        self.assertFinished(second, 0)
        vm = s.vm_name()
        self.assertEqual(len(second.commands_named("createvm")), 1, second.describe())
        # The VM that ran had what the job needs: its floppy carried the
        # init data, its shared folder was there.
        self.assertEqual(second.guest_received(vm), [s.read_slot("init_data.xml")], second.describe())
        self.assertEqual(len(second.commands_named("sharedfolder", "add")), 1, second.describe())
        self.assertNothingRegistered(second)
        return second

    def test_sigterm_during_creation_removes_the_half_made_vm(self):
        s = self.scenario()
        self.job(s)

        def stop_in_creation(scenario):
            r = wait_for_command(scenario, "--memory")
            if r:
                kill_quietly(r["ppid"], signal.SIGTERM)
                # The program cuts the step short after its grace.

        first = s.run(timeout=60, during=stop_in_creation)
        self.assertEqual(first.status, 0, first.describe())
        self.assertEqual(first.temporary_exit(), (86400, None, False), first.describe())
        self.assertLogHas(first, " SIGTERM received: powering off the VM, the task will be restarted later.\n", 1)
        self.assertLogHas(first, " NOTE: The VM's creation was cut short: removing the half-made VM.\n", 1)
        self.assertEqual(first.registered_machines(), [], first.describe())
        # The job's disk stays: the removal never deletes media.
        for c in first.commands():
            self.assertNotIn("--delete", c, first.describe())
        self.finish_second_run(s, first)

    def test_sigkill_during_creation_is_repaired_by_the_next_start(self):
        s = self.scenario()
        self.job(s)

        def kill_in_creation(scenario):
            r = wait_for_command(scenario, "--memory")
            if r:
                kill_quietly(r["ppid"], signal.SIGKILL)
                # Nobody is left to end the step that hangs.
                kill_quietly(r["pid"], signal.SIGKILL)

        first = s.run(timeout=60, during=kill_in_creation)
        self.assertNotEqual(first.status, 0, first.describe())
        self.assertEqual(len(first.registered_machines()), 1, first.describe())
        second = self.finish_second_run(s, first)
        self.assertLogHas(second, " NOTE: The registered VM does not match the job (", 1)
        self.assertLogHas(second, "): removing it and creating it again.\n", 1)
        self.assertLogLacks(second, " Restore from previously saved snapshot.")


class FloppyName(ScenarioCase):
    def test_link_at_the_floppy_image_is_replaced(self):
        s = self.scenario()
        s.set_job("job_duration", "2")
        s.set_job("enable_floppyio")
        s.init_data.append(("slot", "3"))
        victim = os.path.join(s.root, "victim.txt")
        with open(victim, "w") as f:
            f.write("not the floppy\n")
        os.symlink(victim, os.path.join(s.slot, "vm_floppy_3.img"))
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        self.assertLogHas(o, " NOTE: 'vm_floppy_3.img' was a symbolic link; replaced it with a new file.\n", 1)
        with open(victim) as f:
            self.assertEqual(f.read(), "not the floppy\n")
        self.assertEqual(o.guest_received(s.vm_name()), [s.read_slot("init_data.xml")], o.describe())


class RestartOfARegisteredVm(ScenarioCase):
    def test_quit_before_the_first_checkpoint_then_restart(self):
        # The first checkpoint is at least ten minutes in: a quit before it
        # leaves the VM registered with no snapshot, and the restart starts
        # it again as it is.
        s = self.scenario()
        s.set_job("enable_floppyio")
        s.guest = ['0.1 log "first run, early"', '2 log "first run, late"']
        vm = s.vm_name()

        def stop_once_logged(*texts):
            def stop(scenario):
                end = time.monotonic() + 60
                while time.monotonic() < end:
                    log = (scenario.read_slot("stderr.txt") or "")[scenario.log_offset:]
                    if all(t in log for t in texts):
                        break
                    time.sleep(0.05)
                r = wait_for_command(scenario, "startvm", timeout=1)
                if r:
                    kill_quietly(r["ppid"], signal.SIGTERM)
            return stop

        # The guest's own line says when it has read the floppy.
        received = "Guest Log: floppy: received"
        first = s.run(timeout=60, during=stop_once_logged("Guest Log: first run, late", received))
        self.assertEqual(first.status, 0, first.describe())
        self.assertLogHas(first, "Guest Log: first run, early", 1)
        self.assertEqual(len(first.registered_machines()), 1, first.describe())
        os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))

        s.guest = ['0.1 log "second run"']
        guest_folder = os.path.join(s.home, "guest", vm)
        self.assertEqual(first.guest_received(vm), [s.read_slot("init_data.xml")], first.describe())
        for name in os.listdir(guest_folder):
            os.unlink(os.path.join(guest_folder, name))
        second = s.run(timeout=60, during=stop_once_logged("Guest Log: second run", received))
        self.assertEqual(second.status, 0, second.describe())
        self.assertEqual(second.commands_named("createvm"), [])
        # The guest that boots again gets its init data again.
        self.assertEqual(second.guest_received(vm), [s.read_slot("init_data.xml")], second.describe())
        # Only this run's guest lines, none of the first run's again.
        self.assertLogHas(second, "Guest Log: second run", 1)
        self.assertLogLacks(second, "first run")


class FailedCheckpoints(AcceleratedCase):
    def checkpoint_job(self, s):
        s.set_job("job_duration", "2000")
        s.set_job("minimum_checkpoint_interval", "10")
        s.init_data.append(("checkpoint_period", "10"))

    def assertNoCheckpoint(self, o):
        self.assertTemporaryExit(o, "VM job unmanageable, restarting later.")
        self.assertLogHas(o, " ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (", 1)
        self.assertEqual(float(o.slot_file("vbox_checkpoint.txt").split()[0]), 0.0, o.describe())
        # The client never heard of a checkpoint.
        self.assertEqual([st for st in o.statuses() if st.get("checkpoint_cpu_time", 0) > 0], [],
                         o.describe())
        self.assertEqual(len(o.registered_machines()), 1)

    def test_take_that_did_nothing(self):
        # A take that dies or fails is tried again (its exit status says
        # so); one that exits 0 having made nothing is judged by the
        # snapshot list, which then lists none (and exits 1) or not it.
        rows = [
            ("killed before it did anything", '"snapshot * take *" signal KILL', None),
            ("no output, exit 1", '"snapshot * take *" empty', None),
            ("said it was done, made nothing", '"snapshot * take *" output "0%...100%\\n"',
             (" is not the current snapshot after it was taken.\n", " Error in enumerate snapshot(s) for VM: ")),
        ]
        for label, fault, logged in rows:
            with self.subTest(label):
                s = self.scenario("take_" + label)
                self.checkpoint_job(s)
                s.faults = [fault]
                o = s.run(timeout=60)
                self.assertNoCheckpoint(o)
                self.assertLogLacks(o, " Checkpoint completed.")
                if logged:
                    self.assertTrue(any(text in o.log for text in logged), o.describe())
                    self.assertEqual(len(o.commands_named("snapshot", s.vm_name(), "take")), 1, o.describe())

    def test_checkpoint_file_that_cannot_be_saved(self):
        s = self.scenario()
        self.checkpoint_job(s)
        # Where the save writes its fresh file first: no save succeeds.
        s._prepare()
        os.mkdir(os.path.join(s.slot, "vbox_checkpoint.txt.tmp"))
        s.write_slot("vbox_checkpoint.txt", "0.000000 0.000000 0 0\n")
        o = s.run(timeout=60)
        self.assertNoCheckpoint(o)
        # The start-up save and the checkpoint's two tries.
        self.assertLogHas(o, " WARNING: Can't save the checkpoint file vbox_checkpoint.txt (-108)\n", 3)
        takes = snapshot_takes(o, s.vm_name())
        self.assertEqual(len(takes), 1, o.describe())

        # Once the file can be saved again, the restart goes on from the
        # snapshot the file never named, with its elapsed time.
        os.rmdir(os.path.join(s.slot, "vbox_checkpoint.txt.tmp"))
        os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
        s.set_job("job_duration", str(takes[0] + 3))
        s.write_slot("vbox_job.xml", s.job_xml())
        second = s.run(timeout=60)
        self.assertFinished(second, 0)
        self.assertLogHas(second, " NOTE: The current snapshot 'tarvo_%d' is newer than the checkpoint's "
                                  "'tarvo_0'.\n" % takes[0], 1)
        self.assertLogHas(second, " NOTE: The checkpoint's snapshot 'tarvo_0' is gone; restoring the current "
                                  "snapshot 'tarvo_%d' with its elapsed time.\n" % takes[0], 1)
        statuses = second.statuses()
        self.assertAlmostEqual(statuses[0]["checkpoint_cpu_time"], takes[0], places=5)
        self.assertAlmostEqual(statuses[0]["fraction_done"], takes[0] / (takes[0] + 3.0), places=5)


class LaggingCheckpointFile(AcceleratedCase):
    """The checkpoint file names another snapshot than the current one (a
    process that died between a take and the file's save)."""

    def first_run(self):
        s = self.scenario()
        s.set_job("job_duration", "1500")
        s.set_job("minimum_checkpoint_interval", "20")
        s.init_data.append(("checkpoint_period", "20"))
        s.watch = ["vbox_checkpoint.txt"]

        def quit_after_a_checkpoint(scenario):
            end = time.monotonic() + 60
            while time.monotonic() < end:
                text = scenario.read_slot("vbox_checkpoint.txt") or ""
                if text.split() and float(text.split()[0]) > 0:
                    break
                time.sleep(0.05)
            r = wait_for_command(scenario, "startvm", timeout=1)
            if r:
                kill_quietly(r["ppid"], signal.SIGTERM)

        first = s.run(timeout=60, during=quit_after_a_checkpoint)
        self.assertEqual(first.status, 0, first.describe())
        if first.slot_exists("tarvo_temporary_exit"):
            os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
        fields = first.slot_file("vbox_checkpoint.txt").split()
        elapsed = float(fields[0])
        self.assertGreater(elapsed, 0, first.describe())
        self.assertIn(int(elapsed), snapshot_takes(first, s.vm_name()), first.describe())
        return s, first, elapsed

    def test_newer_snapshot_than_the_file_names(self):
        s, first, elapsed = self.first_run()
        vm = s.vm_name()
        # A snapshot the file never heard of becomes the current one.
        rc, out = s.vbox("snapshot", vm, "take", "tarvo_99999")
        self.assertEqual(rc, 0, out)
        second = s.run(timeout=60)
        self.assertFinished(second, 0)
        self.assertLogHas(second, " NOTE: The current snapshot 'tarvo_99999' is not the checkpoint's 'tarvo_%d'; "
                                  "restoring 'tarvo_%d'.\n" % (int(elapsed), int(elapsed)), 1)
        self.assertEqual(len(second.commands_named("snapshot", vm, "restore", "tarvo_%d" % int(elapsed))), 1)
        statuses = second.statuses()
        # The first report after the restart carries the checkpoint's progress.
        self.assertAlmostEqual(statuses[0]["fraction_done"], elapsed / 1500, places=5)
        # Reported with seven significant digits.
        self.assertAlmostEqual(statuses[0]["checkpoint_cpu_time"], elapsed, delta=0.01)
        # The job's interval counts from the snapshot resumed.
        takes = snapshot_takes(second, vm)
        self.assertTrue(takes, second.describe())
        self.assertGreaterEqual(takes[0] - int(elapsed), 20, second.describe())
        self.assertNothingRegistered(second)

    def test_file_names_a_snapshot_that_is_gone(self):
        s, first, elapsed = self.first_run()
        vm = s.vm_name()
        fields = first.slot_file("vbox_checkpoint.txt").split()
        # The file claims more than any snapshot holds.
        claimed = int(elapsed) + 400
        s.write_slot("vbox_checkpoint.txt", "%d.000000 %s %s %s\n" % (claimed, fields[1], fields[2], fields[3]))
        second = s.run(timeout=60)
        self.assertFinished(second, 0)
        self.assertLogHas(second, " NOTE: The checkpoint's snapshot 'tarvo_%d' is gone; restoring the current "
                                  "snapshot 'tarvo_%d' with its elapsed time.\n" % (claimed, int(elapsed)), 1)
        statuses = second.statuses()
        self.assertAlmostEqual(statuses[0]["fraction_done"], int(elapsed) / 1500, places=5)
        self.assertNothingRegistered(second)
