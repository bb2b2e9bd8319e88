// The checkpoint file is the only record of the task's progress, so it is
// replaced whole (a fresh temporary file, fsync, rename) rather than
// rewritten in place, where a kill or power loss midway would lose it.
#include "driver/checkpoint_file.h"

#include <cmath>
#include <cstdio>

#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/limits.h"
#include "support/slot_file.h"
#include "support/timestamp_prefix.h"
#include "vbox/vbox_machine.h"

namespace {

constexpr int kMaxPort = 65535;

// No task runs for 30 years: a larger time is damage, and would no longer
// fit the line when saved again.
bool valid_time(double t) { return std::isfinite(t) && t >= 0 && t <= kMaxCheckpointSeconds; }
bool valid_port(int port) { return port >= 0 && port <= kMaxPort; }

}  // namespace

int save_checkpoint_file(double elapsed_time, double cpu_time, const VBOX_MACHINE& vm,
                         double fraction_done) {
  char line[kStringSize];
  // Only a fraction read from the guest's file needs keeping: with a
  // duration it follows from the elapsed time.
  if (vm.job_duration != 0 || vm.fraction_done_filename.empty()) fraction_done = -1;
  int n = fraction_done < 0
              ? snprintf(line, sizeof line, "%f %f %d %d\n", elapsed_time, cpu_time,
                         vm.pf_host_port, vm.rd_host_port)
              : snprintf(line, sizeof line, "%f %f %d %d %f\n", elapsed_time, cpu_time,
                         vm.pf_host_port, vm.rd_host_port, fraction_done > 1 ? 1.0 : fraction_done);
  int retval = n < 0 || static_cast<size_t>(n) >= sizeof line
                   ? ERR_FWRITE
                   : replace_slot_file(kCheckpointFileName, line, static_cast<size_t>(n),
                                       kSlotFileMode, true);
  // The task's progress is at stake: a save that failed must be seen.
  if (retval) log_line("WARNING: Can't save the checkpoint file %s (%d)\n", kCheckpointFileName, retval);
  return retval;
}

void load_checkpoint_file(double& elapsed_time, double& cpu_time, VBOX_MACHINE& vm,
                          double* fraction_done) {
  elapsed_time = 0;
  cpu_time = 0;
  vm.pf_host_port = 0;
  vm.rd_host_port = 0;
  if (fraction_done) *fraction_done = 0;
  FILE* f = open_file_retrying(kCheckpointFileName, "r");
  if (!f) return;
  double elapsed = 0, cpu = 0, fraction = 0;
  int pf_port = 0, rd_port = 0;
  int fields = fscanf(f, "%lf %lf %d %d %lf", &elapsed, &cpu, &pf_port, &rd_port, &fraction);
  fclose(f);
  if (fields < 4) return;
  // "%lf" takes "inf", "nan" and negative numbers; none is a time this
  // program wrote.
  if (!valid_time(elapsed) || !valid_time(cpu)) return;
  if (!valid_port(pf_port) || !valid_port(rd_port)) return;
  elapsed_time = elapsed;
  cpu_time = cpu;
  vm.pf_host_port = pf_port;
  vm.rd_host_port = rd_port;
  // A fraction is kept only when it is one (files of older versions have
  // none).
  if (fraction_done && fields == 5 && std::isfinite(fraction) && fraction >= 0 && fraction <= 1) {
    *fraction_done = fraction;
  }
}
