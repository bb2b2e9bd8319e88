# The shared directory as the guest may leave it: links that would lead the
# program to a host file, a trigger rewritten while the program handles it,
# triggers of a job that sends no trickle-ups, and the guest kit's trickle
# queue and kept init data, each in a whole run under the client simulator
# and the stand-in.
import os
import subprocess

from harness import ScenarioCase, binary, wait_for

AUTHENTICATOR = "sim_authenticator"


class Links(ScenarioCase):
    def test_a_second_name_of_the_init_data_is_not_sent_as_a_trickle_up(self):
        s = self.scenario()
        s.set_job("job_duration", "12")
        s.set_job("enable_shared_directory")
        s.args = ["--trickle", "1000"]
        for name in ("hard_trigger", "soft_trigger", "plain_trigger"):
            s.add_job("trickle_trigger_file", name)
        s.guest = ["0.3 hardlink ../init_data.xml hard_trigger",
                   "0.3 link ../init_data.xml soft_trigger",
                   '0.3 file plain_trigger "the guest\'s own"']
        s.watch = ["trickle_up.xml"]
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        sent = o.watched.get("trickle_up.xml", [])
        for body in sent:
            self.assertNotIn(AUTHENTICATOR, body, o.describe())
        # The guest's own file still goes out, once the others are passed over.
        self.assertEqual(sent, ["<variety>plain_trigger</variety>\nthe guest's own"], o.describe())
        self.assertLogHas(o, " NOTE: ignoring the trickle trigger file 'hard_trigger' in the shared directory: "
                             "it has more than one name (a hard link).\n", 1)
        self.assertLogHas(o, " NOTE: ignoring the trickle trigger file 'soft_trigger' in the shared directory: "
                             "it is a symbolic link or its path passes through one.\n", 1)
        self.assertIn(AUTHENTICATOR, s.read_slot("init_data.xml"))

    def test_a_directory_link_does_not_make_a_host_file_the_fraction_done(self):
        s = self.scenario()
        s.set_job("enable_shared_directory")
        s.set_job("fraction_done_filename", "shared/out/progress.txt")
        s.write_slot("host_files/progress.txt", "0.75\n")
        s.guest = ["0.3 link ../host_files out", "4.5 poweroff"]
        o = s.run(timeout=60)
        self.assertFinished(o, 0)
        reported = [st["fraction_done"] for st in o.statuses() if "fraction_done" in st]
        self.assertTrue(reported, o.describe())
        self.assertNotIn(0.75, reported, o.describe())
        self.assertLogHas(o, " NOTE: ignoring the fraction-done file 'out/progress.txt' in the shared directory: "
                             "it is a symbolic link or its path passes through one.\n", 1)


class TakenTriggers(ScenarioCase):
    def test_a_trigger_rewritten_while_it_is_handled_is_sent_too(self):
        # The guest writes its next trigger the moment the program takes the
        # first (opens, moves or removes it): both reach the client.
        s = self.scenario()
        s.set_job("job_duration", "22")
        s.set_job("enable_shared_directory")
        s.args = ["--trickle", "1000"]
        s.add_job("trickle_trigger_file", "t")
        s.guest = ['0.3 file t "first"', '0.4 rewrite-when-taken t "second"']
        s.watch = ["trickle_up.xml"]
        o = s.run(timeout=90)
        self.assertFinished(o, 0)
        self.assertEqual(o.watched.get("trickle_up.xml"),
                         ["<variety>t</variety>\nfirst", "<variety>t</variety>\nsecond"], o.describe())
        self.assertFalse(os.path.exists(os.path.join(s.slot, "shared", "t")))

    def test_triggers_of_a_job_without_trickle_ups_are_removed_and_logged_once(self):
        # Without --trickle, and with a bare --trickle that reads as 0; the
        # first run's second trigger of the name adds no line.
        for args, duration, guest in (([], "22", ['0.3 file t "first"', '12 file t "second"']),
                                      (["--trickle"], "12", ['0.3 file t "first"'])):
            with self.subTest(args=args):
                s = self.scenario()
                s.set_job("job_duration", duration)
                s.set_job("enable_shared_directory")
                s.args = args
                s.add_job("trickle_trigger_file", "t")
                s.guest = guest
                o = s.run(timeout=90)
                self.assertFinished(o, 0)
                self.assertLogHas(o, " NOTE: removed trickle trigger file t unsent: trickle-ups are off (they "
                                     "need --trickle with a number greater than 0).\n", 1)
                self.assertFalse(os.path.exists(os.path.join(s.slot, "shared", "t")))
                self.assertIsNone(s.read_slot("trickle_up.xml"))


