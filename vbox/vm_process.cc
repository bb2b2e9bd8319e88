// The system's way of probing and renicing the VM process.
#include "vbox/vm_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/process_control.h"
#include "support/process_table.h"

namespace {

// A process that has ended but not been reaped yet (the VM process is no
// child of ours; its parent reaps it in its own time).
bool is_zombie(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char text[512];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  // The state follows the name, which is in parentheses and may hold any
  // character: look after the last closing one.
  const char* close = strrchr(text, ')');
  return close && close[1] == ' ' && close[2] == 'Z';
}

struct SYSTEM_VM_PROCESS_OPS : VM_PROCESS_OPS {
  bool alive(int pid) override { return process_alive(pid) && !is_zombie(pid); }
  int set_priority(int pid, int nice_level) override {
    // Ids of 0 and below would mean this process or its group.
    if (pid <= 0) return -1;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice_level);
  }
  int send_signal(int pid, int signal_number) override {
    if (pid <= 0) return -1;
    return kill(pid, signal_number);
  }
};

SYSTEM_VM_PROCESS_OPS system_ops;
VM_PROCESS_OPS* installed = nullptr;

}  // namespace

VM_PROCESS_OPS* system_vm_process_ops() { return &system_ops; }

VM_PROCESS_OPS* set_vm_process_ops(VM_PROCESS_OPS* ops) {
  VM_PROCESS_OPS* previous = vm_process_ops();
  installed = ops;
  return previous;
}

VM_PROCESS_OPS* vm_process_ops() { return installed ? installed : &system_ops; }

namespace {

// Bytes read from the front of the VM log when looking for its process id.
constexpr size_t kProcessIdSearchSize = 1024 * 1024;

// Reads up to limit bytes of the file at path; false when it cannot be
// opened or read.
bool read_head(const std::string& path, size_t limit, std::string& text) {
  text.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  while (text.size() < limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (text.size() > limit) text.resize(limit);
  return true;
}

}  // namespace

VM_START_RECORD note_vm_start(const std::string& vm_log_path) {
  VM_START_RECORD start;
  start.made = true;
  start.boot_seconds = process_env()->seconds_since_boot();
  struct stat st;
  if (lstat(vm_log_path.c_str(), &st) == 0) {
    start.log_existed = true;
    start.log_device = static_cast<uint64_t>(st.st_dev);
    start.log_inode = static_cast<uint64_t>(st.st_ino);
  }
  return start;
}

int vm_pid_from_log_of_start(const VM_START_RECORD& start, const std::string& vm_log_path) {
  if (!start.made) return 0;
  int fd = open(vm_log_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  bool of_this_start = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       !(start.log_existed && static_cast<uint64_t>(st.st_dev) == start.log_device &&
                         static_cast<uint64_t>(st.st_ino) == start.log_inode);
  std::string text;
  char buf[4096];
  while (of_this_start && text.size() < kProcessIdSearchSize) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!of_this_start) return 0;

  static const char kMarker[] = "Process ID: ";
  size_t at = text.find(kMarker);
  if (at == std::string::npos) return 0;
  at += sizeof kMarker - 1;
  // Only a whole line counts: the VM process may be writing it just now.
  size_t eol = text.find('\n', at);
  if (eol == std::string::npos) return 0;
  std::string value = text.substr(at, eol - at);
  char* end = nullptr;
  long long pid = strtoll(value.c_str(), &end, 10);
  // The id is later signalled and reniced: 0 or a negative value would name
  // this process's group, or every process.
  if (end == value.c_str() || pid <= 0 || pid > INT_MAX) return 0;
  return static_cast<int>(pid);
}

bool is_vm_process_of_start(const VM_START_RECORD& start, int pid,
                            const std::vector<std::string>& names, std::string& why) {
  if (!start.made) {
    why = "no start of the VM was made";
    return false;
  }
  if (pid <= 0) {
    why = "no process id";
    return false;
  }
  std::string dir = std::string(process_env()->proc_root()) + "/" + std::to_string(pid);
  std::string stat_text;
  if (!read_head(dir + "/stat", kStatLineSize, stat_text)) {
    why = "no such process";
    return false;
  }
  // The fields after the name, which may hold any character: from the last
  // closing parenthesis. Field 3 (the state) comes first, field 22 (the
  // start time in clock ticks after boot) 19 places later.
  size_t close_paren = stat_text.rfind(')');
  if (close_paren == std::string::npos) {
    why = "an unreadable process entry";
    return false;
  }
  const char* p = stat_text.c_str() + close_paren + 1;
  char state = 0;
  unsigned long long start_ticks = 0;
  bool parsed = false;
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    if (!*p) break;
    if (field == 3) state = *p;
    if (field == 22) {
      char* end = nullptr;
      start_ticks = strtoull(p, &end, 10);
      parsed = end != p;
    }
    while (*p && *p != ' ') ++p;
  }
  if (!parsed) {
    why = "an unreadable process entry";
    return false;
  }
  if (state == 'Z' || state == 'X') {
    why = "the process has ended";
    return false;
  }
  // The table's clock counts whole ticks: a process started in the tick
  // the start began in is not older than it.
  double started_tick = std::floor(start.boot_seconds * kClockTicksPerSecond);
  if (static_cast<double>(start_ticks) < started_tick) {
    why = "the process is older than this start of the VM";
    return false;
  }
  std::string cmdline;
  if (!read_head(dir + "/cmdline", 64 * 1024, cmdline)) {
    why = "its command line cannot be read";
    return false;
  }
  size_t from = 0;
  while (from < cmdline.size()) {
    size_t nul = cmdline.find('\0', from);
    if (nul == std::string::npos) nul = cmdline.size();
    std::string argument = cmdline.substr(from, nul - from);
    for (const std::string& name : names) {
      if (!name.empty() && argument == name) return true;
    }
    from = nul + 1;
  }
  why = "its command line does not name this VM";
  return false;
}
