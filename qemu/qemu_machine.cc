// The job's VM under QEMU: start, events, console, run control,
// checkpoints, throttles and the way out.
#include "qemu/qemu_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qemu/console_lines.h"
#include "qemu/saved_machine.h"
#include "support/clock.h"
#include "support/error_codes.h"
#include "support/file_read.h"
#include "support/limits.h"
#include "support/md5.h"
#include "support/process_control.h"
#include "support/timestamp_prefix.h"
#include "vbox/command_limits.h"
#include "vbox/command_runner.h"
#include "vbox/vm_process.h"
#include "vbox/vm_state.h"

namespace {

// Pause between two looks while waiting on QEMU.
constexpr double kLookStep = 0.1;
// Most console bytes taken into the log in one pass.
constexpr size_t kConsoleChunk = 65536;
// Seconds qemu-img may take to read the task's image, or to make an overlay.
constexpr double kImageToolSeconds = 1800;

// The process group of the running QEMU, for the exit handler: a way out
// that never returns to its caller (the runtime's exit) must not leave it.
pid_t running_group = 0;

// Signals the whole group through the negative id. running_group goes back to 0 as soon as QEMU is
// reaped, so an id since given to other processes is not hit.
void end_group_at_exit() {
  if (running_group > 0) kill(-running_group, SIGKILL);
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// The result of the read is not passed on: callers put the text into messages and reports, where
// it decides nothing.
std::string read_text(const char* path) {
  std::string text;
  read_file_to_string(path, text, kLogTailSize, true);
  return text;
}

// Trailing line ends go first, so that "a\nb\n" gives "b" and not an empty string.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// The end is fixed when the object is made, but the command's cut-off is asked for at each call,
// so one set later still shortens the wait. A cut-off of 0 or less counts as none.
struct BOUNDED : COMMAND_DEADLINE {
  explicit BOUNDED(double seconds) : end(monotonic_time() + seconds * time_limit_stretch()) {}
  double end_time() override {
    double cut = command_cut_off();
    return cut > 0 && cut < end ? cut : end;
  }
  double end;
};

void nap(double seconds) { sleep_seconds(seconds); }

// Opens without O_CREAT, because it serves cgroup control files, which the kernel provides: a
// missing one must fail. A short write or a failed close counts as failure too, so true means the
// kernel took the whole value.
bool write_small_file(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

// The command line of a process as its arguments.
std::vector<std::string> process_arguments(pid_t pid) {
  // In cmdline each argument ends in a NUL byte, so the split pushes one argument per NUL. A
  // process that is gone gives an empty list, which end_stale_qemu treats as not ours.
  std::string raw;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
  if (FILE* f = fopen(path, "re")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
    fclose(f);
  }
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') {
      args.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// System and guest clock ticks of a process, from its stat file; false
// when it cannot be read.
bool system_and_guest_ticks(pid_t pid, double& system, double& guest) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  // Files of /proc tell no size: read what is there.
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char buf[4096];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  std::string text(buf, n);
  // The second field is the command name in parentheses, which may itself hold blanks or
  // parentheses. Searching for the last one gives a sure place to start counting; two characters
  // on, past the blank, is the third field.
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return false;
  std::vector<std::string> fields;
  size_t at = close_paren + 2;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Fields are counted from 1 with the pid; the list starts at the third.
  if (fields.size() < 41) return false;
  // Field 15 is system time, at index 12; field 43 is guest time, at index 40, hence the need for
  // 41 entries above.
  system = atof(fields[15 - 3].c_str());
  guest = atof(fields[43 - 3].c_str());
  return true;
}

}  // namespace

QEMU_MACHINE::QEMU_MACHINE(VBOX_MACHINE& fields) : vm(fields) {}

QEMU_MACHINE::~QEMU_MACHINE() {
  if (qemu_alive()) end_qemu("the program ends");
}

// Proves that the program can be run before a job depends on it. The text searched for is 22
// characters long, so "QEMU emulator version 1.2.3 (x)" leaves "1.2.3" once cut at the blank.
int QEMU_MACHINE::initialize() {
  std::string output;
  int start_errno = 0, exit_status_of = 0;
  BOUNDED deadline(30);
  int retval =
      command_runner()->run_bounded({program, "--version"}, output, &start_errno, &exit_status_of, deadline);
  if (retval || output.find("QEMU emulator version ") == std::string::npos) {
    log_line("QEMU could not be run (%s).\n", program.c_str());
    return ERR_NOT_FOUND;
  }
  std::string line = output.substr(output.find("QEMU emulator version ") + 22);
  version = line.substr(0, line.find_first_of(" \r\n"));
  log_line("Detected: QEMU %s\n", version.c_str());
  char dir[kPathSize];
  // The monitor's name comes from the working directory, so a later run in the same slot gets the
  // same name. end_stale_qemu depends on that to recognise a QEMU left behind.
  std::string slot = getcwd(dir, sizeof dir) ? dir : ".";
  monitor_name = "corvane-qmp-" + md5_string(slot).substr(0, 16);
  return 0;
}

// More than a question: the call that finds QEMU ended also reaps it, keeps its exit status and
// clears the pid, the group and the pid file. Code that needs exit_status up to date calls this
// first, and qemu_pid may be 0 after any call.
bool QEMU_MACHINE::qemu_alive() {
  if (qemu_pid <= 0) return false;
  int status = 0;
  pid_t r = waitpid(qemu_pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == qemu_pid) {
    // Kept as waitpid gives it, undecoded: an exit with code 1 is stored as 256, an end by SIGKILL
    // as 9.
    exit_status = status;
    // The ended process's CPU time moves into the base, so that the time of a QEMU started later
    // is added to it.
    cpu_base += cpu_seen;
    cpu_seen = 0;
    qemu_pid = 0;
    running_group = 0;
    unlink(kQemuPidFile);
    return false;
  }
  // Not our child (cannot happen for the one we started); never signal it.
  qemu_pid = 0;
  running_group = 0;
  return false;
}

// Asks with SIGTERM, then forces with SIGKILL, waiting up to kQemuEndSeconds after each. The
// client is dropped before the channel because it was built on a reference to it. Whoever calls
// this, directly or through qmp_call, must expect qmp and channel to be null afterwards.
void QEMU_MACHINE::end_qemu(const char* why) {
  qmp.reset();
  channel.reset();
  if (!qemu_alive()) return;
  // Copied because qemu_alive sets qemu_pid to 0 on reaping, while the messages below still need
  // the number.
  pid_t pid = qemu_pid;
  log_line("Ending QEMU (PID = '%d'): %s.\n", static_cast<int>(pid), why);
  for (int sig : {SIGTERM, SIGKILL}) {
    // The whole group: whatever QEMU started (its migration helpers) goes too.
    kill(-pid, sig);
    double until = monotonic_time() + kQemuEndSeconds * time_limit_stretch();
    while (qemu_alive() && monotonic_time() < until) sleep_seconds(kLookStep);
    if (!qemu_alive()) {
      log_line("QEMU (PID = '%d') has ended.\n", static_cast<int>(pid));
      return;
    }
  }
  log_line("QEMU (PID = '%d') did not end.\n", static_cast<int>(pid));
}

// Uses the pid file written by start_qemu to find a QEMU that outlived an earlier run. The file is
// removed before the checks, so a pid that turns out not to be ours is not looked at again.
void QEMU_MACHINE::end_stale_qemu() {
  std::string text;
  if (read_file_to_string(kQemuPidFile, text, 64, false) != 0 || text.empty()) return;
  long pid = strtol(text.c_str(), nullptr, 10);
  unlink(kQemuPidFile);
  // Such numbers must not reach kill below: -1 would signal every process this one may signal, and
  // 0 its own group.
  if (pid <= 1 || pid == getpid()) return;
  // Only a QEMU that serves this slot's monitor is ours: the pid alone may
  // have been given to another process since.
  std::vector<std::string> args = process_arguments(static_cast<pid_t>(pid));
  bool ours = false;
  for (const auto& a : args) {
    // The closing comma makes the whole name match, not just the start of a longer one.
    if (a.find("path=" + monitor_name + ",") != std::string::npos) ours = true;
  }
  if (!ours || args.empty() || args[0].find("qemu-system") == std::string::npos) return;
  log_line("Ending a QEMU left by an earlier run (PID = '%ld').\n", pid);
  for (int sig : {SIGTERM, SIGKILL}) {
    // The second signal reaches the process itself even if no group bears its id. It is no child
    // of this program, so waitpid cannot tell its end and the process operations are asked
    // instead.
    kill(static_cast<pid_t>(-pid), sig);
    kill(static_cast<pid_t>(pid), sig);
    double until = monotonic_time() + kQemuEndSeconds * time_limit_stretch();
    while (vm_process_ops()->alive(static_cast<int>(pid)) && monotonic_time() < until) sleep_seconds(kLookStep);
    if (!vm_process_ops()->alive(static_cast<int>(pid))) return;
  }
}

// Success takes three things: the tool ran in time, it exited with 0, and the file named by made
// exists. If the tool ran but one of the other two is missing, ERR_EXEC is returned.
int QEMU_MACHINE::run_image_tool(const std::vector<std::string>& args, const std::string& made) {
  std::string output;
  int start_errno = 0, status = 0;
  BOUNDED deadline(kImageToolSeconds);
  int retval = command_runner()->run_bounded(args, output, &start_errno, &status, deadline);
  if (retval == 0 && status == 0 && file_exists(made.c_str())) return 0;
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  log_line("ERROR: %s failed: %s\n", joined.c_str(), last_line(output).c_str());
  vm_log_line("QEMU: " + joined + " failed: " + last_line(output));
  return retval ? retval : ERR_EXEC;
}

// Leaves two layers: a base converted once and an overlay that takes the guest's writes. With
// restore, the overlay comes from the saved machine, and incoming is set if that also holds
// memory; an empty incoming means the guest boots. The flag again marks the second pass after a
// failed KVM trial and silences messages already logged.
int QEMU_MACHINE::prepare_disk(bool restore, std::string& incoming, bool again) {
  incoming.clear();
  // QEMU saves no running machine that has a VDI open: the image is read
  // once into a qcow2 base, and never written.
  if (!file_exists(kQemuBaseDisk)) {
    // The conversion goes to a temporary name and is renamed when complete. An interrupted one
    // would otherwise leave a partial base that the check above accepts at the next start.
    std::string temp = std::string(kQemuBaseDisk) + ".tmp";
    unlink(temp.c_str());
    log_line("Reading the disk image into QEMU's format. (%s)\n", vm.image_filename.c_str());
    int retval = run_image_tool({image_program, "convert", "-q", "-O", "qcow2", vm.image_filename, temp}, temp);
    if (retval) {
      unlink(temp.c_str());
      return retval;
    }
    if (rename(temp.c_str(), kQemuBaseDisk) != 0) return ERR_FWRITE;
  }
  SAVED_STATE saved;
  if (restore) {
    if (!again) log_line("Restore from previously saved snapshot.\n");
    if (read_saved_state(kQemuSavedMachine, saved) != 0) {
      log_line("NOTE: There is no saved machine to restore; the guest starts from its disk.\n");
    } else if (extract_saved_disk(kQemuSavedMachine, saved, kQemuOverlay) != 0) {
      log_line("ERROR: The saved machine's disk could not be restored.\n");
      return ERR_FWRITE;
    } else {
      if (saved.has_ram) {
        incoming = saved_memory_source(kQemuSavedMachine, saved);
      } else {
        if (!again) log_line("NOTE: The saved machine holds its disk only; the guest boots afresh from it.\n");
      }
      if (!again) log_line("Restore completed.\n");
    }
  }
  // An overlay already there, restored just now or left by an earlier start, is kept with the
  // guest's changes. A new one is empty and reads through to the base.
  if (!file_exists(kQemuOverlay)) {
    return run_image_tool(
        {image_program, "create", "-q", "-f", "qcow2", "-b", kQemuBaseDisk, "-F", "qcow2", kQemuOverlay},
        kQemuOverlay);
  }
  return 0;
}

// Turns the job's settings into a plan without starting anything. The host ports must have been
// picked before, as start_qemu does, because they are copied from vm here.
QEMU_PLAN QEMU_MACHINE::make_plan(const std::string& with_accel, const std::string& incoming) {
  QEMU_PLAN p;
  p.qemu = program;
  p.accel = with_accel;
  // Under KVM the guest sees the host's processor, as under VirtualBox.
  if (with_accel == "kvm") p.cpu_model = "host";
  p.name = vm.vm_master_name;
  p.memory_mb = atoi(vm.memory_size_mb.c_str());
  // atoi gives 0 for an empty or non-numeric setting, so such a setting ends up as 128 MB here and
  // as one processor below.
  if (p.memory_mb <= 0) p.memory_mb = 128;
  p.cpus = atoi(vm.vm_cpu_count.c_str());
  if (p.cpus <= 0) p.cpus = 1;
  p.disk = kQemuOverlay;
  std::string bus = vm.vm_disk_controller_type;
  p.disk_bus = bus == "sata" || bus == "SATA" ? "sata" : "ide";
  if (vm.enable_floppyio) p.floppy = vm.floppy_image_filename;
  if (vm.enable_shared_directory) {
    char dir[kPathSize];
    QEMU_SHARE share;
    share.name = "shared";
    share.host_path = std::string(getcwd(dir, sizeof dir) ? dir : ".") + "/shared";
    p.shares.push_back(share);
  }
  // The adapter is always there, as under VirtualBox; its cable follows
  // the job's network setting and the client's requests.
  p.network = true;
  if (vm.enable_network && vm.pf_guest_port) {
    QEMU_FORWARD f;
    // Bound to loopback, so the forwarded guest port is reached from this host and not from the
    // network.
    f.host_ip = "127.0.0.1";
    f.host_port = vm.pf_host_port;
    f.guest_port = vm.pf_guest_port;
    p.forwards.push_back(f);
  }
  // VNC counts displays from port 5900: port 5903 is display 3. start_qemu sets the port to 0 when
  // it found none in that range, and then no display number is set.
  if (vm.enable_remotedesktop && vm.rd_host_port >= 5900) p.vnc_display = vm.rd_host_port - 5900;
  p.display_device = vm.enable_remotedesktop;
  p.console_file = kQemuConsoleFile;
  p.monitors = {monitor_name};
  p.no_reboot = false;
  p.panic_device = true;
  // Tests boot their guest straight from a kernel; a project's image boots
  // from its disk.
  if (const char* kernel = getenv("CORVANE_QEMU_TEST_KERNEL")) {
    p.kernel = kernel;
    const char* initrd = getenv("CORVANE_QEMU_TEST_INITRD");
    const char* append = getenv("CORVANE_QEMU_TEST_APPEND");
    p.initrd = initrd ? initrd : "";
    p.append = std::string("console=ttyS0 panic=-1 quiet loglevel=1") + (append && *append ? " " : "") +
               (append ? append : "");
  }
  p.incoming = incoming;
  return p;
}

// Forks QEMU, waits for its monitor, shakes hands, lets a saved machine load and continue, then
// sets the network cable. vm.online becomes true at the very end, so a start that fails on the way
// does not set it. Ports are chosen first because the command line carries them.
int QEMU_MACHINE::start_qemu(const std::string& with_accel, const std::string& incoming) {
  if (vm.enable_network && vm.pf_guest_port && !vm.pf_host_port) {
    int retval = vm.pick_port_forward_port();
    if (retval) return retval;
  }
  if (vm.enable_remotedesktop) {
    // VNC serves displays from port 5900 on.
    for (int tries = 0; tries < 20; ++tries) {
      if (vm.pick_remote_desktop_port()) break;
      if (vm.rd_host_port >= 5900) break;
    }
    if (vm.rd_host_port < 5900) vm.rd_host_port = 0;
  }
  QEMU_PLAN plan = make_plan(with_accel, incoming);
  std::vector<std::string> args = qemu_arguments(plan);
  args.insert(args.begin(), plan.qemu);
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  vm_log_line("QEMU: starting " + joined);

  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the child has
  // called execvp.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int err = open(kQemuErrorLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (err < 0 || null_in < 0) {
    if (err >= 0) close(err);
    if (null_in >= 0) close(null_in);
    return ERR_FOPEN;
  }
  // Read before the fork for the child's closing loop; the cap keeps that loop short where the
  // limit is huge or unknown.
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own: a terminal's signals do not reach it, and it is
    // ended with whatever it starts. It dies with this program, however
    // this program ends.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers a parent that dies after prctl. If it died between fork and prctl,
    // the child already has another parent and must leave by itself.
    if (getppid() != parent) _exit(127);
    // The copies made by dup2 do not carry close-on-exec, so these three descriptors survive
    // execvp while the originals do not.
    dup2(null_in, 0);
    dup2(err, 1);
    dup2(err, 2);
    for (long fd = 3; fd < max_fd; ++fd) close(static_cast<int>(fd));
    // Ignored signals and the signal mask pass through exec. Without this reset QEMU could start
    // with SIGTERM ignored or blocked, and end_qemu's first request would do nothing.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv.data());
    // With _exit the child skips the exit handlers and the buffered output it copied from the
    // parent.
    _exit(127);
  }
  close(err);
  close(null_in);
  if (pid < 0) return ERR_EXEC;
  // Done in the parent as well as in the child: whichever runs first makes the group, so a kill of
  // -pid works from here on.
  setpgid(pid, pid);
  qemu_pid = pid;
  running_group = pid;
  static bool handler_installed = false;
  if (!handler_installed) handler_installed = atexit(end_group_at_exit) == 0;
  {
    // Lets end_stale_qemu of a later run find this process. Failing to write it does not stop the
    // start.
    FILE* f = fopen(kQemuPidFile, "we");
    if (f) {
      fprintf(f, "%d\n", static_cast<int>(pid));
      fclose(f);
    }
  }
  vm.vm_pid = pid;
  // One clock for the whole log, so that the echo of a later start's guest
  // lines follows the earlier ones.
  if (started_at == 0) started_at = monotonic_time();
  // run deletes the console file before each start, so reading begins at its first byte and no
  // half line of the previous QEMU may remain.
  console_offset = 0;
  console_pending.clear();
  guest_off = false;
  leaving = false;
  guest_resets = 0;
  want_running = true;

