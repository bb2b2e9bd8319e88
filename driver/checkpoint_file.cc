// The checkpoint file is the only record of the task's progress, so it is
// replaced whole (temporary file, fsync, rename) rather than rewritten in
// place, where a kill or power loss midway would lose it.
#include "driver/checkpoint_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "support/descriptor_io.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/limits.h"
#include "vbox/vbox_machine.h"

namespace {

constexpr int kMaxPort = 65535;

bool valid_time(double t) { return std::isfinite(t) && t >= 0; }
bool valid_port(int port) { return port >= 0 && port <= kMaxPort; }

}  // namespace

int save_checkpoint_file(double elapsed_time, double cpu_time, const VBOX_MACHINE& vm) {
  char line[kStringSize];
  int n = snprintf(line, sizeof line, "%f %f %d %d\n", elapsed_time, cpu_time, vm.pf_host_port,
                   vm.rd_host_port);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) return ERR_FWRITE;

  int fd;
  do {
    fd = open(kCheckpointTempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ERR_FOPEN;
  bool written = write_at(fd, line, static_cast<size_t>(n), 0) && fsync(fd) == 0;
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(kCheckpointTempName);
    return ERR_FWRITE;
  }
  if (rename(kCheckpointTempName, kCheckpointFileName) != 0) {
    unlink(kCheckpointTempName);
    return ERR_RENAME;
  }
  // The rename itself must reach the disk too.
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

void load_checkpoint_file(double& elapsed_time, double& cpu_time, VBOX_MACHINE& vm) {
  elapsed_time = 0;
  cpu_time = 0;
  vm.pf_host_port = 0;
  vm.rd_host_port = 0;
  FILE* f = open_file_retrying(kCheckpointFileName, "r");
  if (!f) return;
  double elapsed = 0, cpu = 0;
  int pf_port = 0, rd_port = 0;
  int fields = fscanf(f, "%lf %lf %d %d", &elapsed, &cpu, &pf_port, &rd_port);
  fclose(f);
  if (fields != 4) return;
  // "%lf" takes "inf", "nan" and negative numbers; none is a time this
  // program wrote.
  if (!valid_time(elapsed) || !valid_time(cpu)) return;
  if (!valid_port(pf_port) || !valid_port(rd_port)) return;
  elapsed_time = elapsed;
  cpu_time = cpu;
  vm.pf_host_port = pf_port;
  vm.rd_host_port = rd_port;
}
