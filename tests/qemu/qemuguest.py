# Whole jobs on the program's own QEMU backend ("--hypervisor qemu"), with
# no VirtualBox on PATH: the VM is the test guest built by
# scripts/build-test-guest, booted straight from its kernel (a project's
# image boots from its disk), under software emulation, which only
# CORVANE_QEMU_ALLOW_TCG=1 allows.
import os
import shutil
import re
import subprocess
import time

from harness import Scenario, ScenarioCase

GUEST_DIR = os.environ.get("CORVANE_TEST_GUEST_DIR", "")


def qemu_pids_of(slot):
    """QEMU processes whose working directory is the slot."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
            if not argv or b"qemu-system" not in argv[0]:
                continue
            with open("/proc/%s/stat" % entry) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            if os.path.realpath("/proc/%s/cwd" % entry) == os.path.realpath(slot):
                found.append(int(entry))
        except OSError:
            continue
    return found


class QemuScenario(Scenario):
    def __init__(self, test, name=None, guest_args=()):
        super().__init__(test, name)
        self.guest_args = list(guest_args)
        self.extra_env = {"CORVANE_QEMU_ALLOW_TCG": "1",
                          "CORVANE_QEMU_TEST_KERNEL": os.path.join(GUEST_DIR, "vmlinuz"),
                          "CORVANE_QEMU_TEST_INITRD": os.path.join(GUEST_DIR, "initrd.gz")}
        # No VirtualBox at all: the stand-in is not on PATH.
        self.path_has_standin = False
        self.args = ["--hypervisor", "qemu"]
        self.set_job("memory_size_mb", "128")
        self.set_job("enable_shared_directory")
        self.set_job("enable_floppyio")
        self.image_names = []

    def environment(self):
        env = super().environment()
        env.update(self.extra_env)
        env["CORVANE_QEMU_TEST_APPEND"] = " ".join(self.guest_args)
        return env

    def _prepare(self):
        first = not self.prepared
        super()._prepare()
        if first:
            subprocess.run(["qemu-img", "create", "-q", "-f", "vdi", os.path.join(self.slot, "vm_image.vdi"), "16M"],
                           check=True)

    def _program(self):
        program = super()._program()
        if self.faketime:
            # QEMU keeps real time, as the stand-in does: the guest counts
            # real seconds while the program's clock runs fast.
            wrap = os.path.join(self.root, "realtime")
            os.makedirs(wrap, exist_ok=True)
            for name in ("qemu-system-x86_64", "qemu-img"):
                real = shutil.which(name)
                script = os.path.join(wrap, name)
                with open(script, "w") as f:
                    f.write("#!/bin/sh\nunset LD_PRELOAD FAKETIME FAKETIME_NO_CACHE\nexec '%s' \"$@\"\n" % real)
                os.chmod(script, 0o755)
        return program

    def _cleanup(self):
        # A QEMU that a failed run left behind.
        for pid in qemu_pids_of(self.slot):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        super()._cleanup()

    def vm_log(self):
        return self.read_slot("qemu_vm.log") or ""

    def steps(self):
        return [int(m.group(1)) for m in re.finditer(r"Guest Log: guest: step (\d+) of \d+", self.vm_log())]


class QemuCase(ScenarioCase):
    parallel = 1

    def setUp(self):
        super().setUp()
        kernel = os.path.join(GUEST_DIR, "vmlinuz")
        self.assertTrue(os.path.exists(kernel), "no test guest in %r: run scripts/build-test-guest" % GUEST_DIR)

    def qemu_scenario(self, guest_args, name=None):
        return QemuScenario(self, name, guest_args)

    def assertNoQemuLeft(self, s):
        self.assertEqual(qemu_pids_of(s.slot), [], "a QEMU outlived its task")
