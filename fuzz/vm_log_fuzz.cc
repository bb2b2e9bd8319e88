// Fuzz target for the VM log readers: the input is the VM's VBox.log. It
// goes through the process-id reader (from the file), the tail read that
// polling does, the guest log echo and the failure recognisers; a second
// pass over the same log must echo nothing new. The scan of VirtualBox's
// signs must find the same in the log fed in pieces, cut where the input's
// first byte says, as in the log whole, and in what a poll examined; it
// holds no more than a segment of a line, a log grown in two steps is
// examined once, byte for byte, and the whole-log reading after the VM is
// gone finds at least what the scan did.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "vbox/vm_log_scan.h"
#include "vbox/vm_process.h"

namespace {

struct STILL_CLOCK : CLOCK {
  double wall_time() override { return 1700000000.0; }
  double monotonic_time() override { return 5000.0; }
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

  const char* text = reinterpret_cast<const char*>(data);
  VM_LOG_SCAN whole;
  whole.feed(text, size);
  check(whole.pending.size() <= kVmLogSegmentSize, "scan holds more than a segment");
  check(vm.vm_log_scan.signs == whole.signs, "a poll's scan differs from the whole log's");
  size_t piece = size > 0 ? data[0] % 97 + 1 : 1;
  VM_LOG_SCAN pieces;
  for (size_t at = 0; at < size; at += piece) pieces.feed(text + at, std::min(piece, size - at));
  check(pieces.signs == whole.signs, "the log in pieces shows other signs");
  check(pieces.fed == static_cast<int64_t>(size), "bytes fed miscounted");
  // The same log grown in two steps, a look after each: what the copy
  // gained is examined where it left off.
  size_t cut = size > 1 ? (static_cast<size_t>(data[size - 1]) * 131) % size : 0;
  VBOX_MACHINE grown;
  grown.vm_master_name = "fuzz_vm";
  grown.vm_name = "fuzz_vm";
  grown.virtualbox_home_directory = "no_such_home";
  unlink("VBox.log");
  f = fopen("fuzz_vm/Logs/VBox.log", "wb");
  if (!f) return 0;
  fwrite(data, 1, cut, f);
  fclose(f);
  grown.read_vm_log_and_signs();
  f = fopen("fuzz_vm/Logs/VBox.log", "ab");
  if (!f) return 0;
  fwrite(data + cut, 1, size - cut, f);
  fclose(f);
  grown.read_vm_log_and_signs();
  check(grown.vm_log_scan.signs == whole.signs, "the log grown in two steps shows other signs");
  check(grown.vm_log_scan.fed == static_cast<int64_t>(size), "a grown log's bytes examined other than once");

  uint32_t before = vm.vm_log_scan.signs;
  vm.read_whole_vm_log();
  check((vm.vm_log_scan.signs & before) == before, "the whole-log reading lost a sign");
  whole.finish();
  check((whole.signs & before) == before, "finishing lost a sign");

  // The whole input as log text, as if read by poll, and its time stamps.
  vm.vm_log.assign(reinterpret_cast<const char*>(data), size);
  vm.last_guest_log_time = GUEST_LOG_TIME();
  vm.dump_guest_log();
  std::string line(reinterpret_cast<const char*>(data), size);
  GUEST_LOG_TIME t;
  t.parse(line.c_str());
  return 0;
}
