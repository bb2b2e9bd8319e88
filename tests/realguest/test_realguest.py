# Whole jobs in a real Linux guest: the floppy's init data in both forms, progress,
# trickle-ups and completion through the guest kit, the guest's own
# power-off, a checkpoint resumed after a restart, suspend and resume, and
# the forwarded and remote-display ports.
import json
import os
import re
import socket
import time
import urllib.request

from harness import faketime_library, wait_for
from realguest import RealGuestCase, VmLog


def fractions(outcome):
    return [st["fraction_done"] for st in outcome.statuses() if st.get("fraction_done", 0) > 0]


def guest_lines(outcome, pattern):
    return [m for m in (re.search(pattern, l) for l in outcome.log_lines("Guest Log: ")) if m]


class FloppyAndProgress(RealGuestCase):
    def test_name_value_init_data_and_progress(self):
        s = self.real_scenario(["corvane.steps=4", "corvane.step=1.5", "corvane.poweroff=1", "corvane.linger=2"])
        s.set_job("enable_vorn_dataformat")
        s.set_job("fraction_done_filename", "shared/fraction_done")
        s.init_data += [("userid", "4242"), ("hostid", "77")]
        o = s.run(timeout=180)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "Guest Log: guest: init data as name=value, user id 4242\n", 1)
        # The guest's fraction-done file reaches the client as it grows.
        seen = fractions(o)
        self.assertEqual(seen, sorted(seen), o.describe())
        self.assertTrue(set(seen) <= {0.25, 0.5, 0.75, 1.0}, seen)
        self.assertGreaterEqual(len(set(seen)), 3, o.describe())
        self.assertEqual(seen[-1], 1.0, o.describe())


class Triggers(RealGuestCase):
    def setUp(self):
        super().setUp()
        if not faketime_library():
            self.skipTest("libfaketime is not installed: trigger files are looked at every tenth pass")

    def test_trickle_trigger_reaches_the_client(self):
        # The guest lives on a while after the trigger: the program looks
        # for trigger files every tenth pass.
        s = self.real_scenario(["corvane.steps=6", "corvane.step=1.5", "corvane.trickle=guest_trickle",
                                "corvane.trickle_at=1", "corvane.poweroff=1"])
        s.add_job("trickle_trigger_file", "guest_trickle")
        # Trickle-ups are on (the period itself never comes round here).
        s.args = ["--trickle", "100000"]
        # Ten passes a real second: the trigger is looked at every second.
        s.faketime = "+0 x10"
        s.watch = ["trickle_up.xml"]
        o = s.run(timeout=180)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "Guest Log: guest: trickle guest_trickle sent\n", 1)
        self.assertEqual(o.watched["trickle_up.xml"], ["<variety>guest_trickle</variety>\n<step>1</step>"],
                         o.describe())
        self.assertIn("<have_new_trickle_up/>\n", o.received("trickle_up_out"))
        self.assertFalse(os.path.exists(os.path.join(s.slot, "shared", "guest_trickle")))

    def test_completion_trigger_ends_with_success(self):
        s = self.real_scenario(["corvane.steps=1", "corvane.step=0.5", "corvane.complete=job_done"])
        s.set_job("completion_trigger_file", "job_done")
        # The task ends a minute after the trigger: six real seconds here.
        s.faketime = "+0 x10"
        o = s.run(timeout=180)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "Guest Log: guest: completion trigger job_done dropped\n")
        # The guest did not end it: it idles until the program powers it off.
        self.assertLogLacks(o, "Virtual machine exited.")
        self.assertEqual(len(o.commands_named("controlvm", s.vm_name(), "poweroff")), 1, o.describe())


