// Command-line options of the wrapper.
#include "driver/command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "vbox/vbox_machine.h"

namespace {

double leading_double(const char* text) { return text ? strtod(text, nullptr) : 0; }

int leading_int(const char* text) {
  if (!text) return 0;
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

void parse_command_line(int argc, const char* const* argv, COMMAND_LINE& options,
                        VBOX_MACHINE& vm) {
  if (!argv) return;
  // The argument at i, or null past the end, so that an option whose value
  // is missing never reads beyond the list.
  auto at = [&](int i) -> const char* { return i < argc ? argv[i] : nullptr; };
  auto is = [&](int i, const char* option) {
    const char* a = at(i);
    return a && strcmp(a, option) == 0;
  };
  for (int i = 1; i < argc; ++i) {
    if (is(i, "--trickle")) options.trickle_period = leading_double(at(++i));
    if (is(i, "--nthreads")) options.nthreads = leading_double(at(++i));
    if (is(i, "--vmimage")) options.vmimage = leading_int(at(++i));
    if (is(i, "--register_only")) vm.register_only = true;
    if (is(i, "--hypervisor")) parse_hypervisor(at(++i), options.hypervisor);
  }
}
