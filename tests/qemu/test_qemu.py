# Whole jobs on the QEMU backend: the init data in both forms, progress and
# the guest's own power-off, trickle-ups and completion, a checkpoint
# resumed after a restart, suspend and resume, the forwarded port and VNC
# on loopback only, every way out leaving no QEMU, and a QMP that stops
# answering.
import hashlib
import os
import re
import shutil
import signal
import subprocess
import socket
import time
import urllib.request

from harness import faketime_library, wait_for
from qemuguest import QemuCase, qemu_pids_of


def fractions(outcome):
    return [st["fraction_done"] for st in outcome.statuses() if st.get("fraction_done", 0) > 0]


class GuestRuns(QemuCase):
    def test_init_data_progress_and_guest_power_off(self):
        s = self.qemu_scenario(["corvane.steps=4", "corvane.step=1", "corvane.poweroff=1", "corvane.linger=2"])
        s.set_job("fraction_done_filename", "shared/fraction_done")
        s.init_data.append(("user_name", "guest_reader"))
        # The CPU cap: cgroup cpu.max where the program's cgroup allows,
        # otherwise QEMU stopped and continued; the guest still finishes.
        s.prefs.append(("cpu_usage_limit", "60"))
        o = s.run(timeout=180)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "Setting CPU throttle for VM. (60%)\n")
        self.assertEqual(len(o.log_lines("CPU throttle through cgroup cpu.max")) +
                         len(o.log_lines("CPU throttle by stopping and continuing QEMU")), 1, o.describe())
        self.assertLogHas(o, "Hypervisor: QEMU: asked for on the command line")
        self.assertLogHas(o, "Guest Log: guest: init data as XML, user name guest_reader\n", 1)
        self.assertLogHas(o, "Guest Log: guest: powering off\n", 1)
        self.assertLogHas(o, "Virtual machine exited.\n", 1)
        seen = fractions(o)
        self.assertEqual(seen, sorted(seen), o.describe())
        self.assertEqual(seen[-1], 1.0, o.describe())
        self.assertNoQemuLeft(s)


class InitDataAndTriggers(QemuCase):
    def setUp(self):
        super().setUp()
        if not faketime_library():
            self.skipTest("libfaketime is not installed: trigger files are looked at every tenth pass")

    def test_name_value_init_data_trickle_and_completion(self):
        s = self.qemu_scenario(["corvane.steps=4", "corvane.step=1", "corvane.trickle=guest_trickle",
                                "corvane.trickle_at=1", "corvane.complete=job_done"])
        s.add_job("trickle_trigger_file", "guest_trickle")
        s.set_job("completion_trigger_file", "job_done")
        s.set_job("enable_vorn_dataformat")
        s.init_data += [("userid", "4242"), ("hostid", "77")]
        s.args += ["--trickle", "100000"]
        s.faketime = "+0 x10"
        s.watch = ["trickle_up.xml"]
        o = s.run(timeout=180)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "Guest Log: guest: init data as name=value, user id 4242\n")
        self.assertEqual(o.watched["trickle_up.xml"], ["<variety>guest_trickle</variety>\n<step>1</step>"],
                         o.describe())
        self.assertLogHas(o, "Guest Log: guest: completion trigger job_done dropped\n")
        # The guest idles after its trigger: the program ended it.
        self.assertLogLacks(o, "Virtual machine exited.")
        self.assertNoQemuLeft(s)


