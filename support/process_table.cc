// Process table snapshots from /proc and walks over them. The walks keep
// their own stack on the heap: the runtime stops and continues descendants
// from a thread with a 32 KiB stack, and a snapshot taken while pids are
// reused can link processes in a cycle or in a very long chain.
//
// The VM's CPU time is sampled every ten seconds for the whole job, and a
// full snapshot reads one stat file per process on the host. Where the
// kernel lists each thread's children, that sample reads only the VM's own
// subtree instead; it falls back on the full snapshot whenever the lists
// are missing or make no sense.
#include "support/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/file_read.h"
#include "support/limits.h"
#include "support/undying.h"

namespace {

struct SYSTEM_PROCESS_ENV : PROCESS_ENV {
  const char* proc_root() override { return "/proc"; }
  int own_pid() override { return static_cast<int>(getpid()); }
  int send_signal(int pid, int sig) override { return kill(static_cast<pid_t>(pid), sig); }
  // From the table itself rather than a clock call, which a tool that
  // speeds up the program's clocks (the test scenarios do) would change
  // while the start times stay the kernel's.
  double seconds_since_boot() override {
    FILE* f = fopen("/proc/uptime", "re");
    if (!f) return 0;
    double seconds = 0;
    if (fscanf(f, "%lf", &seconds) != 1) seconds = 0;
    fclose(f);
    return seconds;
  }
};

// The timer thread may still use it while exit() runs the static
// destructors.
UNDYING<SYSTEM_PROCESS_ENV> undying_system_env;
SYSTEM_PROCESS_ENV& the_system_env = undying_system_env.value;
// Read from the runtime's timer thread as well as the main thread.
std::atomic<PROCESS_ENV*> current_env{&the_system_env};

PROCESS_ENV* env() { return current_env.load(); }

// Reads the whole file (a children list may outgrow any fixed buffer);
// false when it cannot be opened or read.
bool read_whole_file(const char* path, std::string& text) {
  text.clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Decimal ids separated by blanks or line ends, appended to ids; false for
// anything else in the text.
bool parse_id_list(const std::string& text, std::vector<int>& ids) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\n') {
      ++i;
      continue;
    }
    if (!isdigit(static_cast<unsigned char>(c))) return false;
    long long id = 0;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
      id = id * 10 + (text[i] - '0');
      if (id > 0x7fffffff) return false;
      ++i;
    }
    ids.push_back(static_cast<int>(id));
  }
  return true;
}

// The children of pid from the kernel's lists of all its threads,
// ascending and each once. False when they cannot be known that way: a
// thread or process whose directory is there but whose list is not.
bool read_children(const char* root, int pid, std::vector<int>& children) {
  children.clear();
  char path[kPathSize];
  int n = snprintf(path, sizeof path, "%s/%d/task", root, pid);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
  DIR* dir = opendir(path);
  if (!dir) {
    // A process that has ended has no children left to count.
    snprintf(path, sizeof path, "%s/%d", root, pid);
    return !exists(path);
  }
  bool ok = true;
  std::string text;
  while (struct dirent* entry = readdir(dir)) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    n = snprintf(path, sizeof path, "%s/%d/task/%s/children", root, pid, entry->d_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
      ok = false;
      break;
    }
    if (!read_whole_file(path, text)) {
      // A thread that ended since the listing is no loss.
      snprintf(path, sizeof path, "%s/%d/task/%s", root, pid, entry->d_name);
      if (exists(path)) {
        ok = false;
        break;
      }
      continue;
    }
    if (!parse_id_list(text, children)) {
      ok = false;
      break;
    }
  }
  closedir(dir);
  std::sort(children.begin(), children.end());
  children.erase(std::unique(children.begin(), children.end()), children.end());
  return ok;
}

// Reads "<root>/<pid>/stat" into p; false when it cannot be read or parsed.
bool read_process(const char* root, int pid, PROCINFO& p) {
  char path[kPathSize];
  char line[kStatLineSize];
  int n = snprintf(path, sizeof path, "%s/%d/stat", root, pid);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
  return read_first_line(path, line, sizeof line) && parse_stat_line(line, p);
}

