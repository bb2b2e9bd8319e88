// The seam through which the controller touches the VM's process: whether it
// still exists, its scheduling priority, and ending it when VirtualBox cannot.
// The system one calls kill and setpriority; tests install a fake (testlib/fake_vm_process.h)
// so that they never renice or probe unrelated processes that happen to
// carry a scripted process id.
#ifndef CORVANE_VBOX_VM_PROCESS_H_
#define CORVANE_VBOX_VM_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

// Nice levels of the VM process: lowered while the VM computes, normal
// while it is paused (so that a paused VM answers commands promptly).
constexpr int kVmNiceRunning = 10;
constexpr int kVmNiceNormal = 0;

struct VM_PROCESS_OPS {
  virtual ~VM_PROCESS_OPS() = default;
  // A process with this id exists (see process_alive) and has not ended
  // (a zombie waiting to be reaped counts as ended).
  virtual bool alive(int pid) = 0;
  // Sets the nice level of the process; setpriority's result.
  virtual int set_priority(int pid, int nice_level) = 0;
  // Sends the signal to the process (never to a group); kill's result.
  virtual int send_signal(int pid, int signal_number) = 0;
};

// The system operations.
VM_PROCESS_OPS* system_vm_process_ops();

// Installs operations for the whole process and returns the previous ones;
// null restores the system operations. The caller keeps ownership. Main
// thread only, like every controller operation.
VM_PROCESS_OPS* set_vm_process_ops(VM_PROCESS_OPS* ops);

// The operations in force.
VM_PROCESS_OPS* vm_process_ops();

// One start of the VM, to tell its process and its log from an earlier
// start's. A VM log left from an earlier run names a process id that may
// since have been given to any other process, which a signal meant for the
// VM would then hit.
struct VM_START_RECORD {
  bool made = false;         // this process ran startvm
  double boot_seconds = 0;   // the process table's clock just before it
  bool log_existed = false;  // a VM log was there before it: this file
  uint64_t log_device = 0;
  uint64_t log_inode = 0;
};

// Notes a start about to be made: the time, and which file the VM log at
// vm_log_path is now.
VM_START_RECORD note_vm_start(const std::string& vm_log_path);

// The process id the VM log of this start names (its "Process ID: " line,
// in the first MiB), 0 when there is none yet. A file at vm_log_path that
// was already there before the start is an earlier start's and is not
// read; nor is anything but a plain file.
int vm_pid_from_log_of_start(const VM_START_RECORD& start, const std::string& vm_log_path);

// The process pid is this start's VM process, as the process table
// (support/process_table.h) shows it: alive, started no earlier than the
// start, and one of its arguments is one of names. Otherwise false, with
// the reason in why.
bool is_vm_process_of_start(const VM_START_RECORD& start, int pid,
                            const std::vector<std::string>& names, std::string& why);

#endif  // CORVANE_VBOX_VM_PROCESS_H_
