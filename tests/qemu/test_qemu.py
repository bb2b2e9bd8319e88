# Whole jobs on the QEMU backend: the init data in both forms, progress and
# the guest's own power-off, trickle-ups and completion, a checkpoint
# resumed after a restart, suspend and resume, the forwarded port and VNC
# on loopback only, every way out leaving no QEMU, and a QMP that stops
# answering.
import os
import re
import signal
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
        o = s.run(timeout=180)
        self.assertFinished(o, 0)
        self.assertLogHas(o, "Hypervisor: QEMU: asked for on the command line")
        self.assertLogHas(o, "Guest Log: guest: init data as XML, user name guest_reader\n", 1)
        self.assertLogHas(o, "Guest Log: guest: powering off\n", 1)
        self.assertLogHas(o, "Virtual machine exited.\n", 1)
        seen = fractions(o)
        self.assertEqual(seen, sorted(seen), o.describe())
        self.assertEqual(seen[-1], 1.0, o.describe())
        self.assertNoQemuLeft(s)
