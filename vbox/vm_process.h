// The seam through which the controller touches the VM's process: whether it
// still exists, its scheduling priority, and ending it when VirtualBox cannot.
// The system one calls kill and setpriority; tests install a fake (testlib/fake_vm_process.h)
// so that they never renice or probe unrelated processes that happen to
// carry a scripted process id.
#ifndef CORVANE_VBOX_VM_PROCESS_H_
#define CORVANE_VBOX_VM_PROCESS_H_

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

#endif  // CORVANE_VBOX_VM_PROCESS_H_