class CheckpointRestart(QemuCase):
    def setUp(self):
        super().setUp()
        if not faketime_library():
            self.skipTest("libfaketime is not installed: the checkpoint is minutes away in real time")

    def test_restart_resumes_the_guest_where_it_stood(self):
        s = self.qemu_scenario(["corvane.steps=40", "corvane.step=1", "corvane.poweroff=1", "corvane.linger=2"])
        s.set_job("fraction_done_filename", "shared/fraction_done")
        s.set_job("minimum_checkpoint_interval", "2000")
        s.init_data.append(("checkpoint_period", "20"))
        s.faketime = "+0 x100"
        s.event(32, "quit")
        first = s.run(timeout=180)
        self.assertEqual(first.status, 0, first.describe())
        self.assertIsNotNone(first.temporary_exit(), first.describe())
        self.assertLogHas(first, "Checkpoint completed.\n")
        self.assertNoQemuLeft(s)
        os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
        checkpoint = s.read_slot("vbox_checkpoint.txt").split()
        before = s.steps()
        self.assertTrue(before, s.vm_log())

        s.events = []
        second = s.run(timeout=180)
        self.assertFinished(second, 0)
        self.assertLogHas(second, " Restore from previously saved snapshot.\n", 1)
        log = s.vm_log()
        resumed = log.rfind("QEMU: resumed from the saved machine's memory")
        self.assertGreater(resumed, 0, log)
        after = [int(n) for n in re.findall(r"Guest Log: guest: step (\d+) of", log[resumed:])]
        # No new boot: the guest goes on counting from a step it had
        # reached before the quit, and the reported times start from the
        # checkpoint's.
        self.assertNotIn("guest: up after", log[resumed:])
        self.assertGreater(after[0], 1, log)
        self.assertLessEqual(after[0], before[-1] + 1, (before, after))
        self.assertEqual(after, list(range(after[0], 41)), log)
        # The restart reports the checkpoint's time, as under VirtualBox.
        cpu = [st["checkpoint_cpu_time"] for st in second.statuses() if "checkpoint_cpu_time" in st]
        self.assertEqual(cpu[0], float(checkpoint[0]), second.describe())
        self.assertEqual(fractions(second)[-1], 1.0, second.describe())
        self.assertNoQemuLeft(s)


class DiskOnlyCheckpoint(QemuCase):
    def setUp(self):
        super().setUp()
        if not faketime_library():
            self.skipTest("libfaketime is not installed: the checkpoint is minutes away in real time")

    def test_guest_holding_the_folder_mounted_gets_a_disk_only_checkpoint(self):
        s = self.qemu_scenario(["corvane.keepmount=1", "corvane.steps=40", "corvane.step=1", "corvane.poweroff=1"])
        s.set_job("minimum_checkpoint_interval", "2000")
        s.init_data.append(("checkpoint_period", "20"))
        s.faketime = "+0 x100"
        s.event(32, "quit")
        first = s.run(timeout=180)
        self.assertIsNotNone(first.temporary_exit(), first.describe())
        self.assertLogHas(first, "Guest Log: guest: shared folder kept mounted\n")
        self.assertLogHas(first, "NOTE: Only the VM's disk was saved (")
        self.assertLogHas(first, "Checkpoint completed.\n")
        os.unlink(os.path.join(s.slot, "tarvo_temporary_exit"))
        s.events = []
        s.guest_args = ["corvane.steps=1", "corvane.step=0.2", "corvane.poweroff=1"]
        second = s.run(timeout=180)
        self.assertFinished(second, 0)
        self.assertLogHas(second, "NOTE: The saved machine holds its disk only; the guest boots afresh from it.\n", 1)
        # A fresh boot from the saved disk, not a resumed guest.
        log = s.vm_log()
        last_start = log.rfind("QEMU: starting ")
        self.assertIn("guest: up after", log[last_start:])
        self.assertNotIn("resumed from the saved machine's memory", log[last_start:])
        self.assertNoQemuLeft(s)


class SuspendResume(QemuCase):
    def test_suspend_freezes_the_guest_and_resume_continues_it(self):
        s = self.qemu_scenario(["corvane.steps=30", "corvane.step=0.5", "corvane.poweroff=1"])
        s.event(12, "suspend")
        s.event(20, "resume")
        o = s.run(timeout=180)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "VM state change detected. (old = 'running', new = 'paused')\n", 1)
        log = s.vm_log()
        stop, cont = log.find("QEMU event: STOP"), log.find("QEMU event: RESUME")
        self.assertTrue(0 < stop < cont, log)
        frozen = re.findall(r"Guest Log: guest: step (\d+) of", log[stop:cont])
        # The console is read once a pass: a step written just before the
        # stop may be read after it; eight seconds of steps are not.
        self.assertLessEqual(len(frozen), 1, log)
        self.assertEqual(s.steps(), list(range(1, 31)), log)


