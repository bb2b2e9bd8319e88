// The simulated VM process. startvm starts it detached; it writes the VM's
// VBox.log, keeps the machine state up to date, burns a little real CPU in
// itself and two children, and plays the guest script: guest log lines,
// files in the shared folder, floppy messages, network traffic, crashes.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "floppyio/floppyio.h"
#include "tools/vboxmanage/guest_script.h"
#include "tools/vboxmanage/qemu_headless.h"
#include "tools/vboxmanage/standin_model.h"
#include "tools/vboxmanage/standin_kvm.h"
#include "tools/vboxmanage/standin_profile.h"
#include "tools/vboxmanage/standin_settings.h"
#include "tools/vboxmanage/standin_shapes.h"
#include "tools/vboxmanage/vm_log.h"

namespace fs = std::filesystem;

namespace {

// Set by the signal handler and read by the main loop. volatile sig_atomic_t is the type that the
// language allows a handler to write and the interrupted code to read.
volatile sig_atomic_t g_term = 0;
volatile sig_atomic_t g_save = 0;
volatile sig_atomic_t g_acpi = 0;
volatile sig_atomic_t g_cont = 0;

// Just sets flags, because logging, locking or writing files isn't allowed in a signal handler.
// The main loop does the work on its next pass: SIGTERM and SIGINT power off, SIGUSR1 saves the
// state, SIGUSR2 presses the power button, and SIGCONT marks the end of a stop.
void on_signal(int sig) {
  if (sig == SIGTERM || sig == SIGINT) g_term = 1;
  if (sig == SIGUSR1) g_save = 1;
  if (sig == SIGUSR2) g_acpi = 1;
  if (sig == SIGCONT) g_cont = 1;
}

double mono() { return vm_monotonic(); }

// CPU time used by this process alone, without its children. It stands still while the process
// sleeps or is stopped, which lets burn use a set amount of CPU however busy the host is.
double cpu_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wall() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Zero and negative times return at once, which the main loop needs when a pass took longer than
// its tick. A signal cuts the sleep short and the rest isn't slept, so a request is seen quickly.
// 1.25 becomes 1 second and 250000000 nanoseconds.
void nap(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  nanosleep(&ts, nullptr);
}

void burn(double seconds) {
  double until = cpu_seconds() + seconds;
  // volatile keeps the compiler from dropping a loop whose result nobody reads. The clock is asked
  // once in 1000 rounds, so the target is overshot by a little.
  volatile unsigned long x = 0;
  while (cpu_seconds() < until) {
    for (int i = 0; i < 1000; ++i) x = x + static_cast<unsigned long>(i);
  }
}

// Puts a space before the revision: "4.3.12r93733" becomes "4.3.12 r93733". A version without an r
// is returned as it is.
std::string version_for_log(const SETTINGS& s) {
  std::string v = s.version();
  size_t r = v.rfind('r');
  return r == std::string::npos ? v : v.substr(0, r) + " " + v.substr(r);
}

// Prefers the share called "shared", else the first one, else null. The pointer leads into m, so
// it must not be kept across reload, which replaces m.
const SHARED_FOLDER* guest_share(const MACHINE& m) {
  for (const auto& s : m.shared_folders) {
    if (s.name == "shared") return &s;
  }
  return m.shared_folders.empty() ? nullptr : &m.shared_folders.front();
}

std::string floppy_image(const MACHINE& m) {
  for (const auto& a : m.attachments) {
    if (a.type == "fdd" && !a.location.empty()) return a.location;
  }
  return "";
}

// A guest path must stay inside its share.
bool safe_relative(const std::string& p) {
  if (p.empty() || p[0] == '/') return false;
  fs::path rel(p);
  // Whole path parts are compared, so "a..b" passes while "a/../b" is refused.
  for (const auto& part : rel) {
    if (part == "..") return false;
  }
  return true;
}

// The state of one simulated machine and the actions on it. main fills it, then advances
// guest_time and runs the script's events from next_event on. m is a copy of the shared machine
// record: changes meant for other processes go through update_machine, and theirs arrive through
// reload.
struct GUEST {
  std::string home, uuid;
  MACHINE m;  // as last read
  SETTINGS settings;
  VM_LOG log;
  GUEST_SCRIPT script;
  size_t next_event = 0;
  double guest_time = 0;
  // Bytes are kept as double because a rate times a short tick is seldom a whole number, and
  // cutting the fraction each time would lose traffic.
  double rx = 0, tx = 0, rx_rate = 0, tx_rate = 0;
  double cpu_percent = 2;
  bool frozen = false;  // guru meditation: the guest no longer runs
  int floppy_count = 0;
  std::vector<pid_t> children;
  std::string guest_log_prefix = "Guest Log: ";
  STANDIN_SHAPES shapes;

