# Whole-process scenario harness: builds a fresh slot directory and a fresh
# VirtualBox user home, runs the program under the client simulator with the
# VirtualBox stand-in first on PATH, and collects what the run left behind
# (exit status, slot log, side files, client messages, stand-in journal and
# registry) for the scenarios to assert on.
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN_DIR = os.environ.get("CORVANE_BIN_DIR", "")
RUN_ROOT = os.environ.get("CORVANE_SCENARIO_DIR", "")
# A run's time-out is a safety net against a program that never ends, not a
# measure: a loaded machine or a sanitized build stretches every VBoxManage
# call, so each scenario's figure is multiplied by this.
TIMEOUT_SCALE = float(os.environ.get("CORVANE_SCENARIO_TIMEOUT_SCALE", "3"))

# Where Debian's time-accelerating preload lives when libfaketime is
# installed, for 64-bit and 32-bit programs (libfaketime:i386).
FAKETIME_CANDIDATES = {
    64: ["/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib64/faketime/libfaketime.so.1"],
    32: ["/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1", "/usr/lib32/faketime/libfaketime.so.1"],
}


def program_bits():
    """32 or 64: the ELF class of the built program (a preload must match it)."""
    try:
        with open(binary("corvane"), "rb") as f:
            header = f.read(5)
    except OSError:
        return 64
    return 32 if len(header) == 5 and header[4] == 1 else 64


def faketime_speed(faketime):
    """The program's seconds per real second for a FAKETIME value such as
    "+0 x100"."""
    return float(faketime.split("x")[-1]) if faketime and "x" in faketime else 1.0


def wait_for(predicate, timeout=30.0, step=0.01):
    """Polls predicate until it holds; False when the time ran out."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def faketime_library():
    for path in FAKETIME_CANDIDATES[program_bits()]:
        if os.path.exists(path):
            return path
    return ""


def binary(name):
    return os.path.join(BIN_DIR, name)


def standin_dir():
    return os.path.join(BIN_DIR, "standin")


def unescape(text):
    """Reverses the client simulator's one-line escaping."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 >= len(text):
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n == "n":
            out.append("\n")
        elif n == "r":
            out.append("\r")
        elif n == "t":
            out.append("\t")
        elif n == "x" and i + 3 < len(text):
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 2
        else:
            out.append(n)
        i += 2
    return "".join(out)