// Fills table with pid and its descendants only, linked as procinfo_setup
// links them, from the kernel's children lists. False when the lists are
// not there (or do not fit the stat files); the caller then takes the full
// snapshot. A listed child whose stat file names another parent is a pid
// reused since the list was read and is not counted, as a full snapshot
// would not count it.
bool subtree_setup(PROCESS_TABLE& table, const char* root, int pid) {
  table.clear();
  if (pid <= 0) return false;
  char path[kPathSize];
  int n = snprintf(path, sizeof path, "%s/%d/task/%d/children", root, pid, pid);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path || !exists(path)) return false;

  PROCINFO top;
  // Gone since the look at its list: nothing to count.
  if (!read_process(root, pid, top)) return true;
  if (top.pid != pid) return false;
  table.emplace(pid, std::move(top));

  std::vector<int> pending = {pid};
  std::vector<int> children;
  while (!pending.empty()) {
    int id = pending.back();
    pending.pop_back();
    if (!read_children(root, id, children)) return false;
    for (int child : children) {
      auto known = table.find(child);
      if (known != table.end()) {
        // Met again (a cycle in a snapshot of reused pids): linked as the
        // full snapshot links it, by the parent its stat file names.
        std::vector<int>& siblings = table[id].children;
        if (known->second.parent_pid == id &&
            std::find(siblings.begin(), siblings.end(), child) == siblings.end()) {
          siblings.push_back(child);
        }
        continue;
      }
      PROCINFO p;
      if (!read_process(root, child, p)) continue;
      if (p.pid != child) return false;
      if (p.parent_pid != id) continue;
      table.emplace(child, std::move(p));
      table[id].children.push_back(child);
      pending.push_back(child);
    }
  }
  return true;
}

// Calls visit on every descendant of root once, in depth-first pre-order
// with children ascending, marking each visited. A child met again (only
// possible in a cycle) is passed over while its siblings still count.
template <typename VISIT>
void walk_descendants(PROCESS_TABLE& table, PROCINFO& root, VISIT visit) {
  root.visited = true;
  std::vector<int> pending(root.children.rbegin(), root.children.rend());
  while (!pending.empty()) {
    int id = pending.back();
    pending.pop_back();
    auto it = table.find(id);
    if (it == table.end() || it->second.visited) continue;
    PROCINFO& p = it->second;
    p.visited = true;
    visit(p);
    pending.insert(pending.end(), p.children.rbegin(), p.children.rend());
  }
}

void signal_descendants(int sig) {
  PROCESS_ENV* e = env();
  std::vector<int> pids;
  get_descendants(e->own_pid(), pids);
  for (int pid : pids) e->send_signal(pid, sig);
}

}  // namespace

PROCESS_ENV* set_process_env(PROCESS_ENV* e) {
  return current_env.exchange(e ? e : &the_system_env);
}

PROCESS_ENV* system_process_env() { return &the_system_env; }
PROCESS_ENV* process_env() { return env(); }