class GuestKit(ScenarioCase):
    def test_a_trickle_up_the_host_has_not_taken_is_queued_not_replaced(self):
        # The kit, run as a guest's job script would run it, against the
        # slot's own shared directory while the program watches it.
        s = self.scenario()
        s.set_job("job_duration", "25")
        s.set_job("enable_shared_directory")
        s.args = ["--trickle", "1000"]
        s.add_job("trickle_trigger_file", "results")
        s.watch = ["trickle_up.xml"]
        shared = os.path.join(s.slot, "shared")
        trigger = os.path.join(shared, "results")
        kit = [binary("corvane-guest"), "--share", shared, "--mount", "none",
               "--queue", os.path.join(s.root, "kit_queue"), "--cache", os.path.join(s.root, "kit_cache.txt")]
        answers = []

        def guest(scenario):
            if not wait_for(lambda: os.path.isdir(shared), timeout=30):
                return
            answers.append(subprocess.run(kit + ["trickle", "results", "first"], capture_output=True, text=True))
            answers.append(subprocess.run(kit + ["trickle", "results", "second"], capture_output=True, text=True))
            # Once the program has taken the first, the kit's next write
            # places the queued one.
            if wait_for(lambda: not os.path.exists(trigger), timeout=40):
                answers.append(subprocess.run(kit + ["fraction", "0.5"], capture_output=True, text=True))

        o = s.run(timeout=90, during=guest)
        self.assertFinished(o, 0)
        self.assertEqual(len(answers), 3, o.describe())
        self.assertEqual([a.returncode for a in answers], [0, 0, 0], [a.stderr for a in answers])
        self.assertIn("trickle-up results queued", answers[1].stderr)
        self.assertEqual(o.watched.get("trickle_up.xml"),
                         ["<variety>results</variety>\nfirst", "<variety>results</variety>\nsecond"], o.describe())

    def test_the_init_data_is_kept_private_and_taken_off_only_once_kept(self):
        # The kit reads the floppy image the program wrote for the VM, as a
        # guest reads its floppy drive; the stand-in's guest leaves it alone.
        s = self.scenario()
        s.set_job("job_duration", "8")
        s.set_job("enable_floppyio")
        s.set_job("enable_vorn_dataformat")
        s.guest = ["floppy-reader off"]
        cache = os.path.join(s.root, "kit", "floppy.txt")
        answers = []
        flags = []

        def floppy():
            names = [n for n in os.listdir(s.slot) if n.startswith("vm_floppy_") and n.endswith(".img")]
            return os.path.join(s.slot, names[0]) if names else None

        def guest_flag(image):
            with open(image, "rb") as f:
                f.seek(-2, os.SEEK_END)
                return f.read(1)

        def kit(image, *args):
            return subprocess.run([binary("corvane-guest"), "--floppy", image, "--cache", cache,
                                   "--queue", os.path.join(s.root, "kit", "queue")] + list(args),
                                  capture_output=True, text=True, preexec_fn=lambda: os.umask(0))

        def guest(scenario):
            if not wait_for(lambda: floppy() and guest_flag(floppy()) == b"\x01", timeout=40):
                return
            image = floppy()
            # Where the copy should go stands a directory: it cannot be kept.
            os.makedirs(os.path.join(cache, "in_the_way"))
            answers.append(kit(image, "value", "TARVO_AUTHENTICATOR"))
            flags.append(guest_flag(image))
            os.rmdir(os.path.join(cache, "in_the_way"))
            os.rmdir(cache)
            answers.append(kit(image, "value", "TARVO_AUTHENTICATOR"))
            flags.append(guest_flag(image))

        o = s.run(timeout=60, during=guest)
        self.assertFinished(o, 0)
        self.assertEqual(len(answers), 2, o.describe())
        self.assertEqual(answers[0].returncode, 1, answers[0].stderr)
        self.assertIn("keep the message in " + cache, answers[0].stderr)
        self.assertEqual(flags[0], b"\x01", "the message left the floppy without being kept")
        self.assertEqual((answers[1].returncode, answers[1].stdout), (0, AUTHENTICATOR + "\n"), answers[1].stderr)
        self.assertEqual(flags[1], b"\x00")
        self.assertEqual(os.stat(cache).st_mode & 0o777, 0o600)
