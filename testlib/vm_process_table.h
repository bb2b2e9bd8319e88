// A fake process table holding the VM's process, for tests of the paths that
// end it: the controller signals a process only when the table shows it is
// this start's VM process.
#ifndef CORVANE_TESTLIB_VM_PROCESS_TABLE_H_
#define CORVANE_TESTLIB_VM_PROCESS_TABLE_H_

#include <string>
#include <vector>

#include "testlib/fake_vm_process.h"
#include "testlib/proc_fixture.h"
#include "vbox/vbox_machine.h"

struct VM_PROCESS_TABLE {
  PROC_FIXTURE proc;
  FAKE_PROCESS_ENV env{proc.root(), 1};
  SCOPED_PROCESS_ENV scope{&env};

  // The clock tick the start noted by start_vm falls in.
  unsigned long start_tick() const {
    return static_cast<unsigned long>(env.boot_seconds * kClockTicksPerSecond);
  }
  // Notes a start of vm's VM now, as VBOX_MACHINE::start does.
  void start_vm(VBOX_MACHINE& vm) {
    vm.vm_start = VM_START_RECORD();
    vm.vm_start.made = true;
    vm.vm_start.boot_seconds = env.boot_seconds;
  }
  // A process in the table, alive for ops, started ticks_after_start after
  // the start and run with these arguments.
  void add(int pid, long ticks_after_start, const std::vector<std::string>& arguments,
           FAKE_VM_PROCESS& ops) {
    proc.add_started(pid, static_cast<unsigned long>(static_cast<long>(start_tick()) + ticks_after_start),
                     arguments);
    ops.alive_pids.insert(pid);
  }
  // This start's VM process of vm, as VirtualBox runs it.
  void add_vm_process(VBOX_MACHINE& vm, int pid, FAKE_VM_PROCESS& ops) {
    if (!vm.vm_start.made) start_vm(vm);
    add(pid, 30,
        {"/usr/lib/virtualbox/VBoxHeadless", "--comment", vm.vm_master_name, "--startvm",
         "4a1c2d2e-0b1f-4c5e-9d7a-1b2c3d4e5f60", "--vrde", "config"},
        ops);
  }
};

#endif  // CORVANE_TESTLIB_VM_PROCESS_TABLE_H_
