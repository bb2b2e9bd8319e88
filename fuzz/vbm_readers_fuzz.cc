// Fuzz target for every reader of VBoxManage output in the controller: the
// first byte picks the operation (machine state, snapshot list, disk
// information, statistics, host information, version, registration and
// extension packs), the rest is what every command it runs prints. The
// operations run with a clock that never waits, in a scratch directory
// whose trace files cannot be written, so nothing grows between inputs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_clock.h"
#include "fuzz/fuzz_scratch.h"
#include "support/clock.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_machine.h"
#include "vbox/vm_process.h"

namespace {

struct ECHO_RUNNER : COMMAND_RUNNER {
  int run(const std::vector<std::string>& arguments, std::string& output, int* start_errno,
          int* exit_status) override {
    if (exit_status) *exit_status = 0;
    ++calls;
    for (const std::string& a : arguments) argument_bytes += a.size();
    *start_errno = 0;
    output = text;
    return 0;
  }
  std::string text;
  int calls = 0;
  size_t argument_bytes = 0;
};

// Nothing is alive and nothing is reniced.
struct NO_PROCESS : VM_PROCESS_OPS {
  bool alive(int) override { return false; }
  int set_priority(int, int) override { return 0; }
  int send_signal(int, int) override { return 0; }
};

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "vbm readers fuzz: %s\n", what);
    abort();
  }
}

// A scratch directory as the slot; directories stand where the trace files
// would go, so appending to them fails and is skipped.
void enter_scratch_directory() {
  enter_fuzz_scratch("vbm_readers_fuzz");
  mkdir("vbox_trace.txt", 0700);
  mkdir("vbox_replay.txt", 0700);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  static INSTANT_CLOCK clock;
  static ECHO_RUNNER runner;
  static NO_PROCESS process;
  if (!ready) {
    enter_scratch_directory();
    // The machine-state reader logs each change against the last one.
    set_clock(&clock);
    set_command_runner(&runner);
    set_vm_process_ops(&process);
    ready = true;
  }
  if (size == 0) return 0;
  runner.text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  runner.calls = 0;

  VBOX_MACHINE vm;
  vm.vm_master_name = "fuzz_vm";
  vm.vm_name = "fuzz_vm";
  vm.image_filename = "vm_image.vdi";
  vm.floppy_image_filename = "vm_floppy.img";
  vm.virtualbox_home_directory = "no_such_home";
  const std::string& text = runner.text;

  switch (data[0] % 8) {
    case 0: {
      vm.poll(data[0] & 8);
      // Poweroff and pause are single states: both flags at once cannot
      // come from one state name.
      check(!(vm.online && vm.crashed), "online and crashed together");
      break;
    }
    case 1: {
      vm.delete_stale_snapshots(data[0] & 8);
      size_t lines = 0;
      for (char c : text) lines += c == '\n';
      check(static_cast<size_t>(runner.calls) <= 1 + (lines + 1) * 6, "more deletes than lines");
      break;
    }
    case 2: {
      vm.enable_floppyio = data[0] & 8;
      vm.is_hdd_registered();
      vm.remove_stale_media();
      break;
    }
    case 3: {
      // A failed count leaves the figure untouched.
      double received = -1, sent = -1;
      if (vm.get_network_bytes_received(received) != 0) check(received == -1, "failed count stored");
      if (vm.get_network_bytes_sent(sent) != 0) check(sent == -1, "failed count stored");
      break;
    }
    case 4: {
      std::string message;
      bool ok = vm.check_host_info(message);
      check(!ok || text.find("Processor count:") != std::string::npos, "host info without processors");
      break;
    }
    case 5: {
      vm.initialize();
      check(vm.virtualbox_version.find('\n') == std::string::npos, "line end kept in the version");
      vm.virtualbox_newer_than(4, 2, 0);
      vm.virtualbox_newer_than(-1, 0x7fffffff, 0);
      break;
    }
    case 6: {
      // A command that succeeds without the name line counts as
      // registered; only a crash or an overrun is a finding here.
      vm.is_registered();
      vm.has_extension_pack();
      break;
    }
    default: {
      // The snapshot taken and pruned, with the state read between.
      vm.online = true;
      vm.create_snapshot(static_cast<double>(size) * 1e12);
      vm.restore_snapshot();
      break;
    }
  }
  return 0;
}