bool parse_stat_line(const char* line, PROCINFO& p) {
  // The name is whatever the process called itself and may hold ')' (a
  // name like "(sd-pam)", or one made up to pass for another process's
  // child). The kernel's own fields follow the last ')', so every ')'
  // before it is masked and an empty name filled before the fixed scan.
  char masked[kStatLineSize + 1];
  const char* open_paren = strchr(line, '(');
  const char* close_paren = strrchr(line, ')');
  size_t n = 0;
  const size_t last = sizeof(masked) - 1;
  for (const char* c = line; *c && n < last; ++c) {
    if (open_paren && close_paren > open_paren) {
      if (c == close_paren && c == open_paren + 1) masked[n++] = '?';
      if (n < last) masked[n++] = (c > open_paren && c < close_paren && *c == ')') ? '?' : *c;
    } else {
      masked[n++] = *c;
    }
  }
  masked[n] = 0;

  int pid, ppid, pgrp, session, tty_nr, tpgid;
  int cutime, cstime, priority, nice, num_threads, itrealvalue, rss;
  int exit_signal, processor;
  char comm[kStatLineSize + 1];
  char state;
  unsigned long flags, minflt, cminflt, majflt, cmajflt, utime, stime;
  unsigned long starttime, vsize, rsslim, startcode, endcode, startstack;
  unsigned long kstkesp, kstkeip, sigpending, blocked, sigignore, sigcatch;
  unsigned long wchan, nswap, cnswap;
  // The name buffer is as long as the whole line, so the unbounded %[ that
  // the classic layout uses cannot overrun it.
  int count = sscanf(masked,
                     "%d (%[^)]) %c %d %d %d %d %d %lu %lu %lu %lu %lu %lu %lu %d %d %d %d %d %d "
                     "%lu %lu %d %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %d %d",
                     &pid, comm, &state, &ppid, &pgrp, &session, &tty_nr, &tpgid, &flags,
                     &minflt, &cminflt, &majflt, &cmajflt, &utime, &stime, &cutime, &cstime,
                     &priority, &nice, &num_threads, &itrealvalue, &starttime, &vsize, &rss,
                     &rsslim, &startcode, &endcode, &startstack, &kstkesp, &kstkeip,
                     &sigpending, &blocked, &sigignore, &sigcatch, &wchan, &nswap, &cnswap,
                     &exit_signal, &processor);
  if (count != 39) return false;
  p.pid = pid;
  p.parent_pid = ppid;
  p.user_seconds = static_cast<double>(utime) / kClockTicksPerSecond;
  p.system_seconds = static_cast<double>(stime) / kClockTicksPerSecond;
  p.visited = false;
  p.children.clear();
  return true;
}

int procinfo_setup(PROCESS_TABLE& table) { return procinfo_setup(table, env()->proc_root()); }

int procinfo_setup(PROCESS_TABLE& table, const char* proc_root) {
  table.clear();
  DIR* dir = opendir(proc_root);
  if (!dir) {
    fprintf(stderr, "procinfo_setup(): can't open /proc\n");
    return 0;
  }
  char path[kPathSize];
  char line[kStatLineSize];
  while (struct dirent* entry = readdir(dir)) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    int n = snprintf(path, sizeof(path), "%s/%s/stat", proc_root, entry->d_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) continue;
    if (!read_first_line(path, line, sizeof line)) continue;
    PROCINFO p;
    if (!parse_stat_line(line, p)) continue;
    table.emplace(p.pid, std::move(p));
  }
  closedir(dir);
  for (auto& entry : table) {
    auto parent = table.find(entry.second.parent_pid);
    if (parent != table.end()) parent->second.children.push_back(entry.first);
  }
  return 0;
}

double process_tree_cpu_time(int pid) {
  PROCESS_TABLE table;
  const char* root = env()->proc_root();
  if (!subtree_setup(table, root, pid)) procinfo_setup(table, root);
  return process_tree_cpu_time(table, pid);
}

double process_tree_cpu_time(PROCESS_TABLE& table, int pid) {
  auto it = table.find(pid);
  if (it == table.end()) return 0;
  double user = it->second.user_seconds;
  double system = it->second.system_seconds;
  walk_descendants(table, it->second, [&](const PROCINFO& p) {
    user += p.user_seconds;
    system += p.system_seconds;
  });
  return user + system;
}

void get_descendants(int pid, std::vector<int>& pids) {
  pids.clear();
  PROCESS_TABLE table;
  procinfo_setup(table);
  get_descendants(table, pid, pids);
}

void get_descendants(PROCESS_TABLE& table, int pid, std::vector<int>& pids) {
  pids.clear();
  auto it = table.find(pid);
  if (it == table.end() || it->second.visited) return;
  walk_descendants(table, it->second, [&](const PROCINFO& p) { pids.push_back(p.pid); });
}

void suspend_descendants() { signal_descendants(SIGSTOP); }

void resume_descendants() { signal_descendants(SIGCONT); }

void kill_descendants() { signal_descendants(SIGTERM); }
