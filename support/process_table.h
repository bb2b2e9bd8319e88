// A snapshot of the process table from /proc with parent and child links:
// the CPU time of a process tree (the VM's processes were not started by
// this program, so its own resource usage does not hold them) and the
// program's descendants, to stop, continue or end them with it.
#ifndef CORVANE_SUPPORT_PROCESS_TABLE_H_
#define CORVANE_SUPPORT_PROCESS_TABLE_H_

#include <cstddef>
#include <map>
#include <vector>

// Longest stat line read per process, with its NUL.
constexpr size_t kStatLineSize = 1024;
// The stat file counts CPU time in clock ticks of a hundredth of a second.
constexpr double kClockTicksPerSecond = 100;

// One process of a snapshot.
struct PROCINFO {
  int pid = 0;
  int parent_pid = 0;
  double user_seconds = 0;
  double system_seconds = 0;
  // Set when a walk has counted or listed the process.
  bool visited = false;
  // Ids whose parent_pid is this process, ascending.
  std::vector<int> children;
};

// Ascending by process id; built fresh for every operation and dropped
// after it, so nothing is cached between calls.
using PROCESS_TABLE = std::map<int, PROCINFO>;

// Where the process table comes from and how processes are signalled. The
// system one reads /proc, knows getpid() and calls kill(); tests install a
// fake (testlib/fake_process_env.h) to read fixture trees and record
// signals instead of sending them. Implementations must be safe to call
// from any thread.
struct PROCESS_ENV {
  virtual ~PROCESS_ENV() = default;
  // Directory holding one numbered directory per process.
  virtual const char* proc_root() = 0;
  // Id of this program's own process.
  virtual int own_pid() = 0;
  // Sends sig to pid; the result of kill().
  virtual int send_signal(int pid, int sig) = 0;
  // Seconds since the host booted, on the clock the stat lines' start
  // times (field 22, in clock ticks) count on (CLOCK_BOOTTIME, which goes
  // on while the host is suspended): the system one reads /proc/uptime.
  virtual double seconds_since_boot() = 0;
};

// Installs an environment for the whole process and returns the previous
// one; null restores the system one. The caller keeps ownership.
PROCESS_ENV* set_process_env(PROCESS_ENV* env);
PROCESS_ENV* system_process_env();
// The environment in force.
PROCESS_ENV* process_env();

// Reads one stat line ("pid (name) state ppid ..."), which must yield all
// 39 values of the classic layout. A name may itself hold ')' or be empty;
// the name ends at the last ')' of the line. False for a line that does not
// parse; p is then unchanged.
bool parse_stat_line(const char* line, PROCINFO& p);

// Fills table (emptied first) from "<root>/<digits>/stat" and links every
// process to its parent; processes whose parent is not in the table are
// roots. Unreadable or malformed entries are skipped; of two entries with
// one pid the first read stays. When the root cannot be opened, writes
// "procinfo_setup(): can't open /proc" to standard error and leaves the
// table empty. Always 0. The first form reads the installed environment's
// root.
int procinfo_setup(PROCESS_TABLE& table);
int procinfo_setup(PROCESS_TABLE& table, const char* proc_root);

// User plus system seconds of pid and all its descendants; 0 for a pid not
// in the table (0 included). Each process counts once even when the
// snapshot links processes in a cycle. The first form reads a fresh table
// from the installed environment: only pid's subtree, found through the
// kernel's children list of every thread ("<root>/<pid>/task/<tid>/children")
// when pid's main thread has one, otherwise (or when a process of the
// subtree lacks its lists) the full table. The second walks a given table
// and leaves visited marks in it.
double process_tree_cpu_time(int pid);
double process_tree_cpu_time(PROCESS_TABLE& table, int pid);

// All descendants of pid, not pid itself, each once, in depth-first
// pre-order with children ascending. pids is emptied first.
void get_descendants(int pid, std::vector<int>& pids);
void get_descendants(PROCESS_TABLE& table, int pid, std::vector<int>& pids);

// Send SIGSTOP, SIGCONT or SIGTERM to every descendant of this program's
// process, in get_descendants order; failures of single signals are
// ignored.
void suspend_descendants();
void resume_descendants();
void kill_descendants();

#endif  // CORVANE_SUPPORT_PROCESS_TABLE_H_
