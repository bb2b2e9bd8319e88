# Real-guest scenarios: the whole program under the client simulator, with
# the VirtualBox stand-in in real-VM mode, so that the VM is a Linux guest
# under QEMU (software emulation) built by scripts/build-test-guest. The
# guest's test job is chosen per scenario on the kernel command line (see
# tests/realguest/guest_init); the guest kit does its part of the work.
import os
import re
import subprocess
import time

from harness import Scenario, ScenarioCase

GUEST_DIR = os.environ.get("CORVANE_TEST_GUEST_DIR", "")


def guest_files():
    return os.path.join(GUEST_DIR, "vmlinuz"), os.path.join(GUEST_DIR, "initrd.gz")


def parse_stamp(stamp):
    h, m, s = stamp.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


class VmLog:
    """A VBox.log as the stand-in wrote it: lines with their wall-clock times."""

    def __init__(self, text):
        self.text = text or ""
        self.opened = None
        self.lines = []
        for raw in self.text.splitlines():
            m = re.match(r"(\d+:\d\d:\d\d\.\d+) (.*)$", raw)
            if not m:
                continue
            t, body = parse_stamp(m.group(1)), m.group(2)
            o = re.match(r"Log opened (\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d+)", body)
            if o and self.opened is None:
                y, mo, d, hh, mi, ss, frac = o.groups()
                base = time.mktime((int(y), int(mo), int(d), int(hh), int(mi), int(ss), 0, 0, 0)) - time.timezone
                self.opened = base + float("0." + frac) - t
            self.lines.append((t, body))

    def guest(self, pattern):
        """(wall time, match) of guest lines matching pattern."""
        out = []
        for t, body in self.lines:
            if not body.startswith("Guest Log: "):
                continue
            m = re.search(pattern, body[len("Guest Log: "):])
            if m:
                out.append(((self.opened or 0) + t, m))
        return out

    def steps(self):
        return [(t, int(m.group(1))) for t, m in self.guest(r"^guest: step (\d+) of \d+$")]


class RealGuestCase(ScenarioCase):
    # A software-emulated guest keeps a core busy: more side by side only
    # where the machine has the cores (the runner sets the number).
    parallel = 1

    def setUp(self):
        super().setUp()
        kernel, initrd = guest_files()
        if os.environ.get("CORVANE_REAL_GUEST", "1") == "0":
            self.skipTest("real-guest tests are switched off (CORVANE_REAL_GUEST=0)")
        # Missing pieces are a failure, not a skip: the label must not pass
        # on a machine that never booted a guest.
        self.assertTrue(os.path.exists(kernel) and os.path.exists(initrd),
                        "no test guest in %r: run scripts/build-test-guest" % GUEST_DIR)
        self.started = time.monotonic()

    def tearDown(self):
        sys_out = os.environ.get("CORVANE_REALGUEST_TIMES", "")
        if sys_out:
            with open(sys_out, "a") as f:
                f.write("%s %.1f\n" % (self.id(), time.monotonic() - self.started))

    def real_scenario(self, guest_args, name=None):
        """A scenario whose VM is the test guest, running its test job with
        the kernel arguments guest_args (corvane.* words)."""
        s = Scenario(self, name)
        kernel, initrd = guest_files()
        s.standin.update({
            "real_vm": "qemu",
            "real_vm_kernel": kernel,
            "real_vm_initrd": initrd,
            "real_vm_append": " ".join(guest_args),
            # A loaded machine emulates slowly; the guest's first answer may
            # take a while.
            "start_timeout": "120",
        })
        s.set_job("memory_size_mb", "128")
        s.set_job("enable_shared_directory")
        s.set_job("enable_floppyio")
        # A real disk image for QEMU to open (the guest boots from its kernel
        # and initramfs; the disk is attached as VirtualBox would attach it).
        s.image_names = []
        subprocess.run(["qemu-img", "create", "-q", "-f", "vdi", os.path.join(s.slot, "vm_image.vdi"), "16M"],
                       check=True)
        return s

    def vm_log_path(self, s):
        name = s.vm_name()
        return os.path.join(name, "Logs", "VBox.log")

    def last_vm_log(self, outcome, s):
        versions = outcome.watched.get(self.vm_log_path(s), [])
        return VmLog(versions[-1] if versions else "")