  // One deadline covers both waits below, for the monitor and for the saved memory, so a slow
  // first leaves less time for the second.
  double deadline = monotonic_time() + kQemuStartSeconds * time_limit_stretch();
  while (!channel) {
    channel = connect_qmp(monitor_name, 0);
    if (channel) break;
    // Looking for an ended QEMU in each round reports a bad command line at once, with QEMU's own
    // last error line, and not as a timeout.
    if (!qemu_alive()) {
      std::string why = last_line(read_text(kQemuErrorLog));
      log_line("QEMU ended before its monitor answered: %s\n", why.c_str());
      vm_log_line("QEMU: ended at its start: " + why);
      return ERR_EXEC;
    }
    if (monotonic_time() > deadline || command_cut_off_passed()) {
      end_qemu("its monitor never answered");
      return ERR_TIMEOUT;
    }
    sleep_seconds(kLookStep / 2);
  }
  qmp.reset(new QMP_CLIENT(*channel, kQmpReplySeconds * time_limit_stretch()));
  if (qmp->handshake() != 0) {
    end_qemu("its monitor did not answer");
    return ERR_TIMEOUT;
  }
  std::string reply;
  // QEMU reports "inmigrate" while it reads the saved memory. The guest was stopped when it was
  // saved, so it needs an explicit "cont" once loading is over.
  if (!incoming.empty()) {
    vm.restoring = true;
    while (true) {
      if (qmp_call("query-status", "", reply) != 0) return ERR_EXEC;
      std::string status = json_string_member(reply, "status");
      if (status != "inmigrate") break;
      if (monotonic_time() > deadline || command_cut_off_passed()) {
        end_qemu("the saved machine did not load in time");
        return ERR_TIMEOUT;
      }
      sleep_seconds(kLookStep);
    }
    vm.restoring = false;
    if (qmp_call("cont", "", reply) != 0) {
      log_line("ERROR: The restored machine would not run: %s\n", reply.c_str());
      end_qemu("the restored machine would not run");
      return ERR_EXEC;
    }
    vm_log_line("QEMU: resumed from the saved machine's memory");
  }
  bool link = vm.enable_network && !vm.network_suspended;
  qmp_call("set_link", std::string("{\"name\": \"nic1\", \"up\": ") + (link ? "true" : "false") + "}", reply);
  // The answer to set_link itself is not checked, but a monitor lost during it has made qmp_call
  // end QEMU and drop qmp. Without this test a dead QEMU would be reported as online.
  if (!qmp) return ERR_EXEC;
  vm.online = true;
  vm.suspended = false;
  vm.crashed = false;
  return 0;
}