def listeners(port):
    """Local IPv4 and IPv6 addresses listening on a TCP port."""
    found = []
    for path, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            with open(path) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            addr, p = fields[1].split(":")
            if fields[3] != "0A" or int(p, 16) != port:
                continue
            if width == 8:
                found.append(socket.inet_ntop(socket.AF_INET, bytes.fromhex(addr)[::-1]))
            else:
                raw = b"".join(bytes.fromhex(addr[i:i + 8])[::-1] for i in range(0, 32, 8))
                found.append(socket.inet_ntop(socket.AF_INET6, raw))
    return sorted(found)


class Ports(QemuCase):
    def test_forwarded_port_link_state_and_loopback_vnc(self):
        s = self.qemu_scenario(["corvane.steps=60", "corvane.step=0.5", "corvane.http=80", "corvane.poweroff=1"])
        s.set_job("enable_network")
        s.set_job("pf_guest_port", "80")
        s.set_job("enable_remotedesktop")
        s.event(16, "suspend_network")
        s.event(22, "resume_network")
        # User networking has no bandwidth limit: said once.
        s.prefs.append(("max_bytes_sec_down", "100000"))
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
            got["pf_listeners"] = listeners(got["pf"])
            try:
                with socket.create_connection(("127.0.0.1", got["rd"]), timeout=5) as c:
                    got["banner"] = c.recv(12).decode("latin-1")
            except OSError as e:
                got["banner"] = str(e)

            def log():
                return scenario.read_slot("stderr.txt") or ""
            if wait_for(lambda: "Suspending network access for VM." in log(), timeout=60, step=0.05):
                got["while_off"] = page()
                if wait_for(lambda: log().rfind("Enabling network access") > log().rfind("Suspending network access"),
                            timeout=60, step=0.05):
                    got["after_on"] = wait_for(page, timeout=20, step=0.2)

        o = s.run(timeout=180, during=probe)
        self.assertFinished(o, 0)
        self.assertEqual(got.get("page"), "corvane test guest\n", (got, o.describe()))
        self.assertEqual(got.get("pf_listeners"), ["127.0.0.1"], got)
        # The remote display is a VNC server bound to the loopback address only.
        self.assertEqual(got.get("listeners"), ["127.0.0.1"], got)
        self.assertTrue(got.get("banner", "").startswith("RFB "), got)
        self.assertIn("<remote_desktop_addr>localhost:%d</remote_desktop_addr>" % got["rd"],
                      o.received("graphics_out"), o.describe())
        # The cable: the guest is cut off while the network is suspended.
        self.assertEqual((got.get("while_off"), got.get("after_on")), (False, True), got)
        self.assertLogHas(o, "the network throttle is not applied.\n", 1)
        self.assertNoQemuLeft(s)