class GuestPowerOff(RealGuestCase):
    def test_guest_power_off_ends_the_job(self):
        s = self.real_scenario(["corvane.steps=1", "corvane.step=0.2", "corvane.poweroff=1"])
        # The same boot shows the other form of the init data: the client's
        # whole init_data.xml.
        s.init_data.append(("user_name", "guest_reader"))
        seen = {}

        def look_at_vm_process(scenario):
            # The process the program reports as its VM's is QEMU itself.
            def pid_reported():
                for st in Outcome_statuses(scenario):
                    if "other_pid" in st:
                        seen["pid"] = int(st["other_pid"])
                        return True
                return False
            if wait_for(pid_reported, timeout=120, step=0.05):
                try:
                    seen["exe"] = os.readlink("/proc/%d/exe" % seen["pid"])
                except OSError:
                    pass

        o = s.run(timeout=180, during=look_at_vm_process)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "Guest Log: guest: init data as XML, user name guest_reader\n", 1)
        self.assertLogHas(o, "Guest Log: guest: powering off\n", 1)
        self.assertLogHas(o, "Virtual machine exited.\n", 1)
        self.assertEqual(o.commands_named("controlvm", s.vm_name(), "poweroff"), [], o.describe())
        self.assertIn("qemu-system", seen.get("exe", ""), seen)
        self.assertFalse(os.path.exists("/proc/%d" % seen["pid"]), "the VM process outlived its guest")


def Outcome_statuses(scenario):
    """status_out messages the client has received so far in a running scenario."""
    from harness import parse_report, unescape
    out = []
    for l in parse_report(scenario.report_so_far()):
        if l.kind != "recv status_out":
            continue
        values = {}
        for m in re.finditer(r"<([a-z_]+)>([^<]*)</\1>", unescape(l.text)):
            values[m.group(1)] = m.group(2)
        out.append(values)
    return out


class CheckpointRestart(RealGuestCase):
    def setUp(self):
        super().setUp()
        if not faketime_library():
            self.skipTest("libfaketime is not installed: the checkpoint is minutes away in real time")

    def test_restart_resumes_the_guest_from_the_snapshot(self):
        s = self.real_scenario(["corvane.steps=40", "corvane.step=1", "corvane.poweroff=1", "corvane.linger=2"])
        s.set_job("fraction_done_filename", "shared/fraction_done")
        # The first checkpoint comes 2000 to 2600 program seconds into the
        # run, 20 to 26 real seconds at this speed: the guest counts by then.
        s.set_job("minimum_checkpoint_interval", "2000")
        s.init_data.append(("checkpoint_period", "20"))
        s.faketime = "+0 x100"
        s.event(32, "quit")
        s.watch = [self.vm_log_path(s)]
        first = s.run(timeout=180)
        self.assertEqual(first.status, 0, first.describe())
        self.assertFalse(first.slot_exists("tarvo_finish_called"))
        if first.slot_exists("tarvo_temporary_exit"):
            os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
        self.assertGreater(len(first.commands_named("snapshot", s.vm_name(), "take")), 0, first.describe())
        before = [n for _, n in self.last_vm_log(first, s).steps()]
        self.assertTrue(before, first.describe())

        s.events = []
        second = s.run(timeout=180)
        self.assertFinished(second, 0)
        self.assertLogHas(second, " Restore from previously saved snapshot.\n", 1)
        log = self.last_vm_log(second, s)
        self.assertIn("VBoxSim: real guest: resumes from the saved machine's memory",
                      [b for _, b in log.lines], log.text)
        after = [n for _, n in log.steps()]
        self.assertTrue(after, log.text)
        # The guest goes on counting from where the snapshot stood: no new
        # boot, and the first step after the restart follows one it had
        # reached before the quit.
        self.assertEqual(log.guest(r"^guest: up after"), [], log.text)
        self.assertGreater(after[0], 1, log.text)
        self.assertLessEqual(after[0], before[-1] + 1, (before, after))
        self.assertEqual(after, list(range(after[0], 41)), log.text)
        self.assertEqual(fractions(second)[-1], 1.0, second.describe())


class SuspendResume(RealGuestCase):
    def test_suspend_freezes_the_guest_and_resume_continues_it(self):
        s = self.real_scenario(["corvane.steps=40", "corvane.step=0.5", "corvane.poweroff=1"])
        s.event(14, "suspend")
        s.event(20, "resume")
        s.watch = [self.vm_log_path(s)]
        o = s.run(timeout=180)
        self.assertFinished(o, 0)
        pause = o.command_times("controlvm", s.vm_name(), "pause")
        resume = o.command_times("controlvm", s.vm_name(), "resume")
        self.assertEqual((len(pause), len(resume)), (1, 1), o.describe())
        log = self.last_vm_log(o, s)
        steps = [(t - o.epoch_start, n) for t, n in log.steps()]
        # Nothing counts while paused (the pause command takes effect
        # within its own run time).
        frozen = [(t, n) for t, n in steps if pause[0] + 0.5 < t < resume[0]]
        self.assertEqual(frozen, [], (pause, resume, steps))
        before = [n for t, n in steps if t <= pause[0] + 0.5]
        after = [n for t, n in steps if t >= resume[0]]
        self.assertTrue(before and after, (pause, resume, steps))
        # ... and the count goes on, not over.
        self.assertEqual([n for _, n in steps], list(range(1, 41)), steps)


