// Reading the job's own progress figure. The file usually lives in the
// shared directory, where the guest may put anything in its place: it is
// read like the trigger files (no link followed, no blocking open, regular
// files only), and only its last bytes.
#include "driver/fraction_done_file.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "support/regular_file.h"
#include "vbox/vbox_machine.h"

void read_fraction_done_file(double& fraction, const VBOX_MACHINE& vm) {
  std::string tail;
  if (read_regular_file(vm.fraction_done_filename.c_str(), LINKS::REFUSE, kFractionDoneTail,
                        true, tail) != 0) {
    return;
  }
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
