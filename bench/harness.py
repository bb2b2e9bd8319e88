#!/usr/bin/env python3
# The benchmark harness: runs a supervised job of the wrapper under the
# client simulator and the VirtualBox stand-in (no simulated latency), with
# the floor program beside it, and reports from /proc and the stand-in's
# journal the wrapper's own costs, as figures and as ratios to the floor;
# then start-up and quit runs, the growth and spawn benchmarks, the
# micro-benchmarks, the release build's size and memory, and each goal met
# or missed.
#
# Usage: bench/harness.py --build DIR [--minutes M] [--requests N]
#                         [--quit-runs K] [--program PATH] [--json FILE]
#                         [--markdown FILE] [--skip-gbench] [--keep]
import argparse
import glob
import hashlib
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# Goals, as ratios to the floor or absolute figures.
GOAL_CPU_RATIO = 1.5
GOAL_SPAWN_RATIO = 1.1
GOAL_LOG_GROWTH_RATIO = 1.2
GOAL_RSS_RATIO = 1.5
GOAL_REACTION_BASE = 1.1
GOAL_WAKEUPS_OVER_FLOOR = 1.0   # per second
GOAL_STARTUP_CPU = 0.010        # in every short run
GOAL_INVOCATIONS_PER_HOUR = 150
GOAL_VM_CHANGE_P99 = 2.0        # s, over at least 20 events of each kind
# CPU one call of a real VBoxManage costs the volunteer's machine, the
# service's share included. An estimate, not a measurement: the client
# process loads VirtualBox's libraries and its XPCOM runtime and talks to
# VBoxSVC (some 0.05 to 0.1 s of CPU on a desktop), and users of other
# front ends report VBoxSVC at about a fifth of a CPU when a machine is
# queried every 5 s, which is up to 1 s of the service's CPU per query. The
# figure takes the lower end of that range.
REAL_VBOXMANAGE_CPU_PER_CALL = 0.25

