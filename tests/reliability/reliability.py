# Shared pieces of the reliability scenarios: the reference job every fault
# is injected into, and the checks that hold after any ending (a defined
# exit, no VM left behind, a checkpoint file that is whole and never ahead
# of the newest snapshot). Builds on the scenario harness beside it.
import ctypes
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scenarios"))

from harness import (Scenario, ScenarioCase, faketime_library, faketime_speed,  # noqa: E402,F401
                     journal_records, wait_for)

# The program's clock runs this much faster than the stand-in's. Every
# VBoxManage command now has a time limit on the program's clock, and the
# way out after a request has a budget of 60 s on it: at x100 that budget is
# 0.6 s of real time, which a loaded machine spends on a few ordinary calls
# of the stand-in, so runs ended with commands cut that a real host would
# have finished. At x20 the shortest limit is 3 s of real time.
FAST = "+0 x20"

# Endings a run may have: the runtime's temporary exit (status 0 with its
# file), finish 0, abort 194, guest out of memory 205, job already done 197,
# or the low byte of a failing code. Never the crash status.
CRASH_STATUS = 193
# The program's own codes for a launch that failed: the VM would not
# power off (-148), no process id within the wait (-182), register-only.
LAUNCH_FAILURE_CODES = (-148, -182, -108)
FAILED_WITHOUT_CODE = -2147467259  # 0x80004005

CHECKPOINT_LINE = re.compile(r"^(\d+\.\d{6}) (\d+\.\d{6}) (-?\d+) (-?\d+)\n$")


def seed_image_at_epoch(scenario):
    """Gives the disk image the modification time 0 when the slot is
    prepared, so the seed of the checkpoint offset (mtime times the clock)
    is 0 whatever the clock says: the offset is then the same in every run."""
    scenario.image_at_epoch = True


def reference_job(scenario):
    """Floppy, network with a port rule, a shared directory with a trickle
    trigger the guest fires, and a duration that holds three checkpoints
    (the offset is fixed by seed_image_at_epoch)."""
    s = scenario
    s.set_job("job_duration", "125")
    s.set_job("minimum_checkpoint_interval", "20")
    s.set_job("enable_floppyio")
    s.set_job("enable_network")
    s.set_job("pf_guest_port", "80")
    s.set_job("enable_shared_directory")
    s.add_job("trickle_trigger_file", "trickle_a")
    s.init_data.append(("checkpoint_period", "20"))
    # Trickle-ups are on only with a period; this one never comes due.
    s.args = ["--trickle", "100000"]
    # Enough CPU for the restart to see CPU time in the checkpoint file,
    # which is what makes it restore the snapshot.
    s.guest = ["cpu 40", "0.2 file trickle_a \"<progress>half</progress>\""]
    s.faketime = FAST
    seed_image_at_epoch(s)


def snapshot_times(outcome, vm):
    """Elapsed seconds in the names of the snapshots the program took."""
    return [int(c[3][len("tarvo_"):]) for c in outcome.commands_named("snapshot", vm, "take")
            if len(c) > 3 and c[3].startswith("tarvo_")]


class ReliabilityScenario(Scenario):
    image_at_epoch = False
    # Faults may keep the VM from ever running; their schedules count from
    # the program's start.
    events_from = "start"

    def _prepare(self):
        first = not self.prepared
        super()._prepare()
        if first and self.image_at_epoch:
            for name in self.image_names:
                os.utime(os.path.join(self.slot, name), (0, 0))

    def _write_faults(self):
        """Rewrites the fault rules between two runs of one scenario, or
        while one runs: whole, so that a VBoxManage call reading them meanwhile
        sees the old rules or the new, never an empty or half-written file."""
        path = os.path.join(self.home, "faults.txt")
        with open(path + ".new", "w") as f:
            f.write("\n".join(self.faults) + ("\n" if self.faults else ""))
        os.replace(path + ".new", path)

    def environment(self):
        env = super().environment()
        # The accelerated clock must not move file times: the checkpoint
        # offset's seed is read from one.
        env["NO_FAKE_STAT"] = "1"
        # A sanitizer build runs with the clock preload loaded first.
        options = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (options + ":" if options else "") + "verify_asan_link_order=0"
        return env


