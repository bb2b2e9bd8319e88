// Entry of the VBoxManage stand-in: global options, faults around the
// command, the journal record and the output.
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vboxmanage/standin_commands.h"
#include "tools/vboxmanage/standin_faults.h"
#include "tools/vboxmanage/standin_journal.h"
#include "tools/vboxmanage/vm_session.h"

namespace {

double now_seconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// readlink adds no terminating NUL, so the string is built from the returned length. The result
// falls back to "." when the link cannot be read.
std::string self_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string parent_field(pid_t ppid, const char* what) {
  std::string text;
  read_whole_file("/proc/" + std::to_string(ppid) + "/" + what, text);
  // In cmdline the arguments are separated by NUL bytes, which become spaces, so "a", "b" reads as
  // "a b". The final separator, or the newline that ends comm, is trimmed afterwards.
  for (auto& c : text) {
    if (c == '\0') c = ' ';
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void write_svc_log(const std::string& home, const SETTINGS& s) {
  std::string path = home + "/VBoxSVC.log";
  // Written once per user home: an existing log is left alone, so its header shows the process and
  // version of the call that created it.
  if (file_exists(path)) return;
  std::string v = s.version();
  size_t r = v.rfind('r');
  std::string shown = r == std::string::npos ? v : v.substr(0, r) + " " + v.substr(r);
  std::string t = iso_time(now_seconds(), true);
  std::string o = "VirtualBox XPCOM Server " + shown + " linux.amd64 (May 16 2014 12:00:00) release log\n";
  o += "00:00:00.000335 main     Log opened " + t + "\n";
  o += "00:00:00.000337 main     Build Type: release\n";
  o += "00:00:00.000447 main     Process ID: " + std::to_string(getpid()) + "\n";
  o += "00:00:00.105680 nspr-2   Home directory: '" + home + "'\n";
  o += "00:00:00.106105 nspr-2   Loading settings file \"" + home + "/VirtualBox.xml\" with version \"1.12-linux\"\n";
  append_file(path, o);
}

// LOGNAME or USER is set to a name other than the effective user's.
bool user_differs_from_effective() {
  // An effective user without a passwd entry gives an empty name, so a LOGNAME or USER that is set
  // then counts as different. Unset and empty variables are passed over, and one mismatch is
  // enough.
  struct passwd* pw = getpwuid(geteuid());
  std::string me = pw && pw->pw_name ? pw->pw_name : "";
  for (const char* name : {"LOGNAME", "USER"}) {
    const char* v = getenv(name);
    if (v && *v && me != v) return true;
  }
  return false;
}

// Applies the replacing part of a fault: the command itself does not run.
// A long operation whose progress object reports failure: the summary and
// the enclosing handler's signature depend on the command.
void print_failed_progress(INVOCATION& inv, const FAULT_RULE& r) {
  // The code is looked up first; one that is not found is read as hexadecimal, so 0x80004005 gives
  // 2147500037. Text that is no number gives 0.
  const RESULT_CODE* rc = find_result_code(r.progress_code);
  uint32_t value = rc ? rc->value : static_cast<uint32_t>(strtoul(r.progress_code.c_str(), nullptr, 16));
  const std::string cmd = inv.args[0];
  // The subcommand is the third word because the machine comes second, as in "controlvm vm1
  // savestate".
  const std::string sub = inv.args.size() > 2 ? inv.args[2] : "";
  struct SHAPE {
    const char* summary;
    const char* component;
    const char* function;
    const char* file;
    int line;
  };
  SHAPE s{"Operation failed", "Machine", "int handleControlVM(HandlerArg*)", "VBoxManageControlVM.cpp", 230};
  // The tests with a subcommand must stay ahead of the plain ones for the same command, which
  // would otherwise catch "take" and "savestate" too. Commands not named here keep the general
  // shape above.
  if (cmd == "snapshot" && sub == "take") {
    s = {"Failed to take snapshot", "Console", "int handleSnapshot(HandlerArg*)", "VBoxManageSnapshot.cpp", 422};
  } else if (cmd == "snapshot") {
    s = {"Snapshot operation failed", "SessionMachine", "int handleSnapshot(HandlerArg*)", "VBoxManageSnapshot.cpp", 470};
  } else if (cmd == "controlvm" && sub == "savestate") {
    s = {"Failed to save machine state", "Console", "int handleControlVM(HandlerArg*)", "VBoxManageControlVM.cpp", 260};
  } else if (cmd == "controlvm") {
    s = {"Failed to power off machine", "Console", "int handleControlVM(HandlerArg*)", "VBoxManageControlVM.cpp", 230};
  } else if (cmd == "unregistervm") {
    s = {"Machine delete failed", "Machine", "int handleUnregisterVM(HandlerArg*)", "VBoxManageMisc.cpp", 190};
  } else if (cmd == "closemedium") {
    s = {"Failed to delete medium", "Medium", "int handleCloseMedium(HandlerArg*)", "VBoxManageDisk.cpp", 1310};
  }
  // The rule's own message comes first, then the text known for the code, then a general one.
  std::string text = !r.message.empty() ? r.message : rc ? rc->text : "Unknown error";
  std::string intf = std::string("I") + s.component;
  // The interface name is "I" plus the component, except that a SessionMachine is reached through
  // IMachine.
  if (intf == "ISessionMachine") intf = "IMachine";
  print_progress_failure(inv.out, s.summary, text, value, s.component, intf.c_str(), s.function, s.line, s.file);
}

void apply_replacing_fault(INVOCATION& inv, const FAULT_RULE& r) {
  if (!r.progress_code.empty()) {
    print_failed_progress(inv, r);
    return;
  }
  if (r.rpc) {
    ERROR_SITE site{"", "", "COMGETTER(Machines)(ComSafeArrayAsOutParam(machines))", 504, "VBoxManageList.cpp"};
    print_no_info_error(inv.out, kRpcServerUnavailable, "The RPC server is unavailable.", &site);
    return;
  }
  if (r.svc_fail) {
    // Linux's XPCOM has no server-execution code: the class of the
    // missing server is not registered.
    print_error_line(inv.out, "Failed to create the VirtualBox object!");
    print_error_line(inv.out, inv.shapes.windows_host
                                  ? "Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed "
                                    "(extended info not available)"
                                  : "Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154) - Class not registered "
                                    "(extended info not available)");
    print_error_line(inv.out, "Most likely, the VirtualBox COM server is not running or failed to start.");
    inv.out.exit_status = 1;
    return;
  }
  if (r.empty) {
    inv.out.exit_status = 1;
    return;
  }
  if (r.has_output) {
    inv.out.out(r.output);
    inv.out.exit_status = 0;
    return;
  }
  if (!r.code.empty()) {
    const RESULT_CODE* rc = find_result_code(r.code);
    uint32_t value = rc ? rc->value : static_cast<uint32_t>(strtoul(r.code.c_str(), nullptr, 16));
    std::string text = !r.message.empty() ? r.message : rc ? rc->text : "Unknown error";
    if (value == kInvalidObjectState && r.message.empty() && inv.args.size() > 1) {
      text = "The machine '" + inv.args[1] + "' is already locked for a session (or being unlocked)";
    }
    std::string comp = r.component.empty() ? "Machine" : r.component;
    std::string intf = r.interface.empty() ? "I" + comp : r.interface;
    std::string ctx = r.context.empty() ? "LockMachine(a->session, LockType_Write)" : r.context;
    ERROR_SITE site{comp.c_str(), intf.c_str(), ctx.c_str(), 471, "VBoxManageModifyVM.cpp"};
    print_com_error(inv.out, text, value, site);
  }
}

// Leaves marks on the target machine that outlast this call. They are set in the loaded registry,
// so the caller has to save it afterwards. Without a target, or with one no longer registered,
// nothing happens.
void apply_machine_faults(INVOCATION& inv, const FAULT_RULE& r) {
  if (inv.target_uuid.empty()) return;
  MACHINE* m = inv.reg.find_machine(inv.target_uuid);
  if (!m) return;
  if (!r.stick_state.empty()) {
    m->sticky_state = r.stick_state;
    m->sticky_calls = r.stick_calls;
  }
  if (r.lock_calls > 0) m->locked_calls = r.lock_calls;
  // The accessible test keeps a repeated fault from renaming a file that is already hidden.
  if (r.inaccessible && m->accessible) {
    // Save first so the hidden file carries the latest settings.
    inv.reg.save_machine(*m);
    rename(m->settings_file.c_str(), (m->settings_file + ".standin-hidden").c_str());
    m->accessible = false;
  }
}

}  // namespace

// A process left behind, as a service daemon VBoxManage started would be:
// in a session of its own, holding the output descriptors for a while after
// this invocation has exited.
static void leave_pipe_holder(double seconds) {
  // Pending stdio output is written before the fork, so the child does not start with a copy of
  // it.
  fflush(nullptr);
  pid_t pid = fork();
  // Both the parent and a failed fork return here; only the child goes on. It inherits the open
  // descriptors, so a reader waiting for end of file waits until the child exits too.
  if (pid != 0) return;
  setsid();
  pause_briefly(seconds);
  _exit(0);
}

int main(int argc, char** argv) {
  JOURNAL_RECORD j;
  j.fds = list_open_fds();
  j.time = now_seconds();
  j.pid = getpid();
  j.ppid = getppid();
  j.parent = parent_field(j.ppid, "comm");
  j.parent_cmdline = parent_field(j.ppid, "cmdline");
  for (int i = 0; i < argc; ++i) j.argv.push_back(argv[i]);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd))) j.cwd = cwd;
  const char* vuh = getenv("VBOX_USER_HOME");
  j.vbox_user_home = vuh ? vuh : "";
  signal(SIGPIPE, SIG_IGN);

  INVOCATION inv;
  inv.self_dir = self_dir();
  inv.home = resolve_user_home();
  j.home = inv.home;
  inv.settings.load(inv.home);
  inv.profile = standin_profile(inv.settings.version());
  inv.shapes = standin_shapes(inv.profile, inv.settings.version(), inv.settings.get("host_kind", "linux"));
  inv.out.shapes = &inv.shapes;
  write_svc_log(inv.home, inv.settings);
  const std::string journal_path = inv.settings.get("journal", inv.home + "/journal.txt");

  // Global options come before the command.
  int i = 1;
  while (i < argc) {
    std::string a = argv[i];
    if (a == "-q" || a == "--nologo" || a == "-nologo") {
      ++i;
    } else if ((a == "--settingspw" || a == "--settingspwfile") && i + 1 < argc) {
      i += 2;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) inv.args.push_back(argv[i]);
  if (inv.args.empty()) inv.args.push_back("help");
  std::string joined;
  for (const auto& a : inv.args) joined += (joined.empty() ? "" : " ") + a;

  // Faults: the counters move under the lock, so overlapping invocations
  // count each call once.
  std::string rules_text;
  std::vector<std::string> rule_errors;
  std::vector<FAULT_RULE> rules;
  if (read_whole_file(fault_file_path(inv.home, inv.settings.get("faults", "")), rules_text)) {
    rules = parse_fault_rules(rules_text, rule_errors);
  }
  inv.lock.reset(new HOME_LOCK(inv.home));
  if (inv.reg.load(inv.home) != 0) {
    // A damaged registry is never written over.
    OUTPUT& o = inv.out;
    print_error_line(o, "Failed to create the VirtualBox object!");
    print_error_line(o, "Code NS_ERROR_FAILURE (0x80004005) - Operation failed (extended info not available)");
    print_error_line(o, "Most likely, the VirtualBox COM server is not running or failed to start.");
    o.exit_status = 1;
    j.exit_status = 1;
    j.err = o.stream(2);
    append_journal(journal_path, j);
    o.flush();
    return 1;
  }
  inv.reg.reap_dead_sessions(inv.now(), inv.settings.version());
  j.call = ++inv.reg.call_counter;
  const FAULT_RULE* fault = nullptr;
  for (size_t r = 0; r < rules.size(); ++r) {
    if (!fault_pattern_matches(rules[r].pattern, joined)) continue;
    long long hits = ++inv.reg.hits_of(rules[r].text);
    if (!fault && fault_fires(rules[r], hits, j.call)) fault = &rules[r];
  }
  inv.save();
  if (fault) j.fault = fault->text;
  for (const auto& e : rule_errors) inv.out.err("VBoxManage stand-in: faults file " + e + "\n");

  double latency = inv.settings.get_double("latency", 0);
  double delay = latency + (fault ? fault->delay : 0);
  if (delay > 0 || (fault && (fault->hang || fault->signal_before))) {
    inv.unlock();
    pause_briefly(delay);
    if (fault && fault->hang) {
      j.hung = true;
      j.duration = now_seconds() - j.time;
      append_journal(journal_path, j);
      while (true) pause();
    }
    if (fault && fault->signal_before) {
      j.signal = fault->signal_before;
      j.duration = now_seconds() - j.time;
      append_journal(journal_path, j);
      signal(fault->signal_before, SIG_DFL);
      raise(fault->signal_before);
      _exit(128 + fault->signal_before);
    }
    inv.relock();
  }

  const std::string& cmd = inv.args[0];
  if (fault && fault->replaces_command()) {
    apply_replacing_fault(inv, *fault);
  } else if (cmd == "-v" || cmd == "--version" || cmd == "-version" || cmd == "-Version") {
    inv.out.out(inv.settings.version() + "\n");
  } else if (cmd == "help" || cmd == "-h" || cmd == "--help" || cmd == "-?") {
    inv.out.out(logo_text(inv.settings.version()) + "Usage:\n\n" + usage_text(""));
  } else {
    if (fault && fault->notready_lines >= 0) inv.notready_lines = fault->notready_lines;
    run_command(inv);
  }
  if (fault) apply_machine_faults(inv, *fault);
  inv.save();
  inv.unlock();

  OUTPUT& o = inv.out;
  if (fault) {
    if (fault->quiet) o.chunks.clear();
    if (!fault->append.empty()) o.out(fault->append);
    if (fault->nul) {
      // A NUL byte in the middle of the first stdout chunk, and one at its end.
      for (auto& c : o.chunks) {
        if (c.fd != 1) continue;
        c.text.insert(c.text.size() / 2, 1, '\0');
        c.text.push_back('\0');
        break;
      }
    }
    if (fault->exit_status >= 0) o.exit_status = fault->exit_status;
  }
  // The Linux wrapper script prints its warnings on standard output before
  // anything the tool prints.
  std::string warnings;
  if (inv.settings.get_bool("vboxdrv_warning", false)) {
    warnings += standin_driver_warning(inv.shapes, inv.settings.get("host_os_version", "3.13.0-24-generic"));
  }
  if (inv.profile.logname_warning && user_differs_from_effective()) {
    warnings += "WARNING: Environment variable LOGNAME or USER does not correspond to effective user id.\n";
  }
  if (!warnings.empty()) o.chunks.insert(o.chunks.begin(), OUTPUT_CHUNK{1, warnings});
  j.exit_status = o.exit_status;
  j.out = o.stream(1);
  j.err = o.stream(2);
  j.signal = fault ? fault->signal_after : 0;
  j.duration = now_seconds() - j.time;
  append_journal(journal_path, j);
  o.flush(fault ? fault->piece_size : 0, fault ? fault->piece_delay : 0);
  if (fault && fault->hold_pipe > 0) leave_pipe_holder(fault->hold_pipe);
  if (fault && fault->signal_after) {
    signal(fault->signal_after, SIG_DFL);
    raise(fault->signal_after);
    _exit(128 + fault->signal_after);
  }
  return o.exit_status;
}