def journal_records(scenario, offset=0):
    """The stand-in's journal of the scenario's home, one record a call,
    from line offset on; a line cut short by a call still writing it is
    left out."""
    records = []
    try:
        with open(os.path.join(scenario.home, "journal.txt"), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()[offset:]
    except OSError:
        return records
    for line in lines:
        try:
            records.append(json.loads(line))
        except ValueError:
            pass
    return records

class ReportLine:
    def __init__(self, time_s, kind, text):
        self.time = time_s
        self.kind = kind
        self.text = text

    def __repr__(self):
        return "%.3f %s %s" % (self.time, self.kind, self.text)


# Report kinds made of two words: the verb and the slot or file name.
TWO_WORD_KINDS = ("recv", "sent", "wrote", "file")


def parse_report(text):
    lines = []
    for raw in text.splitlines():
        parts = raw.split(" ", 1)
        if len(parts) < 2:
            continue
        try:
            t = float(parts[0])
        except ValueError:
            continue
        rest = parts[1]
        words = rest.split(" ", 2 if rest.split(" ", 1)[0] in TWO_WORD_KINDS else 1)
        if words[0] in TWO_WORD_KINDS and len(words) >= 2:
            kind = words[0] + " " + words[1]
            body = words[2] if len(words) > 2 else ""
        else:
            kind = words[0]
            body = words[1] if len(words) > 1 else ""
        lines.append(ReportLine(t, kind, body))
    return lines


def read_kv(path):
    """Reads one of the stand-in's key/value files into a dict."""
    values = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.search(r'<S k="([^"]*)" v="([^"]*)"/>', line)
                if m:
                    values[m.group(1)] = (m.group(2).replace("&quot;", '"').replace("&lt;", "<")
                                          .replace("&gt;", ">").replace("&apos;", "'").replace("&amp;", "&"))
    except OSError:
        pass
    return values


class FileWatcher:
    """Samples chosen files of a running slot, so a scenario sees every
    version of a file that the program rewrites (trickle-ups) or the guest
    creates and the program deletes (trigger files)."""

    def __init__(self, paths, period=0.02):
        self.paths = paths
        self.period = period
        self.seen = {p: [] for p in paths}
        self.changed = {p: 0.0 for p in paths}
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop_flag.is_set():
            for p in self.paths:
                try:
                    with open(p, "rb") as f:
                        data = f.read().decode("utf-8", "replace")
                except OSError:
                    continue
                versions = self.seen[p]
                if not data or (versions and versions[-1] == data):
                    continue
                # A file caught between its truncation and the end of its
                # write shows up as a prefix of what follows: keep the whole.
                if versions and data.startswith(versions[-1]) and self._recent(p):
                    versions[-1] = data
                else:
                    versions.append(data)
                self.changed[p] = time.monotonic()
            time.sleep(self.period)

    def _recent(self, path):
        return time.monotonic() - self.changed[path] < 0.2

    def start(self):
        self.thread.start()

    def stop(self):
        self.stop_flag.set()
        self.thread.join()


class Outcome:
    """What one run left behind."""

    def __init__(self, scenario, status, report_text, wall_seconds):
        self.scenario = scenario
        self.status = status
        self.report = parse_report(report_text)
        self.report_text = report_text
        self.wall_seconds = wall_seconds
        self.journal_offset = 0
        self.epoch_start = 0.0
        # stderr.txt is appended to by every run: this run's part only.
        self.log_all = scenario.read_slot("stderr.txt") or ""
        self.log = self.log_all[scenario.log_offset:]
        self.watched = {}

    # --- messages the client saw ---
    def received(self, slot):
        return [unescape(l.text) for l in self.report if l.kind == "recv " + slot]

    def received_timed(self, slot):
        return [(l.time, unescape(l.text)) for l in self.report if l.kind == "recv " + slot]

    def statuses(self):
        """status_out messages as dicts of their numeric elements, with the report time."""
        out = []
        for t, text in self.received_timed("status_out"):
            values = {"time": t}
            for m in re.finditer(r"<([a-z_]+)>([^<]*)</\1>", text):
                try:
                    values[m.group(1)] = float(m.group(2))
                except ValueError:
                    pass
            out.append(values)
        return out

    def sent_time(self, slot, text):
        """Report time at which the client put text into slot, or None."""
        for l in self.report:
            if l.kind == "sent " + slot and unescape(l.text) == text:
                return l.time
        return None

    def command_times(self, *words):
        """Journal times of matching commands, on the client report's clock."""
        n = len(words)
        out = []
        for r in self.journal():
            argv = r.get("argv", [])[1:]
            while argv and argv[0] in ("-q", "--nologo"):
                argv = argv[1:]
            if tuple(argv[:n]) == tuple(words):
                out.append(r["time"] - self.epoch_start)
        return out

    def report_file(self, name):
        for l in self.report:
            if l.kind == "file " + name:
                if l.text == "absent":
                    return None
                return unescape(l.text[2:] if l.text.startswith("= ") else l.text)
        return None

    def timed_out(self):
        return any(l.kind == "timeout" for l in self.report)

    # --- the slot ---
    def slot_file(self, name):
        return self.scenario.read_slot(name)

    def slot_exists(self, name):
        return os.path.exists(os.path.join(self.scenario.slot, name))

    def temporary_exit(self):
        """(delay, reason or None, notice) of tarvo_temporary_exit, or None."""
        text = self.slot_file("tarvo_temporary_exit")
        if text is None:
            return None
        lines = text.split("\n")
        delay = int(lines[0]) if lines and lines[0].strip() else None
        reason = lines[1] if len(lines) > 1 and lines[1] != "" else None
        notice = len(lines) > 2 and lines[2] == "notice"
        return (delay, reason, notice)

    def log_lines(self, needle):
        return [l for l in self.log.splitlines() if needle in l]

    # --- the stand-in ---
    def journal(self):
        # Only what this run's program ran (not the set-up, not earlier runs).
        return journal_records(self.scenario, self.journal_offset)

    def commands(self):
        """The VBoxManage argument lists the program ran, without the tool name and -q."""
        out = []
        for r in self.journal():
            argv = r.get("argv", [])[1:]
            while argv and argv[0] in ("-q", "--nologo"):
                argv = argv[1:]
            out.append(argv)
        return out

    def commands_named(self, *words):
        n = len(words)
        return [c for c in self.commands() if tuple(c[:n]) == tuple(words)]

    def registry(self):
        return read_kv(os.path.join(self.scenario.home, "VirtualBox.xml"))

    def registered_machines(self):
        reg = self.registry()
        count = int(reg.get("machine.count", "0") or 0)
        return [reg.get("machine.%d.file" % i, "") for i in range(count)]

    def registered_media(self):
        reg = self.registry()
        count = int(reg.get("medium.count", "0") or 0)
        return [reg.get("medium.%d.location" % i, "") for i in range(count)]

    def machine_settings(self, vm_name):
        return read_kv(os.path.join(self.scenario.slot, vm_name, vm_name + ".vbox"))

    def guest_received(self, vm_name):
        """Texts the simulated guest read from its floppy, in order."""
        folder = os.path.join(self.scenario.home, "guest", vm_name)
        texts = []
        for path in sorted(glob.glob(os.path.join(folder, "floppy-*.txt")),
                           key=lambda p: int(re.search(r"floppy-(\d+)", p).group(1))):
            with open(path, encoding="utf-8", errors="replace") as f:
                texts.append(f.read())
        return texts

    def describe(self):
        return ("exit status %s after %.1f s\n--- slot log (stderr.txt) ---\n%s\n--- client report ---\n%s"
                % (self.status, self.wall_seconds, self.log, self.report_text))


class Scenario:
    """One slot directory with its VirtualBox user home. Fill in the job,
    the client's side and the stand-in's behaviour, then run()."""

    # Scheduled client events count from the moment the program reported
    # its VM's process ("start": from the program's start).
    events_from = "vm_pid"

    def __init__(self, test, name=None):
        self.test = test
        base = RUN_ROOT or None
        if base:
            os.makedirs(base, exist_ok=True)
        label = re.sub(r"[^A-Za-z0-9_]+", "_", name or test.id().split(".")[-1])[:40]
        self.root = tempfile.mkdtemp(prefix="scen_%s_" % label, dir=base)
        self.slot = os.path.join(self.root, "slot")
        # The Linux host the program and the stand-in read KVM's state from
        # (CORVANE_HOST_ROOT): empty, so unreadable, unless plant_host
        # fills it. The machine running the tests never decides.
        self.host_root = os.path.join(self.root, "host")
        os.makedirs(self.host_root, exist_ok=True)
        self.home = os.path.join(self.root, "vbox")
        self.user_home = os.path.join(self.root, "user")
        for d in (self.slot, self.home, self.user_home):
            os.makedirs(d)
        self.report_path = os.path.join(self.root, "client_report.txt")
        # The job description, as (tag, value) pairs: True is an empty element.
        self.job = [("os_name", "Linux26"), ("memory_size_mb", "64")]
        self.job_text = None  # a raw job file instead of the pairs
        self.args = []
        self.init_data = []  # client_sim --set NAME=VALUE
        self.prefs = []      # client_sim --pref NAME=VALUE
        self.events = []     # client_sim --event lines
        self.sim_options = []
        self.standalone = False
        self.standin = {}    # standin.conf keys
        self.guest = []      # guest script lines
        self.faults = []     # fault rule lines
        self.path_has_standin = True
        self.faketime = None  # FAKETIME value for the program only
        self.program = None   # the wrapper run, when not the build's own
        self.umask = None     # the file-creation mask the program starts with
        self.real_time_limits = False  # keep the product's limits on the fast clock
        self.image_names = ["vm_image.vdi"]
        self.slot_files = {}
        self.watch = []
        self.outcomes = []
        self.log_offset = 0
        self.prepared = False
        test.addCleanup(self._cleanup)

    # --- building ---
    def set_job(self, tag, value=True):
        self.job = [(t, v) for (t, v) in self.job if t != tag]
        self.job.append((tag, value))

    def add_job(self, tag, value):
        self.job.append((tag, value))

    def job_xml(self):
        if self.job_text is not None:
            return self.job_text
        lines = ["<vbox_job>"]
        for tag, value in self.job:
            if value is True:
                lines.append("  <%s/>" % tag)
            else:
                lines.append("  <%s>%s</%s>" % (tag, value, tag))
        lines.append("</vbox_job>")
        return "\n".join(lines) + "\n"

    def accelerate(self, factor):
        """Runs the program's clock factor times faster when libfaketime is
        there, for scenarios that would otherwise spend their time in the
        program's long pauses; without it they run in real time."""
        if faketime_library():
            self.faketime = "+0 x%g" % factor

    def event(self, when, action):
        self.events.append("%g %s" % (when, action))

    def init_value(self, name, default):
        for k, v in self.init_data:
            if k == name:
                value = v
                break
        else:
            value = default
        return value

    def vm_name(self):
        if self.standalone:
            return "tarvo_standalone"
        result = self.init_value("result_name", "sim_result_0")
        return "tarvo_" + hashlib.md5(result.encode()).hexdigest()[:16]

    def vbox(self, *args):
        """Runs the stand-in's VBoxManage in the slot, as another management
        application would; returns (exit status, output)."""
        self._prepare()
        p = subprocess.run([os.path.join(standin_dir(), "VBoxManage"), "-q"] + list(args), cwd=self.slot,
                           env=self.environment(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def prestart_vm(self):
        """Creates, registers and starts the job's VM as an earlier run of
        the program would have left it."""
        name = self.vm_name()
        for args in (["createvm", "--name", name, "--basefolder", self.slot, "--ostype", "Linux26", "--register"],
                     # What the program sets for a job with the default memory and one CPU, so
                     # that it takes the VM as its own.
                     ["modifyvm", name, "--memory", "64", "--cpus", "1", "--acpi", "on", "--ioapic", "on",
                      "--boot1", "disk", "--nic1", "nat"],
                     ["storagectl", name, "--name", "Hard Disk Controller", "--add", "ide", "--controller", "PIIX4"],
                     ["storageattach", name, "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0",
                      "--type", "hdd", "--medium", os.path.join(self.slot, self.image_names[0])],
                     ["startvm", name, "--type", "headless"]):
            rc, out = self.vbox(*args)
            if rc != 0:
                raise AssertionError("VBoxManage %s failed: %s" % (" ".join(args), out))

    def write_slot(self, name, text):
        path = os.path.join(self.slot, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def read_slot(self, name):
        try:
            with open(os.path.join(self.slot, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return None

    def report_so_far(self):
        """The client simulator's report of the current run, as written so
        far ("" before it starts)."""
        try:
            with open(self.report_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _prepare(self):
        if self.prepared:
            return
        self.prepared = True
        if self.job_text is not False:
            self.write_slot("vbox_job.xml", self.job_xml())
        for name in self.image_names:
            with open(os.path.join(self.slot, name), "wb") as f:
                f.write(b"\0" * 65536)
        for name, text in self.slot_files.items():
            self.write_slot(name, text)

    def _configure_standin(self):
        # Written for every run, so set-up commands run before it see none of it.
        if self.standin:
            with open(os.path.join(self.home, "standin.conf"), "w") as f:
                for k, v in self.standin.items():
                    f.write("%s=%s\n" % (k, v))
        if self.guest:
            with open(os.path.join(self.home, "guest.txt"), "w") as f:
                f.write("\n".join(self.guest) + "\n")
        if self.faults:
            with open(os.path.join(self.home, "faults.txt"), "w") as f:
                f.write("\n".join(self.faults) + "\n")

    def plant_host(self, modules="", virt_at_load=None, kernel=None):
        """Writes the host's proc/modules (lines), KVM's enable_virt_at_load
        ("Y"/"N"; None leaves the file out, as before kernel 6.12) and the
        kernel release under host_root."""
        def put(relative, text):
            path = os.path.join(self.host_root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        put("proc/modules", modules)
        if virt_at_load is not None:
            put("sys/module/kvm/parameters/enable_virt_at_load", virt_at_load + "\n")
        if kernel is not None:
            put("proc/sys/kernel/osrelease", kernel + "\n")

    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VBOXSIM_") and k not in ("LD_PRELOAD", "FAKETIME", "VBOX_USER_HOME")}
        env["CORVANE_HOST_ROOT"] = self.host_root
        path = env.get("PATH", "/usr/bin:/bin")
        if self.path_has_standin:
            path = standin_dir() + ":" + path
        env["PATH"] = path
        env["VBOX_USER_HOME"] = self.home
        env["HOME"] = self.user_home
        env["LC_ALL"] = "C"
        return env

    def _program(self):
        program = [self.program or binary("corvane")] + list(self.args)
        if self.faketime:
            lib = faketime_library()
            # Only the program runs on the accelerated clock: the stand-in
            # and its VM process keep real time, so the wrapper drops the
            # preload before running the real VBoxManage.
            wrap = os.path.join(self.root, "realtime")
            os.makedirs(wrap, exist_ok=True)
            script = os.path.join(wrap, "VBoxManage")
            with open(script, "w") as f:
                f.write("#!/bin/sh\nunset LD_PRELOAD FAKETIME FAKETIME_NO_CACHE DONT_FAKE_MONOTONIC\n"
                        "exec '%s' \"$@\"\n" % os.path.join(standin_dir(), "VBoxManage"))
            os.chmod(script, 0o755)
            # A sanitizer build would refuse a preload that comes before it.
            asan = os.environ.get("ASAN_OPTIONS", "")
            asan = (asan + ":" if asan else "") + "verify_asan_link_order=0"
            program = ["env", "PATH=%s:%s" % (wrap, self.environment()["PATH"]), "LD_PRELOAD=" + lib,
                       "FAKETIME=" + self.faketime, "FAKETIME_NO_CACHE=1", "ASAN_OPTIONS=" + asan] + program
            # The stand-in keeps real time: the program's limits on it are
            # stretched by the clock's speed, unless a scenario measures
            # the limits themselves.
            if not self.real_time_limits:
                program.insert(1, "CORVANE_TEST_TIME_STRETCH=%g" % faketime_speed(self.faketime))
        return program

    def command(self, timeout):
        cmd = [binary("client_sim"), "--slot", self.slot, "--report", self.report_path,
               "--timeout", str(timeout)]
        if self.standalone:
            cmd.append("--no-init-data")
        for k, v in self.init_data:
            cmd += ["--set", "%s=%s" % (k, v)]
        for k, v in self.prefs:
            cmd += ["--pref", "%s=%s" % (k, v)]
        for e in self.events:
            cmd += ["--event", e]
        if self.events:
            cmd += ["--events-from", self.events_from]
        cmd += self.sim_options
        cmd.append("--")
        cmd += self._program()
        return cmd

    def run(self, timeout=60, during=None):
        """Runs the program once; `during` is called (with the scenario)
        in a thread while it runs, for actions on the slot from outside."""
        timeout *= TIMEOUT_SCALE
        self._prepare()
        self._configure_standin()
        self.log_offset = len(self.read_slot("stderr.txt") or "")
        self.journal_offset = self._journal_lines()
        watcher = None
        if self.watch:
            watcher = FileWatcher([os.path.join(self.slot, w) for w in self.watch])
            watcher.start()
        start = time.monotonic()
        epoch_start = time.time()
        mask = self.umask
        proc = subprocess.Popen(self.command(timeout), env=self.environment(), cwd=self.root,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                preexec_fn=None if mask is None else (lambda: os.umask(mask)))
        helper = None
        if during:
            helper = threading.Thread(target=during, args=(self,), daemon=True)
            helper.start()
        try:
            sim_out, _ = proc.communicate(timeout=timeout + 30)
        except subprocess.TimeoutExpired:
            proc.kill()
            sim_out, _ = proc.communicate()
        if helper:
            helper.join(timeout=5)
        wall = time.monotonic() - start
        if watcher:
            watcher.stop()
        report = self.report_so_far()
        # The report of a second run must not be mixed with the first.
        if os.path.exists(self.report_path):
            os.rename(self.report_path, self.report_path + ".%d" % len(self.outcomes))
        outcome = Outcome(self, proc.returncode, report, wall)
        outcome.epoch_start = epoch_start
        outcome.journal_offset = self.journal_offset
        outcome.sim_output = sim_out.decode("utf-8", "replace")
        if watcher:
            outcome.watched = {os.path.relpath(p, self.slot): v for p, v in watcher.seen.items()}
        self.outcomes.append(outcome)
        for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "):
            if marker in outcome.log or marker in outcome.sim_output:
                self.test.fail("sanitizer report in the run\n" + outcome.describe() + "\n" + outcome.sim_output)
        return outcome

    def _journal_lines(self):
        try:
            with open(os.path.join(self.home, "journal.txt"), "rb") as f:
                return len(f.readlines())
        except OSError:
            return 0

    # --- after the run ---
    def _vm_processes(self):
        pids = []
        for path in glob.glob(os.path.join(self.home, "standin-run", "*.xml")):
            pid = read_kv(path).get("pid", "")
            if pid.isdigit():
                pids.append(int(pid))
        return pids

    def _cleanup(self):
        # VM processes of this home that a failed run left behind.
        for pid in self._vm_processes():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if b"VBoxHeadless" in cmdline:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except OSError:
                    pass
        failed = _test_failed(self.test)
        if failed:
            for o in self.outcomes:
                sys.stderr.write("\n=== scenario %s (kept in %s) ===\n%s\n" % (self.test.id(), self.root, o.describe()))
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def _test_failed(test):
    outcome = getattr(test, "_outcome", None)
    result = getattr(outcome, "result", None)
    if result is None:
        return False
    for case, _ in list(result.failures) + list(result.errors):
        # A failing subtest reports its parent as test_case.
        if case is test or getattr(case, "test_case", None) is test:
            return True
    return False


class ScenarioCase(unittest.TestCase):
    """Base of the scenario classes: fails every case when the binaries are missing."""

    # How many scenarios of a module run side by side: they mostly wait.
    parallel = 6

    def setUp(self):
        # A missing program is a broken build or an unset CORVANE_BIN_DIR,
        # never a reason to report the scenarios as passed.
        for name in ("corvane", "client_sim", os.path.join("standin", "VBoxManage")):
            if not os.path.exists(binary(name)):
                self.fail("%s is not built in %r (set CORVANE_BIN_DIR to the build's bin folder)"
                          % (name, BIN_DIR))

    def scenario(self, name=None):
        return Scenario(self, name)

    # Shared assertions.
    def assertTemporaryExit(self, outcome, reason, notice=False, delay=86400):
        self.assertEqual(outcome.status, 0, outcome.describe())
        self.assertEqual(outcome.temporary_exit(), (delay, reason, notice), outcome.describe())
        self.assertFalse(outcome.slot_exists("tarvo_finish_called"))

    def assertFinished(self, outcome, code):
        """Ended through the runtime's finish with code (the exit status is its low byte)."""
        self.assertEqual(outcome.status, code & 0xff, outcome.describe())
        self.assertIsNone(outcome.temporary_exit(), outcome.describe())
        self.assertIn("called tarvo_finish(%d)" % code, outcome.log)
        self.assertEqual(outcome.slot_exists("tarvo_finish_called"), code == 0)

    def assertLogHas(self, outcome, text, count=None):
        found = outcome.log.count(text)
        if count is None:
            self.assertGreater(found, 0, "missing in the log: %r\n%s" % (text, outcome.describe()))
        else:
            self.assertEqual(found, count, "%r found %d times\n%s" % (text, found, outcome.describe()))

    def assertLogLacks(self, outcome, text):
        self.assertNotIn(text, outcome.log, outcome.describe())

    def assertNothingRegistered(self, outcome):
        self.assertEqual(outcome.registered_machines(), [], outcome.describe())
