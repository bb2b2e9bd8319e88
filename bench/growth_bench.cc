// How the wrapper's per-pass cost grows: with the size of the VM's log (a
// pass polls the state and reads the log's end), and the tenth pass's
// CPU-time sample with the number of processes on the host. Also the cost
// of one VBoxManage run through the product's runner against a direct exec
// of the same program. The stand-in cases need the VirtualBox stand-in of
// the same build; they are skipped when it is missing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/exec_capture.h"
#include "support/process_table.h"
#include "testlib/fake_command_runner.h"
#include "testlib/fake_vm_process.h"
#include "testlib/proc_children.h"
#include "testlib/proc_fixture.h"
#include "testlib/temp_dir.h"
#include "vbox/command_runner.h"
#include "vbox/vbm_command.h"
#include "vbox/vbox_machine.h"

extern char** environ;

namespace {

constexpr const char kVmName[] = "corvane_bench_vm";

std::string standin_dir() {
  const char* d = getenv("STANDIN_DIR");
  if (d && *d) return d;
  return std::string(CORVANE_BIN_DIR) + "/standin";
}

bool is_executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// VBox.log lines as VirtualBox writes them, repeated up to size bytes.
void write_vm_log(const std::string& path, size_t size) {
  static const char* const kLines[] = {
      "00:00:01.123456 VirtualBox VM 4.3.12 r93733 linux.amd64 (May 16 2014 12:00:00) release log\n",
      "00:00:01.123789 Process ID: 4242\n",
      "00:00:02.000100 PIT: mode=2 count=0x4a9 (1193) - 999.83 Hz (ch=0)\n",
      "00:00:03.500000 VMMDev: Guest Log: worker: chunk 17 of 4000 done\n",
      "00:00:04.250000 NAT: old socket rcv size: 64KB\n",
      "00:00:05.010000 AIOMgr: Endpoint for file '/slot/vm_image.vdi' (flags 000c0781) created successfully\n",
  };
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return;
  size_t written = 0;
  for (size_t i = 0; written < size; ++i) {
    const char* line = kLines[i % (sizeof kLines / sizeof kLines[0])];
    size_t n = strlen(line);
    if (written + n > size) n = size - written;
    fwrite(line, 1, n, f);
    written += n;
  }
  fclose(f);
}

// One run of argv with both streams into one pipe, read to the end and
// reaped: the least a command runner must do.
int direct_exec(const std::string& program, const std::vector<std::string>& args, std::string& out) {
  return fork_exec_capture(program, args, out);
}

// The same through posix_spawn, which does not copy the caller's page
// tables and reports a failed exec without an extra pipe.
int spawn_exec(const std::string& program, const std::vector<std::string>& args, std::string& out) {
  out.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv = exec_argv(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = 0;
  int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  collect_and_reap(fds[0], r == 0 ? pid : 0, out);
  return r;
}

// A slot directory with the VM's folder and a log of the given size, the
// current directory while a case runs.
struct SLOT_WITH_LOG {
  explicit SLOT_WITH_LOG(size_t log_size) {
    std::string folder = dir.path() + "/" + kVmName;
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/Logs").c_str(), 0755);
    write_vm_log(folder + "/Logs/VBox.log", log_size);
  }
  TEMP_DIR dir;
};

// A stand-in user home with the VM registered (not started) in the slot.
struct STANDIN_HOME {
  STANDIN_HOME() {
    vboxmanage = standin_dir() + "/VBoxManage";
    if (!is_executable(vboxmanage)) return;
    setenv("VBOX_USER_HOME", home.path().c_str(), 1);
    std::string path = standin_dir() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    std::string out;
    direct_exec(vboxmanage,
                {"VBoxManage", "-q", "createvm", "--name", kVmName, "--basefolder", slot.dir.path(),
                 "--ostype", "Linux26", "--register"},
                out);
    ready = out.find("UUID") != std::string::npos || out.find("registered") != std::string::npos;
    if (!ready) fprintf(stderr, "stand-in createvm: %s\n", out.c_str());
  }
  TEMP_DIR home;
  SLOT_WITH_LOG slot{1024};
  std::string vboxmanage;
  bool ready = false;
};

STANDIN_HOME& standin() {
  static STANDIN_HOME* h = new STANDIN_HOME;
  return *h;
}

const std::vector<std::string>& poll_args() {
  static const std::vector<std::string> a = {"VBoxManage", "-q", "showvminfo", kVmName,
                                             "--machinereadable"};
  return a;
}

void setup_machine(VBOX_MACHINE& vm) {
  vm.vm_name = kVmName;
  vm.vm_master_name = kVmName;
  // The guest line of the log counts as echoed already: the echo would
  // only be measured once and would flood the output.
  vm.last_guest_log_time.hours = 99;
}

// Writes the files just made out to the disk, so that the passes measured
// do not share it with the write-back of a log of 100 MB and its copy.
void settle_files(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
}

// One pass's poll with the command answered at once: what the log handling
// costs on its own.
void BM_PollFakeRunner(benchmark::State& state) {
  size_t log_size = static_cast<size_t>(state.range(0));
  SLOT_WITH_LOG slot(log_size);
  SCOPED_CHDIR cd(slot.dir.path());
  FAKE_COMMAND_RUNNER runner;
  runner.reply("showvminfo", std::string("name=\"") + kVmName + "\"\nVMState=\"running\"\n");
  SCOPED_COMMAND_RUNNER runner_scope(&runner);
  FAKE_VM_PROCESS process;
  SCOPED_VM_PROCESS process_scope(&process);
  VBOX_MACHINE vm;
  setup_machine(vm);
  // The first pass copies the log into the slot whole; every pass of a
  // running job after it only adds what the log gained.
  vm.poll(false);
  settle_files({std::string(kVmName) + "/Logs/VBox.log", "VBox.log"});
  for (auto _ : state) {
    vm.poll(false);
    runner.calls.clear();
    runner.commands.clear();
  }
  state.counters["log_bytes"] = static_cast<double>(log_size);
  state.counters["vm_log_kept"] = static_cast<double>(vm.vm_log.size());
}
BENCHMARK(BM_PollFakeRunner)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMicrosecond);

// One pass's poll as the job runs it: the stand-in's showvminfo and the log.
void BM_PollStandin(benchmark::State& state) {
  STANDIN_HOME& h = standin();
  if (!h.ready) {
    state.SkipWithError("VirtualBox stand-in not available");
    return;
  }
  size_t log_size = static_cast<size_t>(state.range(0));
  std::string log = h.slot.dir.path() + "/" + kVmName + "/Logs/VBox.log";
  write_vm_log(log, log_size);
  SCOPED_CHDIR cd(h.slot.dir.path());
  FAKE_VM_PROCESS process;
  SCOPED_VM_PROCESS process_scope(&process);
  VBOX_MACHINE vm;
  setup_machine(vm);
  vm.poll(false);  // the whole first copy, as in BM_PollFakeRunner
  settle_files({log, "VBox.log"});
  for (auto _ : state) vm.poll(false);
  state.counters["log_bytes"] = static_cast<double>(log_size);
  write_vm_log(log, 1024);
}
BENCHMARK(BM_PollStandin)->Arg(1 << 10)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// One poll command, four ways: through vbm_popen as poll runs it (no
// trace), through the product's command runner alone, by the plainest fork,
// exec, read and wait, and through posix_spawn (what a cheaper runner would
// save).
double clock_seconds(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The four ways in turn within every iteration, so that a busy
// machine weighs on all of them alike. Counters: median wall time (ms) and
// median CPU time of this process (us) of each way.
void BM_SpawnCompare(benchmark::State& state) {
  STANDIN_HOME& h = standin();
  if (!h.ready) {
    state.SkipWithError("VirtualBox stand-in not available");
    return;
  }
  SCOPED_CHDIR cd(h.slot.dir.path());
  VBOX_MACHINE vm;
  setup_machine(vm);
  std::string out;
  int err = 0;
  const std::vector<std::function<void()>> ways = {
      [&] {
        VBM_COMMAND command;
        command.fixed("showvminfo \"").value(vm.vm_name).fixed("\" ").fixed("--machinereadable ");
        vm.vbm_popen(command, out, "VM state", false, false, false);
      },
      [&] { system_command_runner()->run(poll_args(), out, &err, nullptr); },
      [&] { direct_exec(h.vboxmanage, poll_args(), out); },
      [&] { spawn_exec(h.vboxmanage, poll_args(), out); },
  };
  static const char* const kNames[] = {"vbm_popen", "runner", "direct", "posix_spawn"};
  std::vector<std::vector<double>> wall(ways.size()), cpu(ways.size());
  size_t round = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < ways.size(); ++k) {
      size_t i = (k + round) % ways.size();
      double w0 = clock_seconds(CLOCK_MONOTONIC), c0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
      ways[i]();
      cpu[i].push_back(clock_seconds(CLOCK_THREAD_CPUTIME_ID) - c0);
      wall[i].push_back(clock_seconds(CLOCK_MONOTONIC) - w0);
    }
    ++round;
  }
  for (size_t i = 0; i < ways.size(); ++i) {
    state.counters[std::string(kNames[i]) + "_wall_ms"] = median_of(wall[i]) * 1e3;
    state.counters[std::string(kNames[i]) + "_cpu_us"] = median_of(cpu[i]) * 1e6;
  }
}
BENCHMARK(BM_SpawnCompare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The tenth pass adds the VM's CPU-time sample, read through the /proc seam
// from a fixture tree of the given size: without the kernel's children
// lists the whole process table is read; with them (on the VM's processes,
// the only ones the walk reads) only the VM's subtree.
constexpr int kVmPid = 40000;
constexpr int kVmThreads = 24;

void tenth_pass_sample(benchmark::State& state, bool child_lists) {
  int count = static_cast<int>(state.range(0));
  PROC_FIXTURE fx;
  fx.add(1, 0, 500, 300, "init");
  for (int pid = 2, i = 1; i < count - 3; ++i, ++pid) {
    if (pid == kVmPid) ++pid;
    int parent = (i % 20 == 0) ? 1 : pid - (i % 20);
    fx.add(pid, parent, static_cast<unsigned long>(i % 97), static_cast<unsigned long>(i % 13), "worker");
  }
  fx.add(kVmPid, 1, 360000, 4000, "VBoxHeadless");
  fx.add(kVmPid + 1, kVmPid, 1200, 50, "VBoxXPCOMIPCD");
  fx.add(kVmPid + 2, kVmPid, 900, 40, "VBoxSVC");
  if (child_lists) {
    // The VM process has many threads; only the main one started children.
    add_task_children(fx, kVmPid, kVmPid, {kVmPid + 1, kVmPid + 2});
    for (int t = 1; t < kVmThreads; ++t) add_task_children(fx, kVmPid, kVmPid + 100 + t, {});
    add_task_children(fx, kVmPid + 1, kVmPid + 1, {});
    add_task_children(fx, kVmPid + 2, kVmPid + 2, {});
  }
  FAKE_PROCESS_ENV env(fx.root(), 2);
  SCOPED_PROCESS_ENV env_scope(&env);
  VBOX_MACHINE vm;
  vm.vm_pid = kVmPid;
  for (auto _ : state) {
    double t = vm.measure_vm_cpu_time();
    benchmark::DoNotOptimize(t);
  }
  state.counters["processes"] = static_cast<double>(count);
}

void BM_TenthPassCpuSample(benchmark::State& state) { tenth_pass_sample(state, false); }
BENCHMARK(BM_TenthPassCpuSample)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_TenthPassCpuSampleChildLists(benchmark::State& state) { tenth_pass_sample(state, true); }
BENCHMARK(BM_TenthPassCpuSampleChildLists)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