START_ALLOWANCE = 10.0     # s from exec until the steady window opens
SUB_WINDOW = 30.0          # s per sub-window for medians and spread
GAP_RANGE = (1.6, 2.6)     # s between control requests
VM_GUEST_CPU = 20          # percent of a core the simulated VM burns


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def percentile(xs, p):
    if not xs:
        return float("nan")
    s = sorted(xs)
    k = (len(s) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def spread(xs):
    return (min(xs), max(xs)) if xs else (float("nan"), float("nan"))


# ---------------------------------------------------------------- /proc ---

def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def stat_fields(pid):
    """Fields of /proc/PID/stat after the command name (field 3 first)."""
    text = read_text("/proc/%d/stat" % pid)
    if not text:
        return None
    return text[text.rfind(")") + 2:].split()


class Sample:
    """One look at a process: CPU of its own threads (children excluded),
    CPU of its reaped children, context switches of all its threads, peak
    resident memory."""

    def __init__(self, pid):
        self.time = time.time()
        self.ok = False
        f = stat_fields(pid)
        if not f:
            return
        tick = os.sysconf("SC_CLK_TCK")
        self.stat_cpu = (int(f[11]) + int(f[12])) / tick
        self.minflt = int(f[7])
        self.children_cpu = (int(f[13]) + int(f[14])) / tick
        self.run_ns = 0
        self.switches = 0
        self.voluntary = 0
        self.threads = 0
        self.per_thread = {}
        self.per_thread_ns = {}
        for task in sorted(glob.glob("/proc/%d/task/*" % pid), key=lambda t: int(t.rsplit("/", 1)[1])):
            sched = read_text(task + "/schedstat")
            status = read_text(task + "/status")
            if not sched or not status:
                continue
            self.threads += 1
            self.run_ns += int(sched.split()[0])
            v = re.search(r"voluntary_ctxt_switches:\s+(\d+)", status)
            n = re.search(r"nonvoluntary_ctxt_switches:\s+(\d+)", status)
            if v and n:
                self.voluntary += int(v.group(1))
                self.switches += int(v.group(1)) + int(n.group(1))
                # The first task is the main thread; the others by position.
                label = "main" if not self.per_thread else "thread%d" % len(self.per_thread)
                self.per_thread[label] = int(v.group(1)) + int(n.group(1))
                self.per_thread_ns[label] = int(sched.split()[0])
        status = read_text("/proc/%d/status" % pid) or ""
        m = re.search(r"VmHWM:\s+(\d+) kB", status)
        self.hwm_kb = int(m.group(1)) if m else 0
        m = re.search(r"VmRSS:\s+(\d+) kB", status)
        self.rss_kb = int(m.group(1)) if m else 0
        m = re.search(r"RssAnon:\s+(\d+) kB", status)
        self.anon_kb = int(m.group(1)) if m else 0
        m = re.search(r"RssFile:\s+(\d+) kB", status)
        self.file_kb = int(m.group(1)) if m else 0
        self.ok = self.threads > 0


class Sampler(threading.Thread):
    """Samples named processes once a second on the wall clock's seconds."""

    def __init__(self):
        super().__init__(daemon=True)
        self.pids = {}
        self.samples = {}
        self.stop_flag = threading.Event()
        self.lock = threading.Lock()

    def watch(self, name, pid):
        with self.lock:
            self.pids[name] = pid
            self.samples.setdefault(name, [])

    def run(self):
        while not self.stop_flag.is_set():
            now = time.time()
            time.sleep(1.0 - (now % 1.0) + 0.5)  # half past each second
            with self.lock:
                for name, pid in self.pids.items():
                    s = Sample(pid)
                    if s.ok:
                        self.samples[name].append(s)

    def stop(self):
        self.stop_flag.set()
        self.join(timeout=3)

    def between(self, name, t0, t1):
        return [s for s in self.samples.get(name, []) if t0 <= s.time <= t1]


def window_figures(samples):
    """Rates over consecutive samples: per second of wall time."""
    a, b = samples[0], samples[-1]
    dt = b.time - a.time
    return {
        "seconds": dt,
        "cpu_s_per_h": (b.run_ns - a.run_ns) / 1e9 / dt * 3600,
        "stat_cpu_s_per_h": (b.stat_cpu - a.stat_cpu) / dt * 3600,
        "children_cpu_s": b.children_cpu - a.children_cpu,
        "wakeups_per_s": (b.switches - a.switches) / dt,
        "minor_faults_per_s": (b.minflt - a.minflt) / dt,
        "voluntary_per_s": (b.voluntary - a.voluntary) / dt,
        "per_thread_per_s": {k: (b.per_thread.get(k, 0) - v) / dt for k, v in a.per_thread.items()},
        "per_thread_cpu_s_per_h": {k: (b.per_thread_ns.get(k, 0) - v) / 1e9 / dt * 3600
                                   for k, v in a.per_thread_ns.items()},
        "t0": a.time,
        "t1": b.time,
    }


def per_second_cpu(samples):
    """CPU of the process in each interval between consecutive samples,
    in milliseconds per second."""
    out = []
    for a, b in zip(samples, samples[1:]):
        dt = b.time - a.time
        if dt > 0:
            out.append((b.run_ns - a.run_ns) / 1e6 / dt)
    return out


def sub_windows(samples, length):
    out = []
    i = 0
    while i < len(samples):
        j = i
        while j + 1 < len(samples) and samples[j + 1].time - samples[i].time <= length + 0.01:
            j += 1
        if j > i and samples[j].time - samples[i].time >= length * 0.9:
            out.append(window_figures(samples[i:j + 1]))
        i = j if j > i else i + 1
    return out


# ------------------------------------------------------------ the job ---

def read_journal(home):
    records = []
    text = read_text(os.path.join(home, "journal.txt")) or ""
    for line in text.splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            pass
    return records


def command_words(record):
    argv = record.get("argv", [])[1:]
    while argv and argv[0] in ("-q", "--nologo"):
        argv = argv[1:]
    return argv


def parse_report(text):
    lines = []
    for raw in (text or "").splitlines():
        parts = raw.split(" ", 1)
        try:
            lines.append((float(parts[0]), parts[1] if len(parts) > 1 else ""))
        except ValueError:
            pass
    return lines


class Slot:
    """A slot directory, a VirtualBox user home and a user home."""

    def __init__(self, root, name):
        self.root = os.path.join(root, name)
        self.slot = os.path.join(self.root, "slot")
        self.home = os.path.join(self.root, "vbox")
        self.user = os.path.join(self.root, "user")
        for d in (self.slot, self.home, self.user):
            os.makedirs(d)
        with open(os.path.join(self.slot, "vbox_job.xml"), "w") as f:
            # Long enough never to end by itself.
            f.write("<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>64</memory_size_mb>\n"
                    "  <job_duration>1000000</job_duration>\n</vbox_job>\n")
        with open(os.path.join(self.slot, "vm_image.vdi"), "wb") as f:
            f.write(b"\0" * 65536)
        with open(os.path.join(self.home, "standin.conf"), "w") as f:
            f.write("latency=0\n")
        with open(os.path.join(self.home, "guest.txt"), "w") as f:
            f.write("cpu %d\n" % VM_GUEST_CPU)
        self.report = os.path.join(self.root, "client_report.txt")

    def env(self, bins, path_first=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VBOXSIM_") and k not in ("LD_PRELOAD", "VBOX_USER_HOME")}
        path = os.path.join(bins, "standin") + ":" + env.get("PATH", "/usr/bin:/bin")
        if path_first:
            path = path_first + ":" + path
        env["PATH"] = path
        env["VBOX_USER_HOME"] = self.home
        env["HOME"] = self.user
        env["LC_ALL"] = "C"
        # An empty host root: the benchmark machine's own KVM never decides.
        host = os.path.join(self.root, "host")
        os.makedirs(host, exist_ok=True)
        env["CORVANE_HOST_ROOT"] = host
        return env


def launch(bins, program, slot, events, timeout, path_first=None):
    """Starts the program under the client simulator; returns the simulator
    process, the program's pid and the wall time of the simulator's clock
    zero (taken when its first report line shows, so at most a
    millisecond late)."""
    cmd = [os.path.join(bins, "client_sim"), "--slot", slot.slot, "--report", slot.report,
           "--timeout", str(timeout)]
    for e in events:
        cmd += ["--event", e]
    cmd += ["--", program]
    sim = subprocess.Popen(cmd, env=slot.env(bins, path_first), cwd=slot.root,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        lines = parse_report(read_text(slot.report))
        if lines and lines[0][1].startswith("start pid="):
            zero = time.time() - lines[0][0]
            pid = int(re.search(r"pid=(\d+)", lines[0][1]).group(1))
            return sim, pid, zero
        time.sleep(0.0005)
    raise RuntimeError("client simulator did not start the program")


def reactions(report_lines, zero, journal, ppid):
    """Latency from each control request written into control_in to the
    start of the VBoxManage command that carries it out."""
    wanted = {"<suspend/>": "pause", "<resume/>": "resume", "<quit/>": "poweroff"}
    commands = [(r["time"], command_words(r), r.get("duration", 0)) for r in journal if r.get("ppid") == ppid]
    out = []
    for t, text in report_lines:
        if not text.startswith("sent control_in "):
            continue
        request = text[len("sent control_in "):]
        verb = wanted.get(request)
        if not verb:
            continue
        sent = zero + t
        for (ct, words, _) in commands:
            if ct >= sent and len(words) >= 3 and words[0] == "controlvm" and words[2] == verb:
                out.append((request, ct - sent))
                break
    return out


def start_floor(bins, slot, seconds, static):
    vbm = os.path.join(bins, "standin", "VBoxManage")
    name = "bench_floor_vm"
    env = slot.env(bins)
    for args in (["createvm", "--name", name, "--basefolder", slot.slot, "--ostype", "Linux26", "--register"],
                 ["storagectl", name, "--name", "Hard Disk Controller", "--add", "ide", "--controller", "PIIX4"],
                 ["storageattach", name, "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0",
                  "--type", "hdd", "--medium", os.path.join(slot.slot, "vm_image.vdi")],
                 ["startvm", name, "--type", "headless"]):
        p = subprocess.run([vbm, "-q"] + args, env=env, cwd=slot.slot, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        if p.returncode != 0:
            raise RuntimeError("floor VM set-up: %s: %s" % (args[0], p.stdout.decode()))
    report = os.path.join(slot.root, "floor_report.txt")
    exe = os.path.join(bins, "bench", "bench_floor_static" if static else "bench_floor")
    floor = subprocess.Popen([exe, "--vboxmanage", vbm, "--vm", name,
                              "--log", os.path.join(slot.slot, name, "Logs", "VBox.log"),
                              "--seconds", str(seconds), "--report", report],
                             env=env, cwd=slot.slot)
    return floor, report, name


def stop_floor_vm(bins, slot, name):
    subprocess.run([os.path.join(bins, "standin", "VBoxManage"), "-q", "controlvm", name, "poweroff"],
                   env=slot.env(bins), cwd=slot.slot, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_floor_report(path):
    values = {}
    for line in (read_text(path) or "").splitlines():
        k, _, v = line.partition(" ")
        try:
            values[k] = float(v)
        except ValueError:
            pass
    return values


def kill_vms(slot):
    """The VM processes a run may leave behind."""
    for log in glob.glob(os.path.join(slot.slot, "*", "Logs", "VBox.log")):
        m = re.search(r"Process ID: (\d+)", read_text(log) or "")
        if m:
            try:
                os.kill(int(m.group(1)), 9)
            except OSError:
                pass


def main_run(args, bins, program, root, result):
    steady = args.minutes * 60.0
    slot = Slot(root, "job")
    floor_slot = Slot(root, "floor")
    rng = random.Random(args.seed)
    window_open = START_ALLOWANCE
    window_close = START_ALLOWANCE + steady
    t = window_close + 2.0
    events = []
    for i in range(args.requests):
        events.append("%.3f %s" % (t, "suspend" if i % 2 == 0 else "resume"))
        t += rng.uniform(*GAP_RANGE)
    quit_at = t + 1.0 + rng.uniform(0, 1)
    events.append("%.3f quit" % quit_at)
    timeout = quit_at + 60

    sampler = Sampler()
    sampler.start()
    print("main run: %.0f s steady, %d requests, quit at %.0f s" % (steady, args.requests, quit_at), flush=True)
    sim, pid, zero = launch(bins, program, slot, events, timeout)
    sampler.watch("wrapper", pid)
    floor = None
    run_floor_static = False
    try:
        # The floor starts a little before the window and runs past it.
        time.sleep(max(0, zero + window_open - 3 - time.time()))
        static = os.path.basename(program) == "corvane_static" and \
            os.path.exists(os.path.join(bins, "bench", "bench_floor_static"))
        run_floor_static = static
        floor, floor_report, floor_vm = start_floor(bins, floor_slot, steady + 6, static)
        sampler.watch("floor", floor.pid)
        sim.wait(timeout=timeout + 30)
    finally:
        if floor:
            try:
                floor.wait(timeout=30)
            except subprocess.TimeoutExpired:
                # The job ended before the window did.
                floor.terminate()
                floor.wait()
            stop_floor_vm(bins, floor_slot, floor_vm)
        sampler.stop()
        kill_vms(slot)
        kill_vms(floor_slot)

    t0, t1 = zero + window_open, zero + window_close
    journal = read_journal(slot.home)
    mine = [r for r in journal if r.get("ppid") == pid]
    startvm = [r["time"] for r in mine if command_words(r)[:1] == ["startvm"]]
    if not startvm or startvm[0] > t0 - 3:
        print("WARNING: start-up was not over 3 s before the window opened", flush=True)
    w = sampler.between("wrapper", t0, t1)
    f = sampler.between("floor", t0, t1)
    if len(w) < 3 or len(f) < 3:
        raise RuntimeError("too few samples (wrapper %d, floor %d)" % (len(w), len(f)))
    ww, fw = window_figures(w), window_figures(f)
    in_window = [r for r in mine if ww["t0"] <= r["time"] <= ww["t1"]]
    polls = [r for r in in_window if command_words(r)[:1] == ["showvminfo"]]
    floor_journal = [r for r in read_journal(floor_slot.home) if fw["t0"] <= r["time"] <= fw["t1"]]
    poll_durations = [r.get("duration", 0) for r in polls]
    last_sample = sampler.samples["wrapper"][-1] if sampler.samples.get("wrapper") else None
    floor_last = f[-1]

    sub_w = sub_windows(w, SUB_WINDOW)
    sub_f = sub_windows(f, SUB_WINDOW)
    run = {
        "wrapper": ww, "floor": fw,
        "wrapper_sub": sub_w, "floor_sub": sub_f,
        "wrapper_cpu_ms_per_s": per_second_cpu(w),
        "floor_cpu_ms_per_s": per_second_cpu(f),
        "invocations": len(in_window),
        "invocations_per_hour": len(in_window) / ww["seconds"] * 3600,
        "floor_invocations_per_hour": len(floor_journal) / fw["seconds"] * 3600,
        "children_cpu_s_per_h": ww["children_cpu_s"] / ww["seconds"] * 3600,
        "floor_children_cpu_s_per_h": fw["children_cpu_s"] / fw["seconds"] * 3600,
        "polls": len(polls),
        "passes": ww["seconds"],
        "invocations_per_pass": len(in_window) / ww["seconds"],
        "floor_invocations": len(floor_journal),
        "wrapper_child_cpu_per_call": ww["children_cpu_s"] / max(1, len(in_window)),
        "floor_child_cpu_per_call": fw["children_cpu_s"] / max(1, len(floor_journal)),
        "poll_duration_p50": median(poll_durations),
        "poll_duration_p99": percentile(poll_durations, 99),
        "wrapper_hwm_kb": last_sample.hwm_kb if last_sample else 0,
        "floor_hwm_kb": max((s.hwm_kb for s in sampler.samples.get("floor", [])), default=0),
        "floor_report": read_floor_report(floor_report),
        "floor_static": run_floor_static,
        "wrapper_anon_kb": last_sample.anon_kb if last_sample else 0,
        "wrapper_file_kb": last_sample.file_kb if last_sample else 0,
        "floor_anon_kb": floor_last.anon_kb,
        "floor_file_kb": floor_last.file_kb,
        "sim_status": sim.returncode,
    }
    report_lines = parse_report(read_text(slot.report))
    run["reactions"] = reactions(report_lines, zero, journal, pid)
    result["main_run"] = run
    if args.keep:
        print("kept: %s" % slot.root)


# A VBoxManage in front of the stand-in that, for startvm, notes the CPU its
# parent (the wrapper) has used so far, then runs the stand-in.
SHIM = """#!/bin/sh
total=0
for t in /proc/$PPID/task/*; do
  read ns rest < "$t/schedstat"
  total=$((total + ns))
done
echo "$total $*" >> "%(out)s.all"
case " $* " in
*" startvm "*) echo "$total" > "%(out)s" ;;
esac
exec "%(real)s" "$@"
"""


def short_runs(args, bins, program, root, result):
    rng = random.Random(args.seed + 1)
    startup, quits = [], []
    before_first, per_command, commands_before = [], [], []
    for k in range(args.quit_runs):
        slot = Slot(root, "short%d" % k)
        shim_dir = os.path.join(slot.root, "shim")
        os.makedirs(shim_dir)
        mark = os.path.join(slot.root, "startvm_cpu_ns")
        with open(os.path.join(shim_dir, "VBoxManage"), "w") as fh:
            fh.write(SHIM % {"out": mark, "real": os.path.join(bins, "standin", "VBoxManage")})
        os.chmod(os.path.join(shim_dir, "VBoxManage"), 0o755)
        quit_at = 4.0 + rng.uniform(0, 1)
        sim, pid, zero = launch(bins, program, slot, ["%.3f quit" % quit_at], quit_at + 60, path_first=shim_dir)
        sim.wait(timeout=120)
        kill_vms(slot)
        text = read_text(mark)
        if text and text.strip().isdigit():
            startup.append(int(text) / 1e9)
        # CPU before the first command, and per command up to startvm.
        steps = []
        for line in (read_text(mark + ".all") or "").splitlines():
            ns, _, cmd = line.partition(" ")
            steps.append((int(ns) / 1e9, cmd))
            if " startvm " in " %s " % cmd:
                break
        if steps:
            before_first.append(steps[0][0])
            per_command.append((steps[-1][0] - steps[0][0]) / max(1, len(steps) - 1))
            commands_before.append(len(steps) - 1)
        journal = read_journal(slot.home)
        for request, latency in reactions(parse_report(read_text(slot.report)), zero, journal, pid):
            quits.append(latency)
        print("short run %d: start-up CPU %s, quit latency %s" % (
            k, "%.2f ms" % (startup[-1] * 1e3) if startup else "?", "%.3f s" % quits[-1] if quits else "?"),
            flush=True)
    result["startup_cpu_s"] = startup
    result["startup_before_first_command_s"] = before_first
    result["startup_cpu_per_command_s"] = per_command
    result["startup_commands_before_startvm"] = commands_before
    result["quit_latencies"] = quits


def vm_changes(args, build, root, result):
    """Runs the VM-side change scenarios against this build and collects
    their latencies."""
    here = os.path.dirname(os.path.abspath(__file__))
    scen = os.path.join(os.path.dirname(here), "tests", "scenarios")
    out = os.path.join(root, "vm_changes")
    env = dict(os.environ, CORVANE_BIN_DIR=os.path.join(build, "bin"), CORVANE_VM_CHANGE_REPORT=out,
               CORVANE_SCENARIO_DIR=os.path.join(root, "scenario_runs"), PYTHONDONTWRITEBYTECODE="1")
    print("running the VM-side change scenarios", flush=True)
    subprocess.run([sys.executable, os.path.join(scen, "run_scenario.py"), "--jobs", "2", "test_vm_changes"],
                   cwd=scen, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures = {}
    for path in glob.glob(out + ".*"):
        try:
            with open(path) as f:
                figures[path[len(out) + 1:]] = json.load(f)
        except (OSError, ValueError):
            pass
    result["vm_changes"] = figures


def skeleton_memory(bins, result):
    out = {}
    for name in ("bench_skeleton", "bench_skeleton_static"):
        exe = os.path.join(bins, "bench", name)
        if not os.path.exists(exe):
            continue
        values = []
        for _ in range(3):
            p = subprocess.Popen([exe, "1.5"], stdout=subprocess.DEVNULL)
            time.sleep(1.0)
            s = Sample(p.pid)
            p.wait()
            if s.ok:
                values.append(s.hwm_kb)
        out[name] = values
    result["skeleton_hwm_kb"] = out


def binary_facts(bins, program, result):
    facts = {}
    for name in ("corvane", "corvane_static"):
        exe = os.path.join(bins, name)
        if not os.path.exists(exe):
            continue
        info = {"bytes": os.path.getsize(exe)}
        try:
            info["file"] = subprocess.run(["file", "-b", exe], stdout=subprocess.PIPE).stdout.decode().strip()
        except OSError:
            info["file"] = ""
        try:
            ldd = subprocess.run(["ldd", exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
            info["needs"] = sorted(set(re.findall(r"^\s*(\S+\.so[.\d]*)", ldd, re.M)))
        except OSError:
            info["needs"] = []
        facts[name] = info
    facts["measured_program"] = os.path.basename(program)
    result["binaries"] = facts


def gbench(bins, name, extra, result_key, result):
    exe = os.path.join(bins, "bench", name)
    if not os.path.exists(exe):
        return
    out = os.path.join(tempfile.gettempdir(), "%s_%d.json" % (name, os.getpid()))
    cmd = [exe, "--benchmark_out=" + out, "--benchmark_out_format=json", "--benchmark_format=console"] + extra
    print("running %s" % " ".join(cmd[:1] + extra), flush=True)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(out) as f:
            data = json.load(f)
        os.unlink(out)
    except (OSError, ValueError):
        return
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        key = b["run_name"]
        factor = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        runs.setdefault(key, {"real": [], "cpu": [], "counters": {}})
        runs[key]["real"].append(b["real_time"] * factor)
        runs[key]["cpu"].append(b["cpu_time"] * factor)
        for name, value in b.items():
            if name.endswith(("_ms", "_us")) and isinstance(value, (int, float)):
                runs[key]["counters"].setdefault(name, []).append(value)
    result[result_key] = runs


def fmt_time(s):
    if s != s:
        return "n/a"
    if s >= 1:
        return "%.3f s" % s
    if s >= 1e-3:
        return "%.2f ms" % (s * 1e3)
    if s >= 1e-6:
        return "%.1f µs" % (s * 1e6)
    return "%.0f ns" % (s * 1e9)


def med_spread(xs, f=fmt_time):
    if not xs:
        return "n/a"
    lo, hi = spread(xs)
    return "%s (%s – %s, n=%d)" % (f(median(xs)), f(lo), f(hi), len(xs))


def machine_facts():
    cpu = read_text("/proc/cpuinfo") or ""
    models = re.findall(r"model name\s*:\s*(.*)", cpu)
    return {
        "nproc": subprocess.run(["nproc"], stdout=subprocess.PIPE).stdout.decode().strip(),
        "cpuinfo_processors": len(re.findall(r"^processor\s*:", cpu, re.M)),
        "cpu_model": models[0] if models else platform.processor(),
        "cpu_mhz": (re.findall(r"cpu MHz\s*:\s*(.*)", cpu) or ["?"])[0],
        "kernel": platform.release(),
        "processes": len([d for d in os.listdir("/proc") if d.isdigit()]),
        "load_average": (read_text("/proc/loadavg") or "").split()[:3],
        "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
    }


def verdict(ok):
    return "met" if ok else "MISSED"


def render(result):
    L = []
    m = result["machine"]
    L.append("Machine: %s; nproc %s; /proc/cpuinfo: %d processors, %s MHz; Linux %s; %s." % (
        m["cpu_model"], m["nproc"], m["cpuinfo_processors"], m["cpu_mhz"], m["kernel"], m["date"]))
    L.append("Load average at the start: %s (at the end: %s); %d processes in /proc." % (
        " ".join(m.get("load_average", [])), " ".join(result.get("load_average_end", [])), m.get("processes", 0)))
    L.append("Program measured: %s." % result["binaries"].get("measured_program", "?"))
    goals = []
    run = result.get("main_run")
    if run:
        w, f = run["wrapper"], run["floor"]
        L.append("")
        L.append("### Supervised job (%.0f s steady window, sub-windows of %.0f s)" % (w["seconds"], SUB_WINDOW))
        L.append("")
        L.append("| figure | wrapper | floor | ratio |")
        L.append("|---|---|---|---|")
        ws = [x["cpu_s_per_h"] for x in run["wrapper_sub"]]
        fs = [x["cpu_s_per_h"] for x in run["floor_sub"]]
        cpu_ratio = w["cpu_s_per_h"] / f["cpu_s_per_h"]
        L.append("| own CPU per supervised hour (window) | %.2f s | %.2f s | %.2f |" % (
            w["cpu_s_per_h"], f["cpu_s_per_h"], cpu_ratio))
        L.append("| — median of sub-windows (min – max) | %s | %s | %.2f |" % (
            med_spread(ws, lambda v: "%.2f s" % v), med_spread(fs, lambda v: "%.2f s" % v),
            median(ws) / median(fs) if fs else float("nan")))
        L.append("| — by thread | %s | %s | |" % (
            ", ".join("%s %.2f s" % kv for kv in w["per_thread_cpu_s_per_h"].items()),
            ", ".join("%s %.2f s" % kv for kv in f["per_thread_cpu_s_per_h"].items())))
        wps, fps = run["wrapper_cpu_ms_per_s"], run["floor_cpu_ms_per_s"]
        L.append("| CPU per one-second interval: median / mean / max | %.2f / %.2f / %.2f ms | "
                 "%.2f / %.2f / %.2f ms | |" % (median(wps), statistics.mean(wps), max(wps),
                                               median(fps), statistics.mean(fps), max(fps)))
        # The tenth pass shows as the rare costly second: what the mean
        # holds above the median second is its share.
        share = (statistics.mean(wps) - median(wps)) * 3.6
        fshare = (statistics.mean(fps) - median(fps)) * 3.6
        L.append("| — of which the tenth pass's extra work (mean minus median second) | %.2f s | %.2f s | |" % (
            share, fshare))
        L.append("| — ordinary passes only (median second) | %.2f s | %.2f s | %.2f |" % (
            median(wps) * 3.6, median(fps) * 3.6, median(wps) / median(fps)))
        mic = result.get("micro", {})
        if "BM_ProcessTreeCpuTimeLive" in mic:
            live = median(mic["BM_ProcessTreeCpuTimeLive"]["cpu"])
            L.append("| — for scale: one process-table sample of this machine's /proc (%d processes) | %s | | |" % (
                result["machine"].get("processes", 0), fmt_time(live)))
        L.append("| minor page faults per s | %.1f | %.1f | %.2f |" % (
            w["minor_faults_per_s"], f["minor_faults_per_s"],
            w["minor_faults_per_s"] / f["minor_faults_per_s"] if f["minor_faults_per_s"] else float("nan")))
        L.append("| own CPU per hour from stat ticks | %.1f s | %.1f s | |" % (
            w["stat_cpu_s_per_h"], f["stat_cpu_s_per_h"]))
        wk = [x["wakeups_per_s"] for x in run["wrapper_sub"]]
        fk = [x["wakeups_per_s"] for x in run["floor_sub"]]
        L.append("| wake-ups (context switches, all threads) per s | %s | %s | %.2f |" % (
            med_spread(wk, lambda v: "%.1f" % v), med_spread(fk, lambda v: "%.1f" % v),
            w["wakeups_per_s"] / f["wakeups_per_s"]))
        L.append("| — of which voluntary, per s | %.1f | %.1f | |" % (w["voluntary_per_s"], f["voluntary_per_s"]))
        L.append("| — by thread, per s | %s | %s | |" % (
            ", ".join("%s %.1f" % kv for kv in w["per_thread_per_s"].items()),
            ", ".join("%s %.1f" % kv for kv in f["per_thread_per_s"].items())))
        L.append("| VBoxManage invocations per pass | %.2f (%d in %.0f s, %d polls) | %.2f | |" % (
            run["invocations_per_pass"], run["invocations"], w["seconds"], run["polls"],
            run["floor_invocations"] / f["seconds"]))
        L.append("| CPU of one VBoxManage child (reaped children's CPU per call) | %s | %s | %.2f |" % (
            fmt_time(run["wrapper_child_cpu_per_call"]), fmt_time(run["floor_child_cpu_per_call"]),
            run["wrapper_child_cpu_per_call"] / run["floor_child_cpu_per_call"]
            if run["floor_child_cpu_per_call"] else float("nan")))
        fr = run.get("floor_report", {})
        L.append("| floor's own spawn wall time (mean / p50) | | %s / %s | |" % (
            fmt_time(fr.get("spawn_seconds_mean", float("nan"))), fmt_time(fr.get("spawn_seconds_p50", float("nan")))))
        L.append("| stand-in's own time per poll command (p50 / p99) | %s / %s | | |" % (
            fmt_time(run["poll_duration_p50"]), fmt_time(run["poll_duration_p99"])))
        L.append("| peak resident memory (VmHWM) | %d kB | %d kB | %.2f |" % (
            run["wrapper_hwm_kb"], run["floor_hwm_kb"], run["wrapper_hwm_kb"] / max(1, run["floor_hwm_kb"])))
        L.append("| — anonymous / file-backed resident memory | %d / %d kB | %d / %d kB | |" % (
            run["wrapper_anon_kb"], run["wrapper_file_kb"], run["floor_anon_kb"], run["floor_file_kb"]))
        L.append("")
        L.append("The floor ran %s." % ("statically linked like the wrapper" if run.get("floor_static")
                                         else "with the shared C++ runtime"))
        goals.append(("own CPU per supervised hour <= %.1fx the floor" % GOAL_CPU_RATIO,
                      "%.2fx (%.2f s vs %.2f s per hour)" % (cpu_ratio, w["cpu_s_per_h"], f["cpu_s_per_h"]),
                      cpu_ratio <= GOAL_CPU_RATIO))
        wake_goal = f["wakeups_per_s"] + GOAL_WAKEUPS_OVER_FLOOR
        goals.append(("wake-ups <= the floor + 1 per second (%.1f/s here)" % wake_goal,
                      "%.1f/s (floor %.1f/s; by thread %s)" % (
                          w["wakeups_per_s"], f["wakeups_per_s"],
                          ", ".join("%s %.1f" % kv for kv in w["per_thread_per_s"].items())),
                      w["wakeups_per_s"] <= wake_goal))
        if "invocations_per_hour" in run:
            L.append("")
            L.append("### What the VBoxManage calls cost (per supervised steady-state hour)")
            L.append("")
            L.append("| figure | wrapper | floor (a showvminfo every second) |")
            L.append("|---|---|---|")
            L.append("| VBoxManage invocations per hour | %.0f | %.0f |" % (
                run["invocations_per_hour"], run["floor_invocations_per_hour"]))
            L.append("| own CPU per hour (for comparison) | %.2f s | %.2f s |" % (w["cpu_s_per_h"], f["cpu_s_per_h"]))
            L.append("| CPU of the stand-in's VBoxManage children per hour (measured) | %.2f s | %.2f s |" % (
                run["children_cpu_s_per_h"], run["floor_children_cpu_s_per_h"]))
            L.append("| CPU of real VBoxManage calls per hour (estimate: calls x %.2f s) | %.0f s | %.0f s |" % (
                REAL_VBOXMANAGE_CPU_PER_CALL, run["invocations_per_hour"] * REAL_VBOXMANAGE_CPU_PER_CALL,
                run["floor_invocations_per_hour"] * REAL_VBOXMANAGE_CPU_PER_CALL))
            goals.append(("VBoxManage invocations per steady-state hour <= %d (floor %.0f)" % (
                GOAL_INVOCATIONS_PER_HOUR, run["floor_invocations_per_hour"]),
                "%.0f (%d in %.0f s)" % (run["invocations_per_hour"], run["invocations"], w["seconds"]),
                run["invocations_per_hour"] <= GOAL_INVOCATIONS_PER_HOUR))

        lat = run["reactions"]
        L.append("")
        L.append("### Reaction to control requests (written into control_in -> VBoxManage command starts)")
        L.append("")
        L.append("| request -> command | n | p50 | p99 | max |")
        L.append("|---|---|---|---|---|")
        all_lat = [x for _, x in lat]
        for req, cmd in (("<suspend/>", "pause"), ("<resume/>", "resume")):
            xs = [x for r, x in lat if r == req]
            L.append("| %s -> %s | %d | %s | %s | %s |" % (req, cmd, len(xs), fmt_time(median(xs)),
                                                        fmt_time(percentile(xs, 99)), fmt_time(max(xs) if xs else float("nan"))))
        quits = result.get("quit_latencies", []) + [x for r, x in lat if r == "<quit/>"]
        L.append("| <quit/> -> poweroff (short runs and main run) | %d | %s | %s | %s |" % (
            len(quits), fmt_time(median(quits)), fmt_time(percentile(quits, 99)),
            fmt_time(max(quits) if quits else float("nan"))))
        all_lat += result.get("quit_latencies", [])
        L.append("| all | %d | %s | %s | %s |" % (len(all_lat), fmt_time(median(all_lat)),
                                                 fmt_time(percentile(all_lat, 99)),
                                                 fmt_time(max(all_lat) if all_lat else float("nan"))))
        p99 = percentile(all_lat, 99)
        goals.append(("reaction to client requests p99 <= 1.1 s",
                      "p99 %.3f s over %d requests" % (p99, len(all_lat)), p99 <= GOAL_REACTION_BASE))

    vc = result.get("vm_changes")
    if vc:
        L.append("")
        L.append("### Noticing the VM's own changes (tests/scenarios/test_vm_changes.py, real time)")
        L.append("")
        L.append("| change | n | p50 | p99 | max |")
        L.append("|---|---|---|---|---|")
        for kind in sorted(vc):
            xs = vc[kind]
            L.append("| %s | %d | %s | %s | %s |" % (kind, len(xs), fmt_time(median(xs)), fmt_time(percentile(xs, 99)),
                                                   fmt_time(max(xs) if xs else float("nan"))))
        worst = max((percentile(xs, 99) for xs in vc.values() if xs), default=float("nan"))
        fewest = min((len(xs) for xs in vc.values()), default=0)
        goals.append(("VM-side change noticed p99 <= 2 s, >= 20 events of each kind (floor: 1 s passes)",
                      "worst p99 %.3f s, fewest events %d, %d kinds" % (worst, fewest, len(vc)),
                      worst <= GOAL_VM_CHANGE_P99 and fewest >= 20 and len(vc) >= 4))

    st = result.get("startup_cpu_s", [])
    if st:
        L.append("")
        L.append("Start-up: the wrapper's own CPU from exec to `startvm` (children excluded): %s; "
                 "of it before the first VBoxManage: %s; then per command: %s over %s commands." % (
                     med_spread(st), med_spread(result.get("startup_before_first_command_s", [])),
                     med_spread(result.get("startup_cpu_per_command_s", [])),
                     "/".join(str(c) for c in sorted(set(result.get("startup_commands_before_startvm", []))))))
        goals.append(("start-up CPU before startvm <= 10 ms outside VBoxManage, in every run", med_spread(st),
                      max(st) <= GOAL_STARTUP_CPU))

    g = result.get("growth", {})
    if g:
        L.append("")
        L.append("### Growth and spawn benchmarks (median of repetitions, min – max)")
        L.append("")
        L.append("| benchmark | wall time | CPU time |")
        L.append("|---|---|---|")
        for k in sorted(g):
            if not g[k].get("counters"):
                L.append("| %s | %s | %s |" % (k, med_spread(g[k]["real"]), med_spread(g[k]["cpu"])))
        compare = next((g[k]["counters"] for k in g if k.startswith("BM_SpawnCompare")), None)
        if compare:
            L.append("")
            L.append("One `showvminfo` run of the stand-in, the four ways taken in turn (medians per repetition, "
                     "then median and spread over repetitions):")
            L.append("")
            L.append("| way | wall time | CPU of the caller |")
            L.append("|---|---|---|")
            for way in ("vbm_popen", "runner", "direct", "posix_spawn"):
                L.append("| %s | %s | %s |" % (way, med_spread([v / 1e3 for v in compare.get(way + "_wall_ms", [])]),
                                              med_spread([v / 1e6 for v in compare.get(way + "_cpu_us", [])])))

        def real(k):
            return median(g[k]["real"]) if k in g else float("nan")
        def cpu(k):
            return median(g[k]["cpu"]) if k in g else float("nan")
        small = real("BM_PollStandin/1024/real_time")
        big = real("BM_PollStandin/104857600/real_time")
        csmall = cpu("BM_PollStandin/1024/real_time")
        cbig = cpu("BM_PollStandin/104857600/real_time")
        goals.append(("per-pass cost flat with the VM log (100 MB <= 1.2x 1 KB; wall time, CPU)",
                      "wall %.1fx (%s vs %s per pass); CPU %.0fx (%s vs %s)" % (
                          big / small, fmt_time(big), fmt_time(small), cbig / csmall, fmt_time(cbig),
                          fmt_time(csmall)),
                      big / small <= GOAL_LOG_GROWTH_RATIO and cbig / csmall <= GOAL_LOG_GROWTH_RATIO))
        if compare:
            def cm(name):
                return median(compare.get(name, []))
            wall_ratio = cm("vbm_popen_wall_ms") / cm("direct_wall_ms")
            cpu_ratio = cm("vbm_popen_cpu_us") / cm("direct_cpu_us")
            goals.append(("spawning VBoxManage <= 1.1x a direct exec (wall time; CPU of the caller)",
                          "wall %.2fx (%.2f vs %.2f ms); CPU %.2fx (%.0f vs %.0f µs; runner alone %.2fx)" % (
                              wall_ratio, cm("vbm_popen_wall_ms"), cm("direct_wall_ms"), cpu_ratio,
                              cm("vbm_popen_cpu_us"), cm("direct_cpu_us"),
                              cm("runner_cpu_us") / cm("direct_cpu_us")),
                          wall_ratio <= GOAL_SPAWN_RATIO and cpu_ratio <= GOAL_SPAWN_RATIO))

    mic = result.get("micro", {})
    if mic:
        L.append("")
        L.append("### Micro-benchmarks (CPU time, median of repetitions, min – max)")
        L.append("")
        L.append("| benchmark | CPU time |")
        L.append("|---|---|")
        for k in sorted(mic):
            L.append("| %s | %s |" % (k, med_spread(mic[k]["cpu"])))

    b = result.get("binaries", {})
    sk = result.get("skeleton_hwm_kb", {})
    if b:
        L.append("")
        L.append("### Release build")
        L.append("")
        L.append("| binary | bytes | shared libraries needed | file |")
        L.append("|---|---|---|---|")
        for name in ("corvane", "corvane_static"):
            if name in b:
                L.append("| %s | %d | %s | %s |" % (name, b[name]["bytes"], ", ".join(b[name]["needs"]) or "none",
                                                    b[name]["file"]))
        for name, values in sk.items():
            L.append("")
            L.append("Skeleton %s peak resident memory: %s." % (name, med_spread(values, lambda v: "%d kB" % v)))
        if run:
            static = b.get("measured_program") == "corvane_static"
            key = "bench_skeleton_static" if static else "bench_skeleton"
            if sk.get(key):
                ratio = run["wrapper_hwm_kb"] / median(sk[key])
                goals.append(("peak resident memory <= 1.5x a skeleton of the same link mode (%s)" % key,
                              "%.2fx (%d kB vs %d kB)" % (ratio, run["wrapper_hwm_kb"], median(sk[key])),
                              ratio <= GOAL_RSS_RATIO))

    L.append("")
    L.append("### Goals")
    L.append("")
    L.append("| goal | measured | verdict |")
    L.append("|---|---|---|")
    for name, measured, ok in goals:
        L.append("| %s | %s | %s |" % (name, measured, verdict(ok)))
    return "\n".join(L) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="build directory (Release)")
    ap.add_argument("--minutes", type=float, default=2.0, help="length of the steady window")
    ap.add_argument("--requests", type=int, default=60, help="suspend/resume requests (>= 50 for a p99)")
    ap.add_argument("--quit-runs", type=int, default=5, help="short runs for start-up CPU and quit latency")
    ap.add_argument("--program", default="", help="wrapper to run (default: corvane_static, else corvane)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--json", default="", help="write every figure here")
    ap.add_argument("--markdown", default="", help="write the report here")
    ap.add_argument("--skip-gbench", action="store_true", help="no growth and micro-benchmarks")
    ap.add_argument("--skip-vm-changes", action="store_true", help="no VM-side change scenarios")
    ap.add_argument("--keep", action="store_true", help="keep the run directories")
    ap.add_argument("--render", default="", help="only render the report of an earlier --json file")
    args = ap.parse_args()
    if args.render:
        with open(args.render) as f:
            text = render(json.load(f))
        print(text)
        if args.markdown:
            with open(args.markdown, "w") as f:
                f.write(text)
        return

    bins = os.path.join(os.path.abspath(args.build), "bin")
    program = os.path.abspath(args.program) if args.program else os.path.join(bins, "corvane_static")
    if not os.path.exists(program):
        program = os.path.join(bins, "corvane")
    for need in (program, os.path.join(bins, "client_sim"), os.path.join(bins, "standin", "VBoxManage"),
                 os.path.join(bins, "bench", "bench_floor")):
        if not os.path.exists(need):
            sys.exit("missing %s: build the bench_programs target first" % need)

    root = tempfile.mkdtemp(prefix="corvane_bench_")
    result = {"machine": machine_facts()}
    try:
        binary_facts(bins, program, result)
        skeleton_memory(bins, result)
        main_run(args, bins, program, root, result)
        short_runs(args, bins, program, root, result)
        if not args.skip_vm_changes:
            vm_changes(args, os.path.abspath(args.build), root, result)
        if not args.skip_gbench:
            gbench(bins, "corvane_growth_bench", ["--benchmark_repetitions=5", "--benchmark_min_time=0.2"],
                   "growth", result)
            gbench(bins, "corvane_micro_bench", ["--benchmark_repetitions=5", "--benchmark_min_time=0.2"],
                   "micro", result)
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    result["load_average_end"] = (read_text("/proc/loadavg") or "").split()[:3]
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1, default=lambda o: o.__dict__)
    text = render(result)
    print()
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