// Watches the new guest for the whole window and returns early only on a failure. At the end it
// compares the clock ticks spent in the guest with those spent in the kernel. On false, why holds
// the text for the log, and ending QEMU is left to run.
bool QEMU_MACHINE::kvm_trial(std::string& why) {
  double started = monotonic_time();
  double until = started + kKvmTrialSeconds * time_limit_stretch();
  double system0 = 0, guest0 = 0;
  bool ticks = system_and_guest_ticks(qemu_pid, system0, guest0);
  std::string reply;
  while (monotonic_time() < until) {
    // Handling events counts the guest's resets, and it can also end QEMU or drop qmp, so the
    // checks follow it.
    take_events();
    if (!qemu_alive()) {
      why = "QEMU ended: " + last_line(read_text(kQemuErrorLog));
      return false;
    }
    if (!qmp) {
      why = "its monitor stopped answering";
      return false;
    }
    if (qmp_call("query-status", "", reply) != 0) {
      why = "its monitor stopped answering";
      return false;
    }
    if (json_string_member(reply, "status") == "internal-error") {
      why = "the guest stopped with a KVM internal error";
      return false;
    }
    // start_qemu set the count to 0, so these are resets of this start. A single one is let pass.
    if (guest_resets >= 2) {
      why = "the guest reset itself again and again";
      return false;
    }
    sleep_seconds(kLookStep * 5);
  }
  // KVM works only where the guest runs under it, which its time tells:
  // the kernel counts what a virtual CPU spends in the guest. A KVM that
  // cannot enter the guest spins in the kernel instead, and on a busy host
  // it may not even spin much in the window: no sign of failure is no
  // proof of a working KVM.
  double system1 = 0, guest1 = 0;
  if (!ticks || !system_and_guest_ticks(qemu_pid, system1, guest1)) {
    why = "the guest's time under KVM could not be read";
    return false;
  }
  // Differences are used so that time spent before the trial, while QEMU was being set up, does
  // not count.
  double system = system1 - system0, guest = guest1 - guest0;
  if (guest <= 0) {
    why = system > 0 ? "the guest does not run: QEMU spends its time in the kernel, the guest gets none"
                     : "the guest got no time of its own under KVM";
    return false;
  }
  // Ticks count real time, which a stretched clock does not.
  double window = (monotonic_time() - started) / time_limit_stretch() * kProcTicksPerSecond;
  // Fails if the kernel took over half the window and the guest less than a tenth of that. In a
  // window of 1000 ticks, 600 of system and 50 of guest fail, while 600 and 60 pass.
  if (window > 0 && system > window / 2 && guest * 10 < system) {
    why = "the guest does not run: QEMU spends its time in the kernel, the guest gets none";
    return false;
  }
  return true;
}

