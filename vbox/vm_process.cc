// The system's way of probing and renicing the VM process.
#include "vbox/vm_process.h"

#include <sys/resource.h>

#include "support/process_control.h"

namespace {

struct SYSTEM_VM_PROCESS_OPS : VM_PROCESS_OPS {
  bool alive(int pid) override { return process_alive(pid); }
  int set_priority(int pid, int nice_level) override {
    // Ids of 0 and below would mean this process or its group.
    if (pid <= 0) return -1;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice_level);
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