  // Puts the guest's progress and traffic counters where other processes can read them. The main
  // loop calls it on each pass, and the ways out that save or power off call it last, so that the
  // final values stay.
  void write_runtime() {
    KV_FILE kv;
    kv.set_double("guest_time", guest_time);
    kv.set_double("rx", rx);
    kv.set_double("tx", tx);
    kv.set_int("pid", getpid());
    kv_save(runtime_file(home, uuid), kv, "Runtime");
  }

  void reload() {
    // Loading into a fresh object keeps the last good copy in m when the file can't be read or
    // belongs to another machine.
    MACHINE fresh;
    if (load_machine_file(m.settings_file, fresh) == 0 && fresh.uuid == uuid) m = fresh;
  }

  bool cable_on() const { return m.nics[0].attachment != "none" && m.nics[0].cable; }

  // Caps a rate at the limit of the first adapter's bandwidth group: 100000 with a limit of 50000
  // gives 50000. Without a group, with an unknown one or with a limit of 0 the rate is unchanged.
  double limit_rate(double rate) const {
    const std::string& g = m.nics[0].bandwidth_group;
    if (g.empty()) return rate;
    for (const auto& b : m.bandwidth_groups) {
      if (b.name == g && b.limit > 0 && rate > static_cast<double>(b.limit)) return static_cast<double>(b.limit);
    }
    return rate;
  }

  // A missing share or a refused name gets a log line and the guest goes on, as a bad script line
  // should not end the VM. Parent folders are made as needed, and a failure there isn't reported.
  void write_share_file(const std::string& name, const std::string& text, bool append_mode) {
    const SHARED_FOLDER* share = guest_share(m);
    if (!share) {
      log.line("VBoxSim: no shared folder for '" + name + "'");
      return;
    }
    if (!safe_relative(name)) {
      log.line("VBoxSim: refused guest path '" + name + "'");
      return;
    }
    std::string path = share->host_path + "/" + name;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (append_mode) append_file(path, text);
    else write_file_atomic(path, text);
  }

  // The share's path for a guest-made name; "" (logged) when there is none.
  std::string share_path(const std::string& name) {
    const SHARED_FOLDER* share = guest_share(m);
    if (!share) {
      log.line("VBoxSim: no shared folder for '" + name + "'");
      return "";
    }
    if (!safe_relative(name)) {
      log.line("VBoxSim: refused guest path '" + name + "'");
      return "";
    }
    return share->host_path + "/" + name;
  }

  // Links a guest could make in a share that allows them: a symbolic link
  // with the target as written, or a second name of a file reached from
  // the share (the target may lead out of it, as a host file would be).
  void make_link(const std::string& target, const std::string& name, bool hard) {
    std::string path = share_path(name);
    if (path.empty()) return;
    const SHARED_FOLDER* share = guest_share(m);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // The two kinds read the target differently. For name "d/l" and target "a.txt", the hard link
    // needs a.txt at the top of the share, while the symbolic link keeps the bare text and so
    // points to d/a.txt.
    int rc = hard ? link((share->host_path + "/" + target).c_str(), path.c_str())
                  : symlink(target.c_str(), path.c_str());
    if (rc != 0) log.line("VBoxSim: cannot link '" + name + "' to '" + target + "': " + strerror(errno));
  }

