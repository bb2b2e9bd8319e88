# Scenarios on long timelines (checkpoints up to ten minutes apart, the
# completion trigger's minute, traffic counted every 600 passes), run with
# the program on an accelerated clock while the stand-in keeps real time.
# They need Debian's libfaketime and are skipped without it.
import os
import re
import time

from harness import ScenarioCase, faketime_library, faketime_speed

FAST = "+0 x100"
SPEED = faketime_speed(FAST)


def snapshot_takes(outcome, vm):
    return [int(c[3][len("tarvo_"):]) for c in outcome.commands_named("snapshot", vm, "take")]


def checkpoint_offset(outcome):
    m = re.search(r" Feature: Checkpoint interval offset \((\d+) seconds\)\n", outcome.log)
    return int(m.group(1)) if m else None


class AcceleratedCase(ScenarioCase):
    # On a fast clock the program polls the VM many times a second.
    parallel = 2

    def setUp(self):
        super().setUp()
        if not faketime_library():
            self.skipTest("libfaketime is not installed for this program's word size "
                          "(Debian package libfaketime, or libfaketime:i386 for a 32-bit build)")

    def scenario(self, name=None):
        s = super().scenario(name)
        s.faketime = FAST
        return s


class Checkpoints(AcceleratedCase):
    def test_taken_on_schedule_and_pruned(self):
        s = self.scenario()
        s.set_job("job_duration", "800")
        s.set_job("minimum_checkpoint_interval", "20")
        # The runtime's own period is the longer one here.
        s.init_data.append(("checkpoint_period", "45"))
        s.watch = ["vbox_checkpoint.txt"]
        o = s.run(timeout=90)
        self.assertFinished(o, 0)
        vm = s.vm_name()
        offset = checkpoint_offset(o)
        self.assertIsNotNone(offset, o.describe())
        self.assertTrue(0 <= offset <= 599)
        takes = snapshot_takes(o, vm)
        self.assertGreaterEqual(len(takes), 2, o.describe())
        # The job's interval and offset count on the elapsed time the
        # snapshots are named after.
        self.assertGreaterEqual(takes[0], 20 + offset, o.describe())
        for earlier, later in zip(takes, takes[1:]):
            self.assertGreaterEqual(later - earlier, 20, takes)
        # The runtime's period counts on the program's clock, which a loaded
        # machine moves ahead of the elapsed time: it is read off the
        # journal, a hundredth of the program's clock.
        take_times = o.command_times("snapshot", vm, "take")
        self.assertGreaterEqual(take_times[0] * SPEED, 44, o.describe())
        for earlier, later in zip(take_times, take_times[1:]):
            self.assertGreaterEqual((later - earlier) * SPEED, 44, take_times)
        self.assertLogHas(o, " Checkpoint completed.\n", len(takes))
        # Each new snapshot prunes the one before: one deletion per later
        # take, then the rest at tear-down.
        commands = [c[2] for c in o.commands_named("snapshot", vm)]
        after_first = commands[commands.index("take"):]
        deletions_between = 0
        for verb in after_first:
            if verb == "delete":
                deletions_between += 1
        self.assertEqual(deletions_between, len(takes), o.describe())
        self.assertNothingRegistered(o)
        # The checkpoint file follows each snapshot with its elapsed time.
        # The watcher samples the file, and on the fast clock two saves can
        # fall between two samples: what it saw comes in the order of the
        # snapshots, and the file left at the end holds the last one.
        saved = [float(v.split()[0]) for v in o.watched["vbox_checkpoint.txt"] if v.strip()]
        saved_after_start = [int(v) for v in saved if v > 0]
        self.assertTrue(set(saved_after_start) <= set(takes), o.watched["vbox_checkpoint.txt"])
        self.assertEqual(saved_after_start, sorted(saved_after_start))
        self.assertEqual(int(float(o.slot_file("vbox_checkpoint.txt").split()[0])), takes[-1])
        # And the client hears the checkpoint's time as checkpoint CPU time;
        # a snapshot taken as the job reaches its duration may be followed
        # by the end before another report goes out.
        checkpoint_times = sorted({int(st["checkpoint_cpu_time"]) for st in o.statuses()
                                   if st.get("checkpoint_cpu_time", 0) > 0})
        self.assertEqual(checkpoint_times, takes[:len(checkpoint_times)], o.describe())
        self.assertGreaterEqual(len(checkpoint_times), len(takes) - 1, o.describe())

    def test_quit_after_a_checkpoint_then_restart(self):
        s = self.scenario()
        s.set_job("job_duration", "1500")
        s.set_job("minimum_checkpoint_interval", "20")
        s.init_data.append(("checkpoint_period", "20"))
        # The first checkpoint comes within 620 s, 6.2 s at this speed.
        s.event(9, "quit")
        first = s.run(timeout=60)
        # The quit ends the task through the program's power-off and
        # temporary exit, or, when it lands while a checkpoint is open, in
        # the runtime itself with the VM still running; both are a quit.
        self.assertEqual(first.status, 0, first.describe())
        self.assertFalse(first.slot_exists("tarvo_finish_called"))
        if first.slot_exists("tarvo_temporary_exit"):
            self.assertEqual(first.slot_file("tarvo_temporary_exit"), "86400\n")
            os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
        fields = first.slot_file("vbox_checkpoint.txt").split()
        elapsed, cpu = float(fields[0]), float(fields[1])
        self.assertGreater(elapsed, 0, "no checkpoint before the quit\n" + first.describe())
        takes = snapshot_takes(first, s.vm_name())
        # A quit that lands while a snapshot is taken lets the take run for
        # its grace, then cuts it; the checkpoint file stays with the last
        # snapshot that was completed.
        cut = 'to act on a request: VBoxManage -q snapshot "%s" take tarvo_%d' % (s.vm_name(), takes[-1])
        kept = takes[-2] if cut in first.log and len(takes) >= 2 else takes[-1]
        self.assertEqual(int(elapsed), kept, first.describe())
        self.assertEqual(len(first.registered_machines()), 1)

        s.events = []
        second = s.run(timeout=60)
        self.assertFinished(second, 0)
        self.assertLogHas(second, " Restore from previously saved snapshot.\n", 1)
        self.assertLogHas(second, " Restore completed.\n", 1)
        self.assertEqual(second.commands_named("createvm"), [])
        statuses = second.statuses()
        self.assertAlmostEqual(statuses[0]["current_cpu_time"], cpu, places=5)
        done = [st["fraction_done"] for st in statuses if st.get("fraction_done", 0) > 0]
        self.assertAlmostEqual(done[0], elapsed / 1500, places=5)
        self.assertNothingRegistered(second)

    def test_snapshot_failure_reschedules(self):
        s = self.scenario()
        s.set_job("job_duration", "2000")
        s.set_job("minimum_checkpoint_interval", "10")
        s.init_data.append(("checkpoint_period", "10"))
        s.faults = ['"snapshot * take *" code 0x80004005 text "The snapshot could not be taken"']
        o = s.run(timeout=60)
        self.assertTemporaryExit(o, "VM job unmanageable, restarting later.")
        self.assertLogHas(o, " ERROR: Checkpoint maintenance failed, rescheduling task for a later time. "
                             "(-2147467259)\n", 1)
        self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), "poweroff")), 1, o.describe())
        self.assertEqual(len(o.registered_machines()), 1)