// Clears away an earlier run, prepares the disk and starts QEMU, then tries KVM if that is the
// accelerator. A failed trial ends this QEMU and, if allowed, starts a second one in software
// emulation. Any nonzero return means there is no running guest to poll.
int QEMU_MACHINE::run(bool restore) {
  end_stale_qemu();
  // Whatever is left of an earlier start's console belongs to it.
  unlink(kQemuConsoleFile);
  std::string incoming;
  int retval = prepare_disk(restore, incoming, false);
  if (retval) return retval;
  // The disk is ready, which is all a registration makes under QEMU.
  if (vm.register_only) return ERR_FOPEN;
  if (vm.enable_floppyio) {
    // Made before QEMU starts, because the plan names this image file as the guest's floppy.
    vm.floppy.reset(new FloppyIO(vm.floppy_image_filename, 0));
    if (!vm.floppy->ready()) {
      log_line("Creating virtual floppy image failed. Error Code '%d' Error Message '%s'\n", vm.floppy->error_code,
               vm.floppy->error_text.c_str());
      return ERR_FWRITE;
    }
  }
  log_line("Starting VM. (QEMU, %s)\n", accel == "kvm" ? "KVM" : "software emulation");
  kvm_failure = false;
  retval = start_qemu(accel, incoming);
  // The trial needs a QEMU that has started. One that fails to start under KVM takes the error
  // path below, without a second attempt in emulation.
  if (retval == 0 && accel == "kvm") {
    std::string why;
    if (!kvm_trial(why)) {
      kvm_failure = true;
      log_line("KVM does not work on this host: %s.\n", why.c_str());
      vm_log_line("QEMU: KVM does not work here: " + why);
      end_qemu("KVM does not work");
      vm.online = false;
      if (!allow_tcg) return kQemuNoUsableAccelerator;
      log_line("Software emulation allowed (CORVANE_QEMU_ALLOW_TCG=1): starting the guest without KVM.\n");
      // accel is a member, so later starts through this object go straight to emulation and skip
      // the trial.
      accel = "tcg";
      // The failed start may have written to the disk: begin again from
      // where the first start began.
      if (!restore) unlink(kQemuOverlay);
      retval = prepare_disk(restore, incoming, true);
      if (retval) return retval;
      unlink(kQemuConsoleFile);
      retval = start_qemu(accel, incoming);
    }
  }
  if (retval) {
    log_line("VM failed to start.\n");
    return retval;
  }
  log_line("Successfully started VM. (PID = '%d')\n", vm.vm_pid);
  note_state("running", true);
  return 0;
}

