// The system's way of probing and renicing the VM process.
#include "vbox/vm_process.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "support/process_control.h"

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
