// Fuzz target for the small files the driver reads back: the input is
// written as vbox_checkpoint.txt and as the job's fraction-done file. A
// checkpoint that loads must hold finite, non-negative times and real
// ports, and write back a line that loads to the same values; a fraction
// must lie in 0..1.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/checkpoint_file.h"
#include "fuzz/fuzz_scratch.h"
#include "driver/fraction_done_file.h"
#include "vbox/vbox_machine.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "side files fuzz: %s\n", what);
    abort();
  }
}

void write_file(const char* name, const uint8_t* data, size_t size) {
  FILE* f = fopen(name, "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    enter_fuzz_scratch("side_files_fuzz");
    ready = true;
  }
  write_file(kCheckpointFileName, data, size);
  VBOX_MACHINE vm;
  vm.pf_host_port = 1;
  vm.rd_host_port = 2;
  double elapsed = -1, cpu = -1;
  load_checkpoint_file(elapsed, cpu, vm);
  check(std::isfinite(elapsed) && elapsed >= 0, "elapsed time out of range");
  check(std::isfinite(cpu) && cpu >= 0, "CPU time out of range");
  check(vm.pf_host_port >= 0 && vm.pf_host_port <= 65535, "port out of range");
  check(vm.rd_host_port >= 0 && vm.rd_host_port <= 65535, "port out of range");
  if (elapsed > 0 || cpu > 0 || vm.pf_host_port || vm.rd_host_port) {
    // Saved and loaded again: the same figures to the six digits written.
    VBOX_MACHINE again;
    if (save_checkpoint_file(elapsed, cpu, vm) == 0) {
      double e2 = -1, c2 = -1;
      load_checkpoint_file(e2, c2, again);
      check(std::fabs(e2 - elapsed) <= 1e-6 * (1 + elapsed), "elapsed time changed on rewrite");
      check(std::fabs(c2 - cpu) <= 1e-6 * (1 + cpu), "CPU time changed on rewrite");
      check(again.pf_host_port == vm.pf_host_port && again.rd_host_port == vm.rd_host_port,
            "ports changed on rewrite");
    }
  }

  write_file("progress.txt", data, size);
  vm.fraction_done_filename = "progress.txt";
  double fraction = 0.5;
  read_fraction_done_file(fraction, vm);
  check(fraction >= 0 && fraction <= 1, "fraction out of range");
  return 0;
}
