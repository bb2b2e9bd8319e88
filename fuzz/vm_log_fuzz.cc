// Fuzz target for the VM log readers: the input is the VM's VBox.log. It
// goes through the process-id reader (from the file), the tail read that
// polling does, the guest log echo and the failure recognisers; a second
// pass over the same log must echo nothing new.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "support/clock.h"
#include "support/limits.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_machine.h"
#include "vbox/vm_process.h"

namespace {

struct STILL_CLOCK : CLOCK {
  double wall_time() override { return 1700000000.0; }
  void sleep_seconds(double) override {}
};

struct RUNNING_RUNNER : COMMAND_RUNNER {
  int run(const std::vector<std::string>&, std::string& output, int* start_errno,
          int* exit_status) override {
    if (exit_status) *exit_status = 0;
    *start_errno = 0;
    output = "VMState=\"running\"\n";
    return 0;
  }
};

struct NO_PROCESS : VM_PROCESS_OPS {
  bool alive(int) override { return true; }
  int set_priority(int, int) override { return 0; }
  int send_signal(int, int) override { return 0; }
};

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "vm log fuzz: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  static STILL_CLOCK clock;
  static RUNNING_RUNNER runner;
  static NO_PROCESS process;
  if (!ready) {
    enter_fuzz_scratch("vm_log_fuzz");
    mkdir("fuzz_vm", 0700);
    mkdir("fuzz_vm/Logs", 0700);
    set_clock(&clock);
    set_command_runner(&runner);
    set_vm_process_ops(&process);
    ready = true;
  }
  FILE* f = fopen("fuzz_vm/Logs/VBox.log", "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  VBOX_MACHINE vm;
  vm.vm_master_name = "fuzz_vm";
  vm.vm_name = "fuzz_vm";
  vm.virtualbox_home_directory = "no_such_home";
  vm.vm_started = true;  // the log is the one of a VM this process started
  if (vm.get_process_id() == 0) check(vm.vm_pid >= 0, "negative process id taken");

  vm.poll(false);
  check(vm.vm_log.size() <= kLogTailSize, "tail longer than its limit");
  GUEST_LOG_TIME first = vm.last_guest_log_time;
  vm.dump_guest_log();
  check(vm.last_guest_log_time == first, "second pass echoed a line again");

  vm.is_guest_out_of_memory();
  vm.is_host_out_of_memory();
  vm.is_vm_extensions_unsupported();
  vm.is_vm_extensions_in_use();
  vm.is_vm_extensions_disabled();

  // The whole input as log text, as if read by poll, and its time stamps.
  vm.vm_log.assign(reinterpret_cast<const char*>(data), size);
  vm.last_guest_log_time = GUEST_LOG_TIME();
  vm.dump_guest_log();
  std::string line(reinterpret_cast<const char*>(data), size);
  GUEST_LOG_TIME t;
  t.parse(line.c_str());
  return 0;
}