// The usual way to send a command: a lost monitor (QMP_IO) ends QEMU through monitor_lost before
// this returns. Callers must then not touch qmp. Other nonzero results leave QEMU running and are
// for the caller to judge.
int QEMU_MACHINE::qmp_call(const std::string& command, const std::string& arguments, std::string& reply) {
  if (!qmp) return QMP_IO;
  int rc = qmp->execute(command, arguments, reply);
  if (rc == QMP_IO) monitor_lost(command);
  return rc;
}

void QEMU_MACHINE::monitor_lost(const std::string& command) {
  log_line("QEMU's monitor did not answer '%s'.\n", command.c_str());
  vm_log_line("QEMU: the monitor did not answer " + command);
  end_qemu("its monitor does not answer");
  // While leaving, silence from the monitor is part of the way out and does not count as a crash.
  if (!leaving) vm.crashed = true;
  vm.online = false;
}

// Attaches a ready monitor channel without starting a QEMU, and sets the flags as for a guest that
// should be running. The old client goes before the channel it refers to, and no handshake is made
// here.
void QEMU_MACHINE::use_monitor(std::unique_ptr<QMP_CHANNEL> monitor) {
  qmp.reset();
  channel = std::move(monitor);
  qmp.reset(new QMP_CLIENT(*channel, kQmpReplySeconds));
  want_running = true;
  leaving = false;
}