  // Writes text as name the moment the host opens, moves or removes the
  // file there now: the guest's next trigger coming while the host handles
  // the last one. A child process waits for that, so the script goes on.
  void rewrite_when_taken(const std::string& name, const std::string& text) {
    std::string path = share_path(name);
    if (path.empty()) return;
    std::string dir = fs::path(path).parent_path().string();
    std::string leaf = fs::path(path).filename().string();
    // The watch is on the folder, not the file, so it still works when the file is replaced or
    // removed. It is set before the fork, so events that come while the child starts are queued
    // and not missed.
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_MOVED_FROM | IN_DELETE) < 0) {
      log.line("VBoxSim: cannot watch '" + name + "': " + strerror(errno));
      if (fd >= 0) close(fd);
      return;
    }
    // Written ahead, so that the moment comes down to one rename.
    std::string ready = dir + "/.rewrite-" + leaf + ".tmp";
    if (!write_file_atomic(ready, text)) {
      log.line("VBoxSim: cannot prepare the rewrite of '" + name + "'");
      close(fd);
      return;
    }
    pid_t c = fork();
    // The parent closes its copy of the watch and goes on with the script. The child's pid is kept
    // so that kill_children ends it if the host never touches the file.
    if (c != 0) {
      close(fd);
      if (c > 0) children.push_back(c);
      return;
    }
    // The kernel packs records of varying length into this buffer. The alignment is needed because
    // it is read through inotify_event pointers.
    alignas(struct inotify_event) char buf[4096];
    while (true) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        // The signal handlers are inherited without automatic restart, so a signal, such as the
        // one that ends a pause, can break off the read. It is then tried again.
        if (n < 0 && errno == EINTR) continue;
        _exit(1);
      }
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        // Events for the folder itself have no name, and other files in it have a different one;
        // just an event for the watched file counts.
        if (e->len > 0 && leaf == e->name) {
          rename(ready.c_str(), path.c_str());
          // _exit leaves without the parent's clean-up code, whose open log and other objects the
          // child shares by copy.
          _exit(0);
        }
        // len includes the padding after the name, so header plus len leads to the next record.
        p += sizeof(struct inotify_event) + e->len;
      }
    }
  }

  // All are killed before the first wait, so they end together. SIGKILL also ends a child that is
  // stopped. The list is emptied so that a second call can't hit pids that have been reused.
  void kill_children() {
    for (pid_t c : children) kill(c, SIGKILL);
    for (pid_t c : children) waitpid(c, nullptr, 0);
    children.clear();
  }

  void state_lines(const char* from, const char* to, const char* console) {
    log.line(std::string("Changing the VM state from '") + from + "' to '" + to + "'");
    if (console) log.line(std::string("Console: Machine state changed to '") + console + "'");
  }

  // The first half of a power-off, with the guest's state dump.
  void powering_off() {
    state_lines("RUNNING", "POWERING_OFF", nullptr);
    log.block(power_off_dump());
    state_lines("POWERING_OFF", "OFF", "Stopping");
  }

  // The second half: the VM is destroyed, its statistics written.
  void destroyed() {
    state_lines("OFF", "DESTROYING", nullptr);
    log.block(statistics_dump());
    state_lines("DESTROYING", "TERMINATED", "PoweredOff");
  }

  // The way out for a guest that shuts itself down. The log, counters and children are dealt with
  // first and "poweroff" is recorded last, so whoever sees that state finds all the rest complete.
  [[noreturn]] void end_by_guest() {
    powering_off();
    update_machine(home, uuid, [&](MACHINE& mm) { mm.set_state("stopping", wall()); });
    // Keeps "stopping" visible for a moment, so that other commands can meet a machine in that
    // state.
    nap(settings.get_double("stop_delay", 0.02));
    destroyed();
    write_runtime();
    kill_children();
    pid_t self = getpid();
    update_machine(home, uuid, [&](MACHINE& mm) {
      // If the record names another process by now, the machine is no longer this one's, and its
      // state and pid are left alone.
      if (mm.vm_pid != self) return;
      mm.set_state("poweroff", wall());
      mm.vm_pid = 0;
      mm.vm_pid_start = 0;
      mm.session_type.clear();
    });
    // _exit runs no destructors, so whatever has to last must be written before this point.
    _exit(0);
  }

  // Lines until about the given bytes are written: the guest's (repeating
  // its text), or VirtualBox's in the shape of a register dump.
  void fill_log(bool guests, const std::vector<std::string>& a) {
    double bytes = atof(a[0].c_str());
    std::string text = a.size() > 1 ? a[1] : "filler";
    size_t written = 0;
    for (unsigned long n = 0; static_cast<double>(written) < bytes; n++) {
      char dump[96];
      // The counter and its multiple make each line different, while the fixed rbx and rcx values
      // let a reader pick these lines out. The text is 83 characters, so it fits the buffer.
      snprintf(dump, sizeof dump, "rax=%016lx rbx=0000000000000010 rcx=0000000000000000 rdx=%016lx", n, n * 7);
      std::string l = guests ? guest_log_prefix + text : std::string(dump);
      log.line(l);
      written += l.size() + 16;
    }
  }

  // Plays one script event. Arguments that may be left out are tested by size here; the others are
  // indexed directly, so the parser must have supplied them. An unknown action does nothing.
  void run_event(const GUEST_EVENT& e) {
    const std::vector<std::string>& a = e.args;
    if (e.action == "log") {
      log.line(guest_log_prefix + a[0]);
    } else if (e.action == "vmlog") {
      log.line(a[0]);
    } else if (e.action == "logfill" || e.action == "vmlogfill") {
      fill_log(e.action == "logfill", a);
    } else if (e.action == "file") {
      write_share_file(a[0], a.size() > 1 ? a[1] : "", false);
    } else if (e.action == "append") {
      write_share_file(a[0], a[1], true);
    } else if (e.action == "link") {
      make_link(a[0], a[1], false);
    } else if (e.action == "hardlink") {
      make_link(a[0], a[1], true);
    } else if (e.action == "mkdir") {
      std::string path = share_path(a[0]);
      std::error_code ec;
      if (!path.empty()) fs::create_directories(path, ec);
    } else if (e.action == "rewrite-when-taken") {
      rewrite_when_taken(a[0], a.size() > 1 ? a[1] : "");
    } else if (e.action == "fraction") {
      write_share_file(a[0], a[1] + "\n", false);
    } else if (e.action == "floppy-send") {
      std::string img = floppy_image(m);
      if (img.empty()) {
        log.line("VBoxSim: no floppy attached for floppy-send");
        return;
      }
      // F_GUEST_LAYOUT opens the image from the guest's end, so the message lands where the host
      // side reads.
      FloppyIO f(img, F_GUEST_LAYOUT | F_NOCREATE | F_KEEP_IMAGE);
      if (f.ready()) f.send(a[0]);
    } else if (e.action == "net") {
      // A one-off transfer without a cable is lost for good. netrate is stored whether or not
      // there is a cable, because the main loop tests the cable each time it adds traffic.
      if (cable_on()) {
        rx += atof(a[0].c_str());
        tx += atof(a[1].c_str());
      }
    } else if (e.action == "netrate") {
      rx_rate = atof(a[0].c_str());
      tx_rate = atof(a[1].c_str());
    } else if (e.action == "cpu") {
      cpu_percent = atof(a[0].c_str());
    } else if (e.action == "poweroff") {
      end_by_guest();
    } else if (e.action == "crash") {
      // Counters are written and children ended first, since nothing can run after SIGKILL. The
      // machine record is left untouched on purpose: it goes on naming a process that no longer
      // exists, as after a real crash.
      write_runtime();
      kill_children();
      signal(SIGKILL, SIG_DFL);
      raise(SIGKILL);
    } else if (e.action == "guru") {
      std::string code = a.empty() ? "VERR_EM_NO_MEMORY" : a[0];
      std::string number = code == "VERR_EM_NO_MEMORY" ? "-1114" : code == "VERR_SVM_IN_USE" ? "-4054" : "-1";
      log.line("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
      log.line("!!");
      log.line("!!         VCPU0: Guru Meditation " + number + " (" + code + ")");
      log.line("!!");
      log.line("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
      // The fatal dump follows the banner within the same moment and
      // pushes it far back (about 300 KB in real logs).
      log.block(guru_dump(static_cast<size_t>(settings.get_double("guru_dump_bytes", 297000))));
      state_lines("RUNNING", "GURU_MEDITATION", "Stuck");
      // The process stays alive and the main loop keeps turning, but no more events, guest time or
      // CPU load follow until someone ends the VM.
      frozen = true;
      update_machine(home, uuid, [&](MACHINE& mm) { mm.set_state("gurumeditation", wall()); });
    } else if (e.action == "hostmemlow") {
      log.line("PGM: Failed to procure handy pages; rc=VERR_NO_MEMORY rcAlloc=VINF_SUCCESS rcSeed=VINF_SUCCESS cHandyPages=0x0");
      log.line("VM: Raising runtime error 'HostMemoryLow' (fFlags=0x2)");
      state_lines("RUNNING", "SUSPENDING", nullptr);
      state_lines("SUSPENDING", "SUSPENDED", "Paused");
      log.line("Console: VM runtime error: fatal=false, errorID=HostMemoryLow message=\"Unable to allocate and lock "
               "memory. The virtual machine will be paused. Please close applications to free up memory or close the VM\"");
      update_machine(home, uuid, [&](MACHINE& mm) { mm.set_state("paused", wall()); });
      // The local copy is changed too, because the event loop tests it before the next reload.
      // Without this, further events due in the same pass would still run in a paused guest.
      m.state = "paused";
    }
  }

  // Reads the single flag byte for the guest's direction before opening the channel, so a pass
  // without a message costs little. A missing image, a short read or a flag other than 1 means
  // nothing to do.
  void poll_floppy() {
    std::string img = floppy_image(m);
    if (img.empty()) return;
    int fd = open(img.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char flag = 0;
    ssize_t n = pread(fd, &flag, 1, kFloppyImageSize - 2);
    close(fd);
    if (n != 1 || flag != 1) return;
    FloppyIO f(img, F_GUEST_LAYOUT | F_NOCREATE | F_KEEP_IMAGE);
    std::string text;
    if (!f.ready() || f.receive(text) < 0) return;
    // Counted after a successful receive, so the numbered files have no gaps. The numbered file is
    // written before floppy.txt, so a reader that waits for floppy.txt finds both.
    ++floppy_count;
    std::string dir = guest_record_folder(home, m.name);
    write_file_atomic(dir + "/floppy-" + std::to_string(floppy_count) + ".txt", text);
    write_file_atomic(dir + "/floppy.txt", text);
    log.line(guest_log_prefix + "floppy: received " + std::to_string(text.size()) + " bytes");
  }
};

// Burns CPU in a child until the parent ends. share is fixed at the fork, so a later cpu event
// changes the load of the parent alone.
void child_loop(pid_t parent, double share) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal works from the moment it is asked for. If the parent ended between the fork
  // and that call, no signal would come, so the parent is checked once by hand.
  if (getppid() != parent) _exit(0);
  // The inherited handler would just set a flag that this loop doesn't read.
  signal(SIGTERM, SIG_DFL);
  while (true) {
    // A share of 15 burns 0.0075 seconds and then sleeps 0.05.
    burn(0.05 * share / 100.0);
    nap(0.05);
    if (getppid() != parent) _exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string uuid, name;
  // Stopping one short of the end guarantees that an option has a value after it; an option as the
  // last word is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--startvm" || a == "-s") uuid = argv[++i];
    else if (a == "--comment") name = argv[++i];
  }
  if (uuid.empty()) {
    fprintf(stderr, "VBoxHeadless: --startvm <uuid> is required\n");
    return 1;
  }
  struct sigaction sa;
  // The cleared structure also means no SA_RESTART, so slow calls return when a signal comes.
  // SIGHUP and SIGPIPE are ignored below so that a lost terminal or reader doesn't end a detached
  // VM.
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGUSR2, &sa, nullptr);
  sigaction(SIGCONT, &sa, nullptr);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  GUEST g;
  // Set before anything is logged, as the stamps count from here.
  g.log.start = mono();
  g.home = resolve_user_home();
  g.uuid = uuid;
  g.settings.load(g.home);
  pid_t self = getpid();
  long long self_start = process_start_time(self);
  bool restoring = false;
  // Takes the machine over under one update. The start time is stored with the pid because pids
  // are reused, and the pair tells this process from a later one. "restoring" has to be noted now,
  // since the state is changed to "running" further down.
  if (!update_machine(g.home, uuid, [&](MACHINE& mm) {
        mm.vm_pid = self;
        mm.vm_pid_start = self_start;
        restoring = mm.state == "restoring";
        g.m = mm;
      })) {
    return 1;
  }
  const STANDIN_PROFILE profile = standin_profile(g.settings.version());
  g.shapes = standin_shapes(profile, g.settings.version(), g.settings.get("host_kind", "linux"));
  g.guest_log_prefix = g.settings.get("guest_log_prefix", profile.guest_log_prefix);
  std::error_code mkdir_error;
  fs::create_directories(g.home + "/standin-run", mkdir_error);
  // Comes after the record was read, because the log folder is taken from it. From here on
  // failures can be logged.
  g.log.open_rotated(g.m.log_folder());

  struct utsname u;
  uname(&u);
  std::string session = getenv("VBOXSIM_SESSION_TYPE") ? getenv("VBOXSIM_SESSION_TYPE") : "headless";
  // From 6.0 the first line is stamped like every other.
  g.log.raw((g.shapes.stamped_first_line ? g.log.stamp() : std::string()) + "VirtualBox VM " +
            version_for_log(g.settings) + " linux.amd64 (" + g.shapes.build_date + ") release log\n");
  // The first 23 characters hold the date, the time and three decimals; six zeros make them nine.
  g.log.line("Log opened " + iso_time(wall(), true).substr(0, 23) + "000000Z");
  g.log.line("Build Type: release");
  g.log.line("OS Product: Linux");
  g.log.line(std::string("OS Release: ") + u.release);
  g.log.line(std::string("OS Version: ") + u.version);
  g.log.line("Host RAM: 7850MB total, 2310MB available");
  g.log.line(std::string("Executable: /usr/lib/virtualbox/") + (session == "headless" ? "VBoxHeadless"
                                             : profile.at_least(6, 1, 0) ? "VirtualBoxVM" : "VirtualBox"));
  g.log.line("Process ID: " + std::to_string(self));
  g.log.line("Package type: LINUX_64BITS_GENERIC");
  g.log.line("Installed Extension Packs:");
  if (g.settings.get_bool("extpack", true)) {
    g.log.line("  " + profile.extension_pack_name + " (Version: " +
               g.settings.get("extpack_version", g.settings.short_version()) + " r" + g.settings.revision() +
               "; VRDE Module: " + profile.vrde_module + ")");
  } else {
    g.log.line("  None installed!");
  }
  if (g.shapes.wrapped_components) {
    g.log.line(std::string("Console: Machine state changed to '") + (restoring ? "Restoring" : "Starting") + "'");
  }
  g.log.line("Guest OS type: '" + g.m.ostype + "'");

  std::string script_path = guest_script_path(g.home, g.settings.get("guest_script", ""), g.m.name);
  std::string script_text;
  if (!script_path.empty() && read_whole_file(script_path, script_text)) {
    std::vector<std::string> errors;
    g.script = parse_guest_script(script_text, errors);
    // Bad script lines are logged and the VM still starts with what could be parsed.
    for (const auto& e : errors) g.log.line("VBoxSim: guest script " + e);
  }
  g.cpu_percent = g.script.cpu_percent;
  g.log.block(cfgm_dump(g.m));

  // Real-VM mode: QEMU runs the guest; its disk is readied here so that a
  // failure takes the usual power-up failure path.
  REAL_VM real;
  bool real_mode = real_vm_wanted(g.settings);
  if (real_mode) {
    real.home = g.home;
    real.uuid = uuid;
    real.m = g.m;
    real.settings = g.settings;
    real.restoring = restoring;
    real.guest_log_prefix = g.guest_log_prefix;
    real.script = g.script;
    // Skipped when the script already asks for a failure. prepare_real_vm writes its own failure
    // into the same two fields, so this must come before verr is taken from them.
    if (g.script.powerup_error.empty()) prepare_real_vm(real, g.log, g.script.powerup_error, g.script.powerup_message);
  }
  // The first cause found wins: the script or QEMU set-up, then the missing driver, then KVM on
  // the host, then the remote desktop server. Each later check runs just while verr is empty.
  std::string verr = g.script.powerup_error;
  if (verr.empty() && !g.settings.get_bool("vboxdrv_loaded", true)) verr = "VERR_VM_DRIVER_NOT_INSTALLED";
  // The failure's own lines before "Power up failed"; empty: the generic
  // shape of a failed hardware-acceleration set-up.
  std::vector<std::string> failure_lines;
  std::string failure_text;
  // Where VBox.log says the hardware-acceleration set-up failed: 7.2 moved
  // it to another source file.
  const std::string hm_site =
      !profile.hm_init_site.empty()
          ? profile.hm_init_site
          : std::string("/home/vbox/tinderbox/") + g.shapes.build_tree + "/src/VBox/VMM/VMMR3/HM.cpp(" +
                std::to_string(g.shapes.hm_init_line) + ") int " +
                (g.shapes.wrapped_components ? "HMR3Init(PVM)" : "HMR3InitCompleted(PVM, VMINITCOMPLETED)");
  if (verr.empty()) {
    // host_root lets a test show the stand-in another host than the
    // program's, so that a start the program lets through meets KVM.
    const char* root = getenv("CORVANE_HOST_ROOT");
    // A host_root in the settings goes before the environment variable; with neither, an empty
    // root is passed.
    STANDIN_KVM_FAILURE kvm = standin_kvm_failure(profile, g.settings.get("host_root", root ? root : ""), hm_site);
    verr = kvm.status;
    failure_lines = kvm.log_lines;
    failure_text = kvm.message;
  }
  if (verr.empty() && g.m.vrde) {
    // The provider the VM names, else the one set for all VMs
    // (vrde_default_extpack stands for "setproperty vrdeextpack").
    std::string provider = g.m.vrde_extpack.empty() ? g.settings.get("vrde_default_extpack", "") : g.m.vrde_extpack;
    // A VM fails here just when the installed pack is the named provider and has no server module.
    // A provider that isn't the installed pack leaves server false, and the VM starts with the
    // "not available" line.
    bool pack_installed = g.settings.get_bool("extpack", true) && provider == profile.extension_pack_name;
    bool server;
    if (!provider.empty()) {
      server = pack_installed && !profile.vrde_module.empty();
      if (pack_installed && !server) {
        verr = "VERR_GENERAL_FAILURE";
        failure_lines = {"ERROR [COM]: aRC=VBOX_E_OBJECT_NOT_FOUND (0x80bb0001) aIID={c8fdc3e8-0b6f-4e4b-9a8e-7d0e1b6f0c3b} "
                         "aComponent={ExtPackWrap} aText={The extension pack '" + provider +
                             "' does not include a VRDE module}, preserve=false aResultDetail=0",
                         "VRDE: Failed: (VERR_GENERAL_FAILURE): Failed to launch the Remote Desktop Extension server "
                         "(VERR_GENERAL_FAILURE)"};
        failure_text = "Failed to launch the Remote Desktop Extension server (VERR_GENERAL_FAILURE)";
      }
    } else {
      // The default provider: VirtualBox's own server from 7.2.6 (which
      // users report as not available; vrde_builtin_server plays one that
      // works), the pack's before.
      server = profile.remote_desktop_in_base ? g.settings.get_bool("vrde_builtin_server", false)
                                              : g.settings.get_bool("extpack", true) && !profile.vrde_module.empty();
    }
    if (verr.empty()) {
      g.log.line(server ? "VRDE: loaded version 4 of the server." : "VRDE: VirtualBox Remote Desktop Extension is not available.");
    }
  }
  if (!verr.empty()) {
    // The VM is never created: no state-change line, only the console's.
    std::string text = !failure_text.empty()                ? failure_text
                       : g.script.powerup_message.empty() ? powerup_failure_text(verr)
                                                          : g.script.powerup_message;
    const char* fail = g.shapes.windows_host ? "E_FAIL" : "NS_ERROR_FAILURE";
    if (failure_lines.empty()) {
      g.log.line("VMSetError: " + hm_site + "; rc=" + verr);
      // Drops the status at the end: "VT-x is not available (VERR_VMX_NO_VMX)" is logged as "VT-x
      // is not available". Without " (" the whole text stays, as rfind gives npos.
      g.log.line("VMSetError: " + text.substr(0, text.rfind(" (")));
      g.log.line(std::string("ERROR [COM]: aRC=") + fail + " (0x80004005) aIID={8ab7c520-2442-4b66-8d74-4ff1e195d2b6} "
                 "aComponent={" + standin_component(g.shapes, "Console") + "} aText={" + text + "}, preserve=false" +
                 (g.shapes.wrapped_components ? " aResultDetail=0" : ""));
    }
    for (const std::string& line : failure_lines) g.log.line(line);
    if (g.shapes.wrapped_components) g.log.line("Console: Machine state changed to 'PoweredOff'");
    g.log.line("Power up failed (vrc=" + verr + ", " + g.shapes.powerup_result_label + fail + " (0X80004005))");
    // The text is left in the record because the log is otherwise its one way out of this process.
    // Clearing the pid, its start time and the session in the same update frees the machine, so it
    // reads as powered off and not as aborted.
    update_machine(g.home, uuid, [&](MACHINE& mm) {
      mm.powerup_error = text;
      mm.set_state("poweroff", wall());
      mm.vm_pid = 0;
      mm.vm_pid_start = 0;
      mm.session_type.clear();
    });
    return 1;
  }
  g.state_lines("CREATING", "CREATED", nullptr);
  g.state_lines("CREATED", restoring ? "LOADING" : "POWERING_ON", nullptr);
  // With a real VM the rest of this function, including the script loop, is not used.
  if (real_mode) return run_real_vm(real, g.log);
  nap(g.script.start_delay);
  // A guest resumed from a saved state goes on where the state was saved; a
  // booted one starts from the beginning of its script.
  g.guest_time = restoring ? g.m.start_guest_time : 0;
  // On a restore, events up to the saved time are passed over, so their log lines and files don't
  // appear twice. netrate and cpu are played again, because they set values that this new process
  // doesn't have. With a state saved at 0.3, an event at 0.1 is skipped and one at 0.6 still
  // comes.
  while (g.next_event < g.script.events.size() && restoring &&
         g.script.events[g.next_event].at <= g.guest_time) {
    const GUEST_EVENT& e = g.script.events[g.next_event++];
    if (e.action == "netrate" || e.action == "cpu") g.run_event(e);
  }
  if (restoring) {
    g.state_lines("LOADING", "SUSPENDED", nullptr);
    g.state_lines("SUSPENDED", "RESUMING", nullptr);
    g.state_lines("RESUMING", "RUNNING", "Running");
  } else {
    g.state_lines("POWERING_ON", "RUNNING", "Running");
  }
  // Written before "running" is recorded, so a reader that sees that state finds this process's
  // values and not those of an earlier run.
  g.write_runtime();
  update_machine(g.home, uuid, [&](MACHINE& mm) {
    // Changes the state just from the two starting states, so a command that has set another one
    // in the meantime isn't overridden.
    if (mm.state == "starting" || mm.state == "restoring") mm.set_state("running", wall());
    // A saved state can be used once: the guest moves on from here, so the file and its entry go
    // together.
    if (restoring && !mm.state_file.empty()) {
      std::error_code ec;
      fs::remove(mm.state_file, ec);
      mm.state_file.clear();
    }
    g.m = mm;
  });

  int nchildren = static_cast<int>(g.settings.get_double("vm_children", 2));
  for (int i = 0; i < nchildren && i < 4; ++i) {
    pid_t c = fork();
    // child_loop never returns, so a child can't fall through into the parent's loop. Each child
    // gets half the percentage, and at most four are made whatever the setting says.
    if (c == 0) child_loop(self, g.cpu_percent / 2);
    if (c > 0) g.children.push_back(c);
  }

  const double tick = 0.02;
  double last = mono();
  // A test that forgets its VM must not leave it running for ever: the VM
  // process ends when its user home is removed or after vm_lifetime seconds.
  const double lifetime_end = mono() + g.settings.get_double("vm_lifetime", 1800);
  struct stat home_st;
  double next_floppy = 0;
  while (true) {
    // Logs the power-off but leaves the machine record alone, unlike end_by_guest; the new state
    // is up to the sender of the signal.
    if (g_term) {
      g.powering_off();
      g.destroyed();
      g.write_runtime();
      g.kill_children();
      return 0;
    }
    if (g_save) {
      g.state_lines("RUNNING", "SAVING", "Saving");
      g.state_lines("SAVING", "SUSPENDED", nullptr);
      g.state_lines("SUSPENDED", "TERMINATED", "Saved");
      // guest_time must be on disk before the exit, as it marks how far the script got.
      g.write_runtime();
      g.kill_children();
      return 0;
    }
    if (g_acpi) {
      g_acpi = 0;
      g.log.line("Guest ACPI: power button pressed");
      nap(g.settings.get_double("acpi_delay", 0.1));
      // Does not return, so the steps below are not reached after a button press.
      g.end_by_guest();
    }
    double now = mono();
    // Checked on each pass, so a VM whose test folder was deleted ends by itself. No state is
    // recorded, so the machine is left naming a process that has gone.
    if (now > lifetime_end || stat(g.home.c_str(), &home_st) != 0) {
      g.log.line("VBoxSim: VM process ends on its own (home gone or lifetime over)");
      g.kill_children();
      return 2;
    }
    double dt = now - last;
    last = now;
    // A stop (pause) shows as a gap; the guest did not run during it.
    if (g_cont) {
      g_cont = 0;
      dt = 0;
    }
    // Limits the jump after a stall of the host: 1.5 seconds without a turn count as 0.2 for the
    // guest, so the timeline slows down and doesn't leap.
    if (dt > 0.2) dt = 0.2;
    // Commands given to the running VM, such as a changed cable, CPU cap or state, take effect
    // here, one tick late at most when the loop keeps pace.
    g.reload();
    bool runs = !g.frozen && (g.m.state == "running" || g.m.state == "livesnapshotting");
    if (runs) {
      g.guest_time += dt;
      if (g.cable_on()) {
        g.rx += g.limit_rate(g.rx_rate) * dt;
        g.tx += g.limit_rate(g.tx_rate) * dt;
      }
      // Plays all events that are due, in order. The index moves on before the event runs, so none
      // is played twice. A guest that froze or paused leaves the rest for later.
      while (g.next_event < g.script.events.size() && g.script.events[g.next_event].at <= g.guest_time) {
        g.run_event(g.script.events[g.next_event++]);
        if (g.frozen || g.m.state == "paused") break;
      }
    }
    if (g.script.reads_floppy && now >= next_floppy) {
      g.poll_floppy();
      next_floppy = now + 0.05;
    }
    g.write_runtime();
    double cap = g.m.cpu_cap > 0 ? g.m.cpu_cap : 100;
    // With cpu at 30 and a cap of 40, a tick of 0.02 burns 0.0024 seconds. A cap of 0 counts as
    // 100 above.
    if (runs) burn(tick * g.cpu_percent / 100.0 * cap / 100.0);
    // Sleeps for what is left of the tick after the work, so the work doesn't stretch the period
    // unless it takes longer than the tick.
    nap(tick - (mono() - now));
  }
}