class LongTimelines(AcceleratedCase):
    def test_completion_trigger(self):
        s = self.scenario()
        s.set_job("enable_shared_directory")
        s.set_job("completion_trigger_file", "job_done")
        s.guest = ["0.5 file job_done"]
        s.watch = ["shared/job_done"]
        appeared = []

        def note_trigger(scenario):
            path = os.path.join(scenario.slot, "shared", "job_done")
            end = time.monotonic() + 30
            while time.monotonic() < end and not os.path.exists(path):
                time.sleep(0.005)
            appeared.append(time.monotonic() - scenario.started)

        s.started = time.monotonic()
        # At this speed a pass is a second on the program's clock.
        s.faketime = "+0 x10"
        o = s.run(timeout=60, during=note_trigger)
        self.assertFinished(o, 0)
        self.assertTrue(appeared, o.describe())
        # Seen at the next tenth pass (up to 10 passes after it appeared),
        # acted on at the first tenth pass more than 60 s (on the program's
        # clock) later: one status report a pass until the power-off.
        vm = s.vm_name()
        stop = o.command_times("controlvm", vm, "poweroff")[0]
        polls = [st["time"] for st in o.statuses() if appeared[0] < st["time"] < stop]
        # Sixty of the program's seconds are six real ones at this speed; a
        # loaded machine makes passes longer (fewer polls: a pass whose
        # work takes half a real second is six of the program's), never the
        # wait shorter. At least one tenth pass beyond the one that saw it.
        self.assertGreaterEqual(stop - appeared[0], 5.9, o.describe())
        self.assertGreaterEqual(len(polls), 10, o.describe())
        self.assertLessEqual(len(polls), 82, o.describe())
        self.assertLogHas(o, "    VM Execution Log:")
        self.assertNothingRegistered(o)
        # The trigger is never deleted by the program.
        self.assertTrue(os.path.exists(os.path.join(s.slot, "shared", "job_done")))

    def run_until_passes(self, s, passes):
        """Runs without a duration and presses the VM's power button (the
        guest then shuts down, a normal end) once the program has made
        `passes` passes (each running pass reports status to the client),
        however long that takes on this machine."""
        def press_when_done(scenario):
            # A loaded machine needs minutes for hundreds of passes.
            end = time.monotonic() + 240
            while time.monotonic() < end:
                if scenario.report_so_far().count(" recv status_out ") >= passes:
                    break
                time.sleep(0.2)
            scenario.vbox("controlvm", scenario.vm_name(), "acpipowerbutton")

        return s.run(timeout=270, during=press_when_done)

    def test_traffic_counted_with_a_transfer_limit(self):
        # Counted on every 600th pass.
        s = self.scenario()
        s.set_job("enable_network")
        s.prefs.append(("daily_xfer_limit_mb", "100"))
        s.guest = ["0 netrate 1000 2000"]
        o = self.run_until_passes(s, 700)
        self.assertFinished(o, 0)
        self.assertLogHas(o, " Virtual machine exited.\n", 1)
        counted = o.commands_named("debugvm", s.vm_name(), "statistics")
        self.assertEqual(len(counted), 2, o.describe())
        self.assertEqual(counted[0][3:], ["--pattern", "/Devices/*/TransmitBytes"])
        self.assertEqual(counted[1][3:], ["--pattern", "/Devices/*/ReceiveBytes"])
        # The first count comes on the 600th pass, after its status report.
        # A pass whose report finds the client's slot still full posts none,
        # so some passes leave no report (on a loaded machine more than one
        # in ten): three in four is still plenty to tell the 600th pass from
        # a schedule of 300 passes or fewer.
        counted_at = o.command_times("debugvm", s.vm_name(), "statistics")[0]
        reports_before = len([st for st in o.statuses() if st["time"] < counted_at])
        self.assertGreaterEqual(reports_before, 450, o.describe())
        with_traffic = [st for st in o.statuses() if "bytes_sent" in st or "bytes_received" in st]
        self.assertTrue(with_traffic, o.describe())
        self.assertGreater(with_traffic[0].get("bytes_sent", 0), 0)
        self.assertGreater(with_traffic[0].get("bytes_received", 0), 0)
        self.assertGreater(with_traffic[0].get("other_pid", 0), 0)

    def test_no_traffic_count_without_a_transfer_limit(self):
        s = self.scenario()
        s.set_job("enable_network")
        s.guest = ["0 netrate 1000 2000"]
        o = self.run_until_passes(s, 700)
        self.assertFinished(o, 0)
        self.assertEqual(o.commands_named("debugvm"), [])
        self.assertEqual([st for st in o.statuses() if "bytes_sent" in st], [])