void QEMU_MACHINE::take_events() {
  // qmp is tested in each round because handling an event can end QEMU and reset it.
  std::string line;
  while (qmp && qmp->next_event(line, 0) == 0) handle_event(line);
}

// Turns QEMU's events into the flags that poll reports from. The first event that ends the guest
// sets leaving, so a SHUTDOWN that follows a GUEST_PANICKED changes nothing and sends no second
// "quit".
void QEMU_MACHINE::handle_event(const std::string& line) {
  std::string name = json_string_member(line, "event");
  std::string reason = json_string_member(line, "reason");
  vm_log_line("QEMU event: " + name + (reason.empty() ? "" : " (" + reason + ")"));
  std::string reply;
  if (name == "SHUTDOWN") {
    if (leaving) return;
    bool by_guest = line.find("\"guest\": true") != std::string::npos;
    // The panic is tested by its reason as well, so that it counts as a crash even when the event
    // names the guest as its source.
    if (reason == "guest-panic" || !by_guest) {
      vm.crashed = true;
    } else {
      guest_off = true;
    }
    vm.online = false;
    leaving = true;
    // -no-shutdown keeps QEMU for the event to be read: now it may go.
    if (qmp && qmp->execute("quit", "", reply) == QMP_IO) end_qemu("it did not quit");
  } else if (name == "GUEST_PANICKED") {
    if (leaving) return;
    vm.crashed = true;
    vm.online = false;
    leaving = true;
    if (qmp && qmp->execute("quit", "", reply) == QMP_IO) end_qemu("it did not quit");
  } else if (name == "RESET") {
    ++guest_resets;
  } else if (name == "STOP" && want_running && !leaving) {
    // A stop nobody asked for: QEMU's own (a KVM or disk error).
    if (qmp_call("query-status", "", reply) != 0) return;
    std::string status = json_string_member(reply, "status");
    if (status == "internal-error") {
      kvm_failure = accel == "kvm";
      vm.crashed = true;
      vm.online = false;
      vm_log_line("QEMU: the guest stopped with an internal error (KVM internal error)");
    } else if (status != "running") {
      vm.suspended = true;
    }
  }
}

void QEMU_MACHINE::vm_log_line(const std::string& body) {
  // VirtualBox's VM log stamps lines with the time since the VM process
  // started; the guest log echo orders lines by it, so stamps never repeat.
  double since = started_at > 0 ? monotonic_time() - started_at : 0;
  long long ms = since > 0 ? static_cast<long long>(since * 1000) : 0;
  // A stamp equal to or behind the last one moves one millisecond past it: a second line at 1500
  // ms gets 1501, printed as 00:00:01.501.
  if (ms <= last_stamp_ms) ms = last_stamp_ms + 1;
  last_stamp_ms = ms;
  char stamp[48];
  snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld.%03lld ", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
           ms % 1000);
  std::string line = stamp + body + "\n";
  int fd = open(kQemuVmLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
  }
  vm.vm_log += line;
  if (vm.vm_log.size() > kLogTailSize) {
    // The file keeps all lines; memory keeps a tail. With a limit of 100 and 130 characters held,
    // the search starts at 30 and cuts after the next newline, so the tail begins with a whole
    // line. If there is none, exactly 30 go.
    size_t cut = vm.vm_log.find('\n', vm.vm_log.size() - kLogTailSize);
    vm.vm_log.erase(0, cut == std::string::npos ? vm.vm_log.size() - kLogTailSize : cut + 1);
  }
}