class ReliabilityCase(ScenarioCase):
    def scenario(self, name=None):
        return ReliabilityScenario(self, name)

    def setUp(self):
        super().setUp()
        if not faketime_library():
            self.skipTest("libfaketime is not installed (Debian package libfaketime)")

    def printed_codes(self, outcome):
        """Result codes VirtualBox gave the program in this run, as signed
        ints: a task may end with any of them."""
        codes = set()
        for r in outcome.journal():
            # A VBoxManage that exited non-zero without printing a code
            # gives the task the program's code for that, E_FAIL.
            if r.get("exit", 0) != 0:
                codes.add(FAILED_WITHOUT_CODE)
            for text in (r.get("stdout", ""), r.get("stderr", "")):
                for m in re.finditer(r"\(0x([0-9a-fA-F]{8})\)", text or ""):
                    v = int(m.group(1), 16)
                    codes.add(v - (1 << 32) if v & 0x80000000 else v)
        return codes

    def assertDefinedEnding(self, outcome, allowed_codes=()):
        """A temporary exit, 0, 194, 197, 205, a code VirtualBox printed, or
        one of the program's own launch-failure codes. Returns "temporary",
        "finish" or "exit"."""
        d = outcome.describe()
        self.assertFalse(outcome.timed_out(), "the run did not end\n" + d)
        self.assertNotEqual(outcome.status, CRASH_STATUS, d)
        self.assertNotIn(" exit signal=", outcome.report_text, "killed by a signal\n" + d)
        for marker in ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                       "SIGSEGV", "Stack trace", "called tarvo_finish(193)"):
            self.assertNotIn(marker, outcome.log, d)
            self.assertNotIn(marker, outcome.sim_output, d)
        temporary = outcome.temporary_exit()
        if temporary is not None:
            self.assertEqual(outcome.status, 0, d)
            self.assertEqual(temporary[0], 86400, d)
            return "temporary"
        finished = re.findall(r"called tarvo_finish\((-?\d+)\)", outcome.log)
        allowed = set(allowed_codes) | self.printed_codes(outcome) | set(LAUNCH_FAILURE_CODES)
        if finished:
            code = int(finished[-1])
            self.assertEqual(outcome.status, code & 0xff, d)
            self.assertTrue(code in (0, 194, 205) or code in allowed,
                            "finished with %d\n%s" % (code, d))
            return "finish"
        # The runtime's own exits: a quit (0) or an abort (194) that arrived
        # while a checkpoint was under way, or a job already complete (197).
        self.assertIn(outcome.status, {0, 194, 197}, d)
        return "exit"

    def assertNoShellAndOnlyStandardDescriptors(self, outcome):
        """Every VBoxManage the run started is the program's own child (no
        shell between them) and had only descriptors 0, 1 and 2 open."""
        d = outcome.describe()
        for record in outcome.journal():
            self.assertIn(record.get("parent", ""), ("corvane",), "parent %r\n%s" % (record.get("parent"), d))
            fds = sorted(f["fd"] for f in record.get("fds", []))
            self.assertEqual([f for f in fds if f > 2], [],
                             "inherited descriptors %r in %r\n%s" % (record.get("fds"), record.get("argv"), d))

    def assertNoVmRunning(self, outcome):
        """No VM process of this home is alive."""
        alive = []
        for pid in outcome.scenario._vm_processes():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"VBoxHeadless" in f.read():
                        alive.append(pid)
            except OSError:
                pass
        self.assertEqual(alive, [], "VM processes still running\n" + outcome.describe())

    def assertCheckpointSound(self, outcome, vm):
        """vbox_checkpoint.txt is absent or one whole line, and its elapsed
        time is no later than the newest snapshot taken (0 before any)."""
        text = outcome.slot_file("vbox_checkpoint.txt")
        if text is None:
            return None
        m = CHECKPOINT_LINE.match(text)
        self.assertIsNotNone(m, "checkpoint file %r\n%s" % (text, outcome.describe()))
        elapsed = float(m.group(1))
        takes = [t for o in outcome.scenario.outcomes for t in snapshot_times(o, vm)]
        newest = max(takes) if takes else 0
        self.assertLessEqual(int(elapsed), newest,
                             "checkpoint %r ahead of the snapshots %r\n%s" % (text, takes, outcome.describe()))
        return elapsed


# --- acting on a running program from outside (the `during` helpers) ---

def program_pid(scenario, timeout=10.0):
    """The program's process id, from the client simulator's report."""
    found = []

    def look():
        m = re.search(r" start pid=(\d+)", scenario.report_so_far())
        if m:
            found.append(int(m.group(1)))
        return bool(m)

    return found[0] if wait_for(look, timeout) else None


def log_count(scenario, text):
    """How often text appears in the slot log so far (this run and earlier)."""
    return (scenario.read_slot("stderr.txt") or "")[scenario.log_offset:].count(text)


def journal_has(scenario, *words):
    """The stand-in's journal records a finished call with these leading
    arguments (after the global options)."""
    try:
        with open(os.path.join(scenario.home, "journal.txt"), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
    except OSError:
        return False
    n = len(words)
    for line in lines:
        try:
            argv = json.loads(line).get("argv", [])[1:]
        except ValueError:
            continue
        while argv and argv[0] in ("-q", "--nologo"):
            argv = argv[1:]
        if tuple(argv[:n]) == tuple(words):
            return True
    return False


def vboxmanage_running(scenario):
    """A stand-in VBoxManage of this home is still running."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if b"VBoxManage" in cmd.split(b"\0")[0] and ("VBOX_USER_HOME=" + scenario.home).encode() in env:
            return True
    return False


# --- writing the client's control slot directly, at a moment of our choosing ---

CONTROL_IN_OFFSET = 0
SLOT_TEXT_SIZE = 1023


def send_control(scenario, text, timeout=5.0):
    """Puts text into control_in of the run's System V block as the client
    would (text first, then the full flag), once the slot is empty. True
    when it was written. The client simulator writes the slot only when it
    has something queued, so the two never compete here."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmat.restype = ctypes.c_void_p
    libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    libc.shmdt.argtypes = [ctypes.c_void_p]
    m = re.search(r"<shm_key>(-?\d+)</shm_key>", scenario.read_slot("init_data.xml") or "")
    if not m:
        return False
    shmid = libc.shmget(int(m.group(1)), 0, 0)
    if shmid < 0:
        return False
    base = libc.shmat(shmid, None, 0)
    if base in (None, ctypes.c_void_p(-1).value):
        return False
    try:
        flag = ctypes.c_ubyte.from_address(base + CONTROL_IN_OFFSET)
        if not wait_for(lambda: flag.value == 0, timeout, 0.001):
            return False
        data = text.encode()[:SLOT_TEXT_SIZE - 1] + b"\0"
        ctypes.memmove(base + CONTROL_IN_OFFSET + 1, data, len(data))
        flag.value = 1
        return True
    finally:
        libc.shmdt(ctypes.c_void_p(base))
