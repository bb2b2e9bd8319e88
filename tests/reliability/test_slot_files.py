# The program's own files in the slot directory against what others can do
# there: links planted at their names before the run, a permissive umask, a
# directory where the log should be, a checkpoint file holding an absurd
# time, and a guest that floods its log. Nothing outside the slot may be
# written, the files must not be writable by others, and every run must end
# by a defined path.
import os
import re
import stat

from reliability import ReliabilityCase, reference_job, send_control, wait_for

# Every file the program writes in the slot in a run that ends with the
# client's quit (the floppy image has its own checks).
WRITTEN = ["vbox_trace.txt", "vbox_replay.txt", "VBox.log", "vbox_checkpoint.txt", "vbox_port_forward.xml",
           "vbox_remote_desktop.xml", "stderr.txt", "tarvo_temporary_exit", "trickle_up.xml"]
# Names written only on the way to a file, or only in a failure report.
STAGING = ["vbox_checkpoint.txt.tmp", "VBoxSVC.log"]


def quit_after_start(s):
    """The reference job with a remote desktop, ended by the client's quit
    once the guest's trickle-up was sent: a temporary exit, so every file
    gets written. Returns the `during` function that sends the quit."""
    reference_job(s)
    s.set_job("enable_remotedesktop")
    s.set_job("job_duration", "100000")

    def quit_after_the_trickle(scenario):
        path = os.path.join(scenario.slot, "trickle_up.xml")

        def trickle_sent():
            try:
                with open(path) as f:
                    return "<variety>trickle_a</variety>" in f.read()
            except OSError:
                return False
        wait_for(trickle_sent, 30)
        wait_for(lambda: send_control(scenario, "<quit/>"), 30)
    return quit_after_the_trickle


class SlotFiles(ReliabilityCase):
    def assertTemporaryQuit(self, o):
        self.assertEqual(self.assertDefinedEnding(o), "temporary", o.describe())

    def test_planted_links_are_never_followed(self):
        s = self.scenario()
        during = quit_after_start(s)
        outside = os.path.join(s.root, "outside")
        os.makedirs(outside)
        for name in WRITTEN + STAGING:
            victim = os.path.join(outside, name)
            with open(victim, "w") as f:
                f.write("VICTIM")
            os.symlink(victim, os.path.join(s.slot, name))
        # A dangling link must not make a file appear outside either.
        os.unlink(os.path.join(s.slot, "vbox_trace.txt"))
        os.symlink(os.path.join(outside, "made_by_trace"), os.path.join(s.slot, "vbox_trace.txt"))
        o = s.run(timeout=60, during=during)
        self.assertTemporaryQuit(o)
        d = o.describe()
        for name in WRITTEN + STAGING:
            victim = os.path.join(outside, name)
            with open(victim) as f:
                self.assertEqual(f.read(), "VICTIM", "%s was written through\n%s" % (name, d))
        self.assertFalse(os.path.exists(os.path.join(outside, "made_by_trace")), d)
        for name in WRITTEN:
            st = os.lstat(os.path.join(s.slot, name))
            self.assertTrue(stat.S_ISREG(st.st_mode), "%s is not the program's own file\n%s" % (name, d))
        log = o.log_all
        for name in ("vbox_trace.txt", "stderr.txt", "vbox_checkpoint.txt", "VBox.log", "tarvo_temporary_exit",
                     "trickle_up.xml"):
            self.assertRegex(log, r"NOTE: '[^']*%s' was a symbolic link; replaced it with a new file\.\n"
                             % re.escape(name), name)
        self.assertEqual(o.temporary_exit()[0], 86400, d)

    def test_modes_do_not_follow_the_umask(self):
        s = self.scenario()
        during = quit_after_start(s)
        s.umask = 0
        o = s.run(timeout=60, during=during)
        self.assertTemporaryQuit(o)
        for name in WRITTEN:
            path = os.path.join(s.slot, name)
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            self.assertEqual(mode & 0o022, 0, "%s has mode %o\n%s" % (name, mode, o.describe()))

    def test_a_directory_at_the_log_name_leaves_the_program_listening(self):
        s = self.scenario()
        during = quit_after_start(s)
        os.makedirs(os.path.join(s.slot, "stderr.txt", "inner"))
        o = s.run(timeout=60, during=during)
        # The lock, the shared memory and the timer were set up without the
        # log: the quit was heard and ended the run as usual.
        self.assertFalse(o.timed_out(), o.describe())
        self.assertEqual(o.status, 0, o.describe())
        self.assertEqual(o.temporary_exit()[0], 86400, o.describe())
        self.assertTrue(os.path.isdir(os.path.join(s.slot, "stderr.txt", "inner")))
        self.assertFalse(os.path.exists(os.path.join(s.slot, "tarvo_lockfile")))

    def test_absurd_checkpoint_time_is_a_fresh_start(self):
        s = self.scenario()
        reference_job(s)
        s.set_job("job_duration", "30")
        s.write_slot("vbox_checkpoint.txt", "0 1e308 0 0\n")
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        d = o.describe()
        for status in o.statuses():
            self.assertLess(status["current_cpu_time"], 1e9, d)
        # Saves fit their line again, and none failed.
        line = o.slot_file("vbox_checkpoint.txt")
        self.assertRegex(line, r"^\d+\.\d{6} \d+\.\d{6} \d+ \d+\n$", d)
        self.assertLess(float(line.split()[1]), 1e9, d)
        self.assertNotIn("Can't save the checkpoint file", o.log, d)

    def test_guest_log_flood_is_echoed_within_its_allowance(self):
        s = self.scenario()
        reference_job(s)
        duration = 400
        s.set_job("job_duration", str(duration))
        # A line every millisecond of the stand-in's (real) time, a hundred
        # times the allowance on the program's clock.
        s.guest += ["%.3f log \"flood %d\"" % (0.1 + i * 0.001, i) for i in range(3000)]
        o = s.run(timeout=90)
        self.assertFinished(o, 0)
        d = o.describe()
        echoed = len(o.log_lines("Guest Log: flood "))
        windows = duration // 60 + 2
        self.assertLessEqual(echoed, 60 * windows, d[-4000:])
        self.assertGreater(echoed, 0, d[-4000:])
        self.assertRegex(o.log, r"NOTE: \d+ guest log lines not echoed: more than 60 in 60 seconds\.\n")


if __name__ == "__main__":
    import unittest
    unittest.main()