class WaysOut(QemuCase):
    """Every way out of a running task ends its QEMU."""

    def leave(self, name, event, action=None, ending="temporary", logged=None):
        """Runs a long job; event (the client's, 14 s after the VM was
        reported) ends it, after action(scenario, qemu pid) once the guest
        counts. No QEMU may be left, whatever the way."""
        s = self.qemu_scenario(["corvane.steps=400", "corvane.step=0.5"], name=name)
        s.event(14, event)
        seen = {}

        def during(scenario):
            def counting():
                return "Guest Log: guest: step 1 of" in (scenario.read_slot("qemu_vm.log") or "")
            if not wait_for(counting, timeout=120, step=0.1):
                return
            seen["qemu"] = qemu_pids_of(scenario.slot)
            if action and seen["qemu"]:
                action(scenario, seen["qemu"][0])
        o = s.run(timeout=120, during=during)
        self.assertTrue(seen.get("qemu"), o.describe())
        # PID 1 here reaps no orphans: a zombie counts as gone.
        self.assertTrue(wait_for(lambda: not qemu_pids_of(s.slot), timeout=20), "QEMU outlived the task")
        if ending == "temporary":
            self.assertIsNotNone(o.temporary_exit(), o.describe())
        elif ending is not None:
            self.assertFinished(o, ending)
        if logged:
            self.assertLogHas(o, logged)
        return o

    def test_quit(self):
        self.leave("quit", "quit")

    def test_abort_removes_the_vm_files(self):
        o = self.leave("abort", "abort", ending=194)
        for name in ("qemu_disk.qcow2", "qemu_base.qcow2", "qemu_pid.txt"):
            self.assertFalse(o.slot_exists(name), name)

    def test_client_lost(self):
        self.leave("client_lost", "vanish")

    def test_stop_signal(self):
        self.leave("sigterm", "signal %d" % signal.SIGTERM, logged="SIGTERM received")

    def test_program_killed(self):
        # Nothing of the program runs on: the kernel ends QEMU with it.
        self.leave("sigkill", "signal %d" % signal.SIGKILL, ending=None)

    def test_hung_qmp(self):
        def freeze_qemu(scenario, qemu):
            # A QEMU that answers nothing, its monitor included: the quit
            # that follows finds it hung.
            os.kill(qemu, signal.SIGSTOP)
        self.leave("hung_qmp", "quit", freeze_qemu, logged="QEMU's monitor did not answer 'quit'")

    def test_a_qemu_left_by_an_earlier_run_is_ended(self):
        s = self.qemu_scenario(["corvane.steps=1", "corvane.step=0.2", "corvane.poweroff=1"])
        s._prepare()
        name = "corvane-qmp-" + hashlib.md5(os.path.realpath(s.slot).encode()).hexdigest()[:16]
        stale = subprocess.Popen(
            [shutil.which("qemu-system-x86_64"), "-accel", "tcg", "-nodefaults", "-display", "none", "-m", "16",
             "-chardev", "socket,id=m,path=%s,abstract=on,server=on,wait=off" % name, "-mon", "chardev=m,mode=control"],
            cwd=s.slot, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: stale.poll() is None and stale.kill())
        # Another process carries a pid file's id too: only ours is ended.
        s.write_slot("qemu_pid.txt", "%d\n" % stale.pid)
        o = s.run(timeout=120)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "Ending a QEMU left by an earlier run (PID = '%d').\n" % stale.pid, 1)
        self.assertIsNotNone(stale.poll())

    def test_a_pid_file_naming_another_process_ends_nothing(self):
        s = self.qemu_scenario(["corvane.steps=1", "corvane.step=0.2", "corvane.poweroff=1"])
        other = subprocess.Popen(["sleep", "300"], start_new_session=True)
        self.addCleanup(lambda: other.poll() is None and other.kill())
        s.write_slot("qemu_pid.txt", "%d\n" % other.pid)
        o = s.run(timeout=120)
        self.assertFinished(o, 0)
        self.assertLogLacks(o, "Ending a QEMU left by an earlier run")
        self.assertIsNone(other.poll())



class NoUsableHypervisor(QemuCase):
    def test_kvm_that_does_not_run_the_guest_is_a_temporary_exit_with_advice(self):
        # auto without VirtualBox takes QEMU; without CORVANE_QEMU_ALLOW_TCG
        # there is no software emulation to fall back on.
        s = self.qemu_scenario(["corvane.steps=4", "corvane.step=1", "corvane.poweroff=1"])
        s.args = ["--hypervisor", "auto"]
        del s.extra_env["CORVANE_QEMU_ALLOW_TCG"]
        o = s.run(timeout=120)
        self.assertLogHas(o, "Hypervisor: QEMU: VirtualBox is not installed; ")
        if "KVM does not work on this host" not in o.log and "/dev/kvm cannot be opened" not in o.log:
            self.skipTest("KVM runs the guest on this host")
        self.assertIsNotNone(o.temporary_exit(), o.describe())
        self.assertFalse(o.slot_exists("tarvo_finish_called"), o.describe())
        self.assertLogHas(o, "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED")
        self.assertLogLacks(o, "Software emulation allowed")
        self.assertLogLacks(o, "-accel tcg")
        self.assertLogLacks(o, "Guest Log: guest: step")
        self.assertNoQemuLeft(s)
