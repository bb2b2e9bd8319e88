// Reading the job's own progress figure.
#include "driver/fraction_done_file.h"

#include <cmath>
#include <cstdio>

#include "support/file_open.h"
#include "support/limits.h"
#include "vbox/vbox_machine.h"

void read_fraction_done_file(double& fraction, const VBOX_MACHINE& vm) {
  FILE* f = open_file_retrying(vm.fraction_done_filename, "r");
  if (!f) return;
  double value = 0;
  // A file shorter than the tail cannot seek there and is read whole.
  fseek(f, -kFractionDoneTail, SEEK_END);
  char line[kStringSize];
  while (fgets(line, sizeof line, f)) {
    double number;
    // A NaN would survive the clamping below and reach the client.
    if (sscanf(line, "%lf", &number) == 1 && !std::isnan(number)) value = number;
  }
  fclose(f);
  if (value > 1) value = 1;
  if (value < 0) value = 0;
  fraction = value;
}