// Reads on from console_offset, at most kConsoleChunk bytes a call; what is left waits for the
// next one. Incomplete lines stay in console_pending between calls.
void QEMU_MACHINE::read_console() {
  int fd = open(kQemuConsoleFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string chunk(kConsoleChunk, '\0');
  ssize_t n = pread(fd, &chunk[0], chunk.size(), static_cast<off_t>(console_offset));
  close(fd);
  if (n <= 0) return;
  console_offset += n;
  console_pending.append(chunk.data(), static_cast<size_t>(n));
  std::vector<std::string> lines;
  take_console_lines(console_pending, lines);
  // A console line without an end grows no further than a log line can.
  if (console_pending.size() > kConsoleChunk) console_pending.clear();
  for (const auto& l : lines) vm_log_line("Guest Log: " + l);
}

// A change seen while log_state is false is not remembered either, so it is still logged by the
// next call that may log.
void QEMU_MACHINE::note_state(const char* state, bool log_state) {
  if (log_state && reported_state != state) {
    log_line("VM state change detected. (old = '%s', new = '%s')\n",
             reported_state.empty() ? "unknown" : reported_state.c_str(), state);
    reported_state = state;
  }
}

// The regular look at the VM: applies the CPU cap, takes in events and console output, then
// derives the state from the flags. It can block for most of a second when a cap is in force
// without a cgroup.
void QEMU_MACHINE::poll(bool log_state) {
  if (duty_percent < 100 && vm.online && !vm.suspended && qemu_alive()) {
    // The CPU cap without a cgroup: QEMU stands for the rest of each second.
    kill(-qemu_pid, SIGSTOP);
    // At 30 percent QEMU is stopped for 0.7 seconds in this call.
    sleep_seconds((100 - duty_percent) / 100.0);
    kill(-qemu_pid, SIGCONT);
  }
  // Events come before the test for an ended QEMU. A guest's own shutdown has then set guest_off
  // and cleared online, and is not mistaken for a crash.
  take_events();
  read_console();
  if (vm.online && !qemu_alive()) {
    log_line("Status Report: QEMU is no longer running.\n");
    vm.online = false;
    if (!guest_off) vm.crashed = true;
  }
  // The end of a QEMU told to quit after the guest powered off.
  if (!vm.online && leaving) qemu_alive();
  const char* state = vm.online ? (vm.suspended ? "paused" : "running") : (vm.crashed ? "aborted" : "poweroff");
  note_state(state, log_state);
  vm.dump_guest_log();
}

// Asks QEMU to quit, waits, and falls back to end_qemu. leaving is set first, so events or a lost
// monitor on the way out do not mark the VM as crashed. With no QEMU running it tidies up and
// succeeds.
int QEMU_MACHINE::poweroff() {
  log_line("Powering off VM.\n");
  leaving = true;
  if (!qemu_alive()) {
    vm.online = false;
    qmp.reset();
    channel.reset();
    return 0;
  }
  std::string reply;
  if (qmp && qmp->execute("quit", "", reply) == QMP_IO) {
    log_line("QEMU's monitor did not answer 'quit'.\n");
  }
  double until = monotonic_time() + kQemuEndSeconds * time_limit_stretch();
  while (qemu_alive() && monotonic_time() < until) sleep_seconds(kLookStep);
  if (qemu_alive()) end_qemu("it did not quit");
  qmp.reset();
  channel.reset();
  vm.online = false;
  vm.suspended = false;
  // A cgroup directory can be removed only when no process is left in it, hence after QEMU's end.
  // If removal fails, the name is kept for tear_down to try again.
  if (!cgroup_dir.empty() && !qemu_alive() && rmdir(cgroup_dir.c_str()) == 0) cgroup_dir.clear();
  if (qemu_alive()) {
    log_line("VM did not power off when requested.\n");
    return ERR_EXEC;
  }
  log_line("Successfully powered off VM.\n");
  return 0;
}

int QEMU_MACHINE::pause() {
  restore_process_priority();
  std::string reply;
  // Cleared before the command goes out, because the STOP event it causes would otherwise be taken
  // for a stop of QEMU's own.
  want_running = false;
  int rc = qmp_call("stop", "", reply);
  if (rc != 0) return ERR_EXEC;
  vm.suspended = true;
  return 0;
}

int QEMU_MACHINE::resume() {
  lower_process_priority();
  std::string reply;
  int rc = qmp_call("cont", "", reply);
  if (rc != 0) return ERR_EXEC;
  // Set once "cont" has succeeded; after a failure the guest still counts as stopped on request.
  want_running = true;
  vm.suspended = false;
  return 0;
}

// Stops the guest, saves it, flushes the file and lets the guest run on. snapshot_taken_at is -1
// until the save is complete, so a failed attempt does not leave the time of an older snapshot
// behind.
int QEMU_MACHINE::create_snapshot(double elapsed_time) {
  log_line("Creating new snapshot for VM.\n");
  vm.snapshot_taken_at = -1;
  if (pause()) return ERR_EXEC;
  SAVE_POLICY policy;
  policy.attempts = 20;
  policy.retry_pause = 0.25;
  policy.migrate_timeout = 600;
  policy.nap = nap;
  std::string note;
  int rc = save_stopped_guest(*qmp, kQemuOverlay, kQemuSavedMachine, policy, note);
  if (rc == SAVE_FAILED) {
    log_line("ERROR: The VM could not be saved%s%s\n", note.empty() ? "." : ": ", note.c_str());
    // The save used the client directly, without qmp_call, so a QEMU that ended meanwhile is
    // noticed here and its client dropped.
    if (qmp && !qemu_alive()) qmp.reset();
    return ERR_EXEC;
  }
  // The save must be on the disk before the checkpoint file names it.
  int fd = open(kQemuSavedMachine, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  if (rc == SAVE_DISK_ONLY) {
    log_line("NOTE: Only the VM's disk was saved (%s); a restart boots the guest afresh from it.\n", note.c_str());
  }
  // Set before resuming: the save is complete, and it stays valid even if the guest cannot be
  // continued.
  vm.snapshot_taken_at = elapsed_time;
  if (resume()) return ERR_EXEC;
  log_line("Checkpoint completed.\n");
  return 0;
}

// QEMU is powered off before its files are deleted. The result is not checked, so the removal goes
// ahead in either case.
void QEMU_MACHINE::tear_down() {
  poweroff();
  log_line("Removing the VM's files.\n");
  for (const char* f : {kQemuOverlay, kQemuBaseDisk, kQemuSavedMachine, kQemuConsoleFile, kQemuPidFile}) unlink(f);
  // The task is over: its image goes as VirtualBox's removal deletes it.
  unlink(vm.image_filename.c_str());
  if (vm.enable_floppyio) unlink(vm.floppy_image_filename.c_str());
  if (!cgroup_dir.empty()) {
    rmdir(cgroup_dir.c_str());
    cgroup_dir.clear();
  }
}

void QEMU_MACHINE::report_vm_logs(bool include_logs) {
  // Reaps a QEMU that has just ended, so that the exit status printed below is its own.
  qemu_alive();
  if (include_logs) {
    fprintf(stderr, "\n    Hypervisor System Log:\n\n%s\n    VM Execution Log:\n\n%s\n    VM Trace Log:\n\n%s",
            read_text(kQemuErrorLog).c_str(), read_text(kQemuVmLog).c_str(), "");
  }
  if (exit_status != 0) fprintf(stderr, "\n    VM Exit Code: %d (0x%x)\n\n", exit_status, exit_status);
}

int QEMU_MACHINE::collect_vm_exit_status(int& status) {
  qemu_alive();
  status = exit_status;
  return 0;
}

namespace {

// Every thread of QEMU: a priority belongs to a thread on Linux.
void set_threads_priority(pid_t pid, int nice) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  if (DIR* d = opendir(path)) {
    while (struct dirent* e = readdir(d)) {
      int tid = atoi(e->d_name);
      // The entries "." and ".." become 0 through atoi and are skipped. Threads created later
      // inherit the priority of the thread that creates them.
      if (tid > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
    closedir(d);
  }
}

}  // namespace

void QEMU_MACHINE::lower_process_priority() {
  if (!qemu_alive()) return;
  set_threads_priority(qemu_pid, kVmNiceRunning);
  log_line("Lowering VM Process priority.\n");
}

void QEMU_MACHINE::restore_process_priority() {
  if (!qemu_alive()) return;
  set_threads_priority(qemu_pid, kVmNiceNormal);
  log_line("Restoring VM Process priority.\n");
}

int QEMU_MACHINE::set_network_access(bool enabled) {
  // Remembered even without a monitor: start_qemu reads it to decide whether the cable is plugged
  // in.
  vm.network_suspended = !enabled;
  if (!qmp) return 0;
  log_line(enabled ? "Enabling network access for VM.\n" : "Suspending network access for VM.\n");
  std::string reply;
  int rc = qmp_call("set_link", std::string("{\"name\": \"nic1\", \"up\": ") + (enabled ? "true" : "false") + "}",
                    reply);
  return rc == 0 ? 0 : ERR_EXEC;
}

int QEMU_MACHINE::set_network_throttle(int kilobytes) {
  (void)kilobytes;
  if (!network_note_logged) {
    network_note_logged = true;
    log_line("NOTE: QEMU's user networking has no bandwidth limit; the network throttle is not applied.\n");
  }
  return 0;
}

// Clamps percent to 1 to 100, then prefers a cgroup limit kept by the kernel. If none can be had,
// duty_percent makes poll stop and continue QEMU instead. Without a running QEMU nothing is
// changed.
int QEMU_MACHINE::set_cpu_throttle(int percent) {
  if (percent < 1) percent = 1;
  if (percent > 100) percent = 100;
  if (!qemu_alive()) return 0;
  log_line("Setting CPU throttle for VM. (%d%%)\n", percent);
  if (percent >= 100 && cgroup_dir.empty()) {
    duty_percent = 100;
    return 0;
  }
  // cgroup v2: a group of QEMU's own below this program's, where this
  // program's group lets one be made and offers the cpu controller.
  if (cgroup_dir.empty()) {
    std::string own;
    if (FILE* f = fopen("/proc/self/cgroup", "re")) {
      char buf[4096];
      size_t n = fread(buf, 1, sizeof buf - 1, f);
      own.assign(buf, n);
      fclose(f);
    }
    if (own.compare(0, 3, "0::") == 0) {
      // From "0::/a/b\n" this takes the four characters "/a/b". The root group "/" becomes empty
      // below, so that the path gets no double slash.
      std::string rel = own.substr(3, own.find('\n') == std::string::npos ? std::string::npos : own.find('\n') - 3);
      std::string dir = "/sys/fs/cgroup" + (rel == "/" ? std::string() : rel) + "/corvane-qemu-" +
                        std::to_string(static_cast<int>(getpid()));
      // EEXIST is accepted because the group may remain from an earlier call of this process.
      // cpu.max is there only if the parent group hands down the cpu controller, and writing the
      // pid moves QEMU with all its threads.
      if ((mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) && file_exists((dir + "/cpu.max").c_str()) &&
          write_small_file(dir + "/cgroup.procs", std::to_string(static_cast<int>(qemu_pid)))) {
        cgroup_dir = dir;
        log_line("CPU throttle through cgroup cpu.max (%s).\n", dir.c_str());
      } else {
        rmdir(dir.c_str());
      }
    }
    // duty_percent still holds the previous value, so the message comes when a cap begins and not
    // at each later change of it.
    if (cgroup_dir.empty() && duty_percent == 100 && percent < 100) {
      log_line("CPU throttle by stopping and continuing QEMU (no cgroup cpu.max to use).\n");
    }
  }
  if (!cgroup_dir.empty()) {
    // The two numbers are microseconds of CPU time and the period they apply to: 30 percent gives
    // "30000 100000". "max" lifts the limit but keeps the group.
    std::string value = percent >= 100 ? "max 100000" : std::to_string(percent * 1000) + " 100000";
    if (write_small_file(cgroup_dir + "/cpu.max", value)) return 0;
    log_line("NOTE: cgroup cpu.max could not be written; stopping and continuing QEMU instead.\n");
    cgroup_dir.clear();
  }
  duty_percent = percent;
  return 0;
}

// Adds the running QEMU's time to that of the ones already ended: 15 seconds from the first and 2
// from the second give 17. The result never falls, even if a reading comes out lower than the
// last.
double QEMU_MACHINE::measure_vm_cpu_time() {
  if (qemu_alive()) cpu_seen = proc_stat_cpu_seconds(qemu_pid);
  double total = cpu_base + cpu_seen;
  if (total > cpu_reported) cpu_reported = total;
  return cpu_reported;
}
