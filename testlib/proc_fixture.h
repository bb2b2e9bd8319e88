// Fake /proc trees in a temporary directory, and a process environment that
// reads them and records signals instead of sending them.
#ifndef CORVANE_TESTLIB_PROC_FIXTURE_H_
#define CORVANE_TESTLIB_PROC_FIXTURE_H_

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/process_table.h"
#include "testlib/temp_dir.h"

// A directory laid out like /proc: one numbered directory per process with
// a "stat" file in the kernel's layout (52 fields, as current kernels
// write it). Removed with the fixture.
struct PROC_FIXTURE {
  // A stat line for the process with the given CPU ticks; the other fields
  // hold plausible values.
  static std::string stat_line(int pid, int parent_pid, unsigned long utime_ticks,
                               unsigned long stime_ticks, const std::string& name = "proc");

  // Writes "<root>/<pid>/stat" with stat_line().
  void add(int pid, int parent_pid, unsigned long utime_ticks, unsigned long stime_ticks,
           const std::string& name = "proc");
  // Writes "<root>/<entry>/stat" with exactly these bytes.
  void add_raw(const std::string& entry, const std::string& contents);
  // Makes "<root>/<entry>" as an empty directory (no stat file).
  void add_empty(const std::string& entry);
  // A process that started start_ticks clock ticks after boot (stat field
  // 22), with "<root>/<pid>/cmdline" holding these arguments as the kernel
  // writes them (each ended by a NUL).
  void add_started(int pid, unsigned long start_ticks, const std::vector<std::string>& arguments,
                   const std::string& name = "VBoxHeadless");

  const std::string& root() const { return dir.path(); }

  TEMP_DIR dir;
};

// Reads the process table from a given root, claims a given own pid, and
// records every signal asked for without sending it.
struct FAKE_PROCESS_ENV : PROCESS_ENV {
  FAKE_PROCESS_ENV(std::string root, int own) : root_dir(std::move(root)), pid(own) {}

  const char* proc_root() override { return root_dir.c_str(); }
  int own_pid() override { return pid; }
  int send_signal(int target, int sig) override {
    std::lock_guard<std::mutex> g(mu);
    signals.emplace_back(target, sig);
    return 0;
  }
  double seconds_since_boot() override {
    std::lock_guard<std::mutex> g(mu);
    return boot_seconds;
  }

  std::string root_dir;
  int pid;
  std::mutex mu;
  std::vector<std::pair<int, int>> signals;  // (pid, signal) in order sent
  double boot_seconds = 1000;                // what seconds_since_boot answers
};

// Installs a process environment for the life of the scope.
struct SCOPED_PROCESS_ENV {
  explicit SCOPED_PROCESS_ENV(PROCESS_ENV* e) : previous(set_process_env(e)) {}
  ~SCOPED_PROCESS_ENV() { set_process_env(previous); }
  SCOPED_PROCESS_ENV(const SCOPED_PROCESS_ENV&) = delete;
  SCOPED_PROCESS_ENV& operator=(const SCOPED_PROCESS_ENV&) = delete;
  PROCESS_ENV* previous;
};

#endif  // CORVANE_TESTLIB_PROC_FIXTURE_H_
