// Reading the job's own progress figure. The file usually lives in the
// shared directory, where the guest may put anything in its place: there it
// is read like the trigger files (beneath the directory, no link followed
// on the way, no blocking open, one regular file of one name); elsewhere no
// link is followed at its last component. Only its last bytes are read.
#include "driver/fraction_done_file.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "driver/shared_files.h"
#include "support/regular_file.h"
#include "vbox/vbox_machine.h"

namespace {

int read_tail(const std::string& path, SHARED_REFUSALS& refusals, std::string& tail) {
  std::string below;
  if (!path_in_shared(path, below)) {
    return read_regular_file(path.c_str(), LINKS::REFUSE, kFractionDoneTail, true, tail);
  }
  int fd;
  if (open_shared_file(below, "fraction-done file", refusals, fd) != BENEATH::OK) return -1;
  int retval = read_open_file(fd, kFractionDoneTail, true, tail);
  close(fd);
  return retval;
}

}  // namespace

void read_fraction_done_file(double& fraction, const VBOX_MACHINE& vm) {
  read_fraction_done_file(fraction, vm, process_shared_refusals());
}

void read_fraction_done_file(double& fraction, const VBOX_MACHINE& vm, SHARED_REFUSALS& refusals) {
  std::string tail;
  if (read_tail(vm.fraction_done_filename, refusals, tail) != 0) return;
  double value = 0;
  size_t start = 0;
  while (start < tail.size()) {
    size_t end = tail.find('\n', start);
    if (end == std::string::npos) end = tail.size();
    std::string line = tail.substr(start, end - start);
    double number;
    // A NaN would survive the clamping below and reach the client.
    if (sscanf(line.c_str(), "%lf", &number) == 1 && !std::isnan(number)) value = number;
    start = end + 1;
  }
  if (value > 1) value = 1;
  if (value < 0) value = 0;
  fraction = value;
}
