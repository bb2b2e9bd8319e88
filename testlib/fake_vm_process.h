// VM process operations for tests: a set of ids that count as alive, and a
// record of every priority change and signal asked for instead of making it.
#ifndef CORVANE_TESTLIB_FAKE_VM_PROCESS_H_
#define CORVANE_TESTLIB_FAKE_VM_PROCESS_H_

#include <set>
#include <utility>
#include <vector>

#include "vbox/vm_process.h"

struct FAKE_VM_PROCESS : VM_PROCESS_OPS {
  bool alive(int pid) override { return alive_pids.count(pid) != 0; }
  int set_priority(int pid, int nice_level) override {
    priorities.emplace_back(pid, nice_level);
    return 0;
  }

  // Records the signal; the process dies of it when it is in dies_of.
  int send_signal(int pid, int signal_number) override {
    signals.emplace_back(pid, signal_number);
    if (dies_of.count(signal_number)) alive_pids.erase(pid);
    return 0;
  }

  std::set<int> alive_pids;
  std::set<int> dies_of;                         // signals that end a process
  std::vector<std::pair<int, int>> signals;      // (pid, signal) in order sent
  std::vector<std::pair<int, int>> priorities;  // (pid, nice level) in order asked
};

// Installs operations for the life of the scope.
struct SCOPED_VM_PROCESS {
  explicit SCOPED_VM_PROCESS(VM_PROCESS_OPS* ops) : previous(set_vm_process_ops(ops)) {}
  ~SCOPED_VM_PROCESS() { set_vm_process_ops(previous); }
  SCOPED_VM_PROCESS(const SCOPED_VM_PROCESS&) = delete;
  SCOPED_VM_PROCESS& operator=(const SCOPED_VM_PROCESS&) = delete;
  VM_PROCESS_OPS* previous;
};

#endif  // CORVANE_TESTLIB_FAKE_VM_PROCESS_H_