class Ports(RealGuestCase):
    def test_forwarded_port_and_loopback_remote_display(self):
        s = self.real_scenario(["corvane.steps=50", "corvane.step=0.5", "corvane.http=80", "corvane.poweroff=1"])
        s.set_job("enable_network")
        s.set_job("pf_guest_port", "80")
        s.set_job("enable_remotedesktop")
        # The client suspends the network for a while: the program pulls
        # the guest's cable, and the forwarded port stops answering.
        s.event(14, "suspend_network")
        s.event(20, "resume_network")
        got = {}

        def probe(scenario):
            def published():
                return (os.path.exists(os.path.join(scenario.slot, "vbox_port_forward.xml")) and
                        os.path.exists(os.path.join(scenario.slot, "vbox_remote_desktop.xml")))
            if not wait_for(published, timeout=120, step=0.05):
                return
            pf = re.search(r"<host_port>(\d+)</host_port>", scenario.read_slot("vbox_port_forward.xml") or "")
            rd = re.search(r"<host_port>(\d+)</host_port>", scenario.read_slot("vbox_remote_desktop.xml") or "")
            got["pf"], got["rd"] = int(pf.group(1)), int(rd.group(1))

            def page():
                try:
                    with urllib.request.urlopen("http://127.0.0.1:%d/" % got["pf"], timeout=2) as r:
                        got["page"] = r.read().decode()
                        return True
                except OSError:
                    return False
            wait_for(page, timeout=60, step=0.2)
            got["listeners"] = listeners(got["rd"])
            try:
                with socket.create_connection(("127.0.0.1", got["rd"]), timeout=5) as c:
                    got["banner"] = c.recv(12).decode("latin-1")
            except OSError as e:
                got["banner"] = str(e)

            def link_command(state):
                return any(c[:4] == ["controlvm", scenario.vm_name(), "setlinkstate1", state]
                           for c in journal_commands(scenario))
            if wait_for(lambda: link_command("off"), timeout=60, step=0.05):
                got["while_off"] = page()
                if wait_for(lambda: link_command("on"), timeout=60, step=0.05):
                    got["after_on"] = wait_for(page, timeout=20, step=0.2)

        o = s.run(timeout=180, during=probe)
        self.assertFinished(o, 0)
        self.assertEqual(got.get("page"), "corvane test guest\n", (got, o.describe()))
        # The remote display is a VNC server bound to the loopback address only.
        self.assertEqual(got.get("listeners"), ["127.0.0.1"], got)
        self.assertTrue(got.get("banner", "").startswith("RFB "), got)
        # The link state reaches the guest's adapter.
        self.assertEqual((got.get("while_off"), got.get("after_on")), (False, True), got)


def journal_commands(scenario):
    """VBoxManage argument lists of the stand-in's journal so far."""
    out = []
    try:
        with open(os.path.join(scenario.home, "journal.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    argv = json.loads(line).get("argv", [])[1:]
                except ValueError:
                    continue
                while argv and argv[0] in ("-q", "--nologo"):
                    argv = argv[1:]
                out.append(argv)
    except OSError:
        pass
    return out


def listeners(port):
    """Local addresses listening on a TCP port (IPv4 and IPv6)."""
    found = []
    for path, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            with open(path) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            local, state = fields[1], fields[3]
            addr, p = local.split(":")
            if state != "0A" or int(p, 16) != port:
                continue
            if width == 8:
                raw = bytes.fromhex(addr)[::-1]
                found.append(socket.inet_ntop(socket.AF_INET, raw))
            else:
                raw = b"".join(bytes.fromhex(addr[i:i + 8])[::-1] for i in range(0, 32, 8))
                found.append(socket.inet_ntop(socket.AF_INET6, raw))
    return sorted(found)
