// The wrapper's command line.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vbox/vbox_machine.h"

namespace {

// Checks parse_command_line mostly through one table of argument lists and expected settings.
// parse turns a row into an argv, runs the parser on fresh options and a fresh VM, and gathers
// both results in PARSED, since the parser writes register_only to the VM and the rest to the
// options. The other tests call the parser directly, twice on the same options, to show that
// settings survive a call that has nothing valid to store.
struct PARSED {
  COMMAND_LINE options;
  bool register_only;
};

// Parses a list as main would get it: argv[0] is the program, and the
// vector of pointers is exactly argc long, so a read past the end is seen
// by the address sanitizer.
PARSED parse(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"corvane"};
  all.insert(all.end(), args.begin(), args.end());
  std::unique_ptr<const char*[]> argv(new const char*[all.size()]);
  // The pointers borrow the strings in all, which must stay unchanged until the parser returns.
  for (size_t i = 0; i < all.size(); ++i) argv[i] = all[i].c_str();
  VBOX_MACHINE vm;
  PARSED p;
  parse_command_line(static_cast<int>(all.size()), argv.get(), p.options, vm);
  p.register_only = vm.register_only;
  return p;
}

TEST(CommandLine, Options) {
  struct ROW {
    const char* name;
    std::vector<std::string> args;
    double trickle, nthreads;
    int vmimage;
    bool register_only;
  };
  // A value is consumed by moving i forward inside the pass. With "--vmimage --trickle 5" the
  // --trickle test has already run when i moves onto that word, and the next pass starts at "5",
  // so the period stays 0. With "--trickle --nthreads 6" the --nthreads test is still to come, so
  // it matches and reads 6.
  const ROW rows[] = {
      {"nothing", {}, 0, 0, 0, false},
      {"all four", {"--trickle", "3600", "--nthreads", "2", "--vmimage", "3", "--register_only"},
       3600, 2, 3, true},
      {"all four in another order",
       {"--register_only", "--vmimage", "3", "--nthreads", "2", "--trickle", "3600"}, 3600, 2, 3,
       true},
      {"unknown arguments are ignored and shift nothing",
       {"--verbose", "--trickle", "60", "stray", "--nthreads", "4", "-x"}, 60, 4, 0, false},
      {"leading number of the value", {"--trickle", "12.5s", "--nthreads", "1.5", "--vmimage", "7x"},
       12.5, 1.5, 7, false},
      {"value without a number reads as 0", {"--trickle", "soon", "--vmimage", "abc"}, 0, 0, 0,
       false},
      {"vmimage is an integer", {"--vmimage", "2.9"}, 0, 0, 2, false},
      {"a repeated option overwrites", {"--trickle", "1", "--trickle", "2"}, 2, 0, 0, false},
      {"value missing at the end reads as 0", {"--nthreads", "8", "--trickle"}, 0, 8, 0, false},
      {"vmimage missing at the end", {"--vmimage"}, 0, 0, 0, false},
      {"register_only missing nothing", {"--register_only"}, 0, 0, 0, true},
      {"a value is never an option in a later pass", {"--vmimage", "--trickle", "5"}, 0, 0, 0,
       false},
      // Within the same pass the value is compared with the options that
      // come later in the order, so this value is taken as --nthreads.
      {"a value is compared with later options of the same pass",
       {"--trickle", "--nthreads", "6"}, 0, 6, 0, false},
      {"a value may set register_only in the same pass", {"--nthreads", "--register_only"}, 0, 0,
       0, true},
      {"an option name as the value of a later option is just a value",
       {"--vmimage", "--trickle"}, 0, 0, 0, false},
      {"case matters", {"--Trickle", "5", "--REGISTER_ONLY"}, 0, 0, 0, false},
      {"negative values are read as written", {"--trickle", "-5", "--vmimage", "-2"}, -5, 0, -2,
       false},
      {"huge vmimage is clamped", {"--vmimage", "99999999999999"}, 0, 0, 2147483647, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    PARSED p = parse(row.args);
    // Exact comparison of doubles works because the expected values, such as 12.5 and 1.5, have
    // exact binary forms.
    EXPECT_EQ(p.options.trickle_period, row.trickle);
    EXPECT_EQ(p.options.nthreads, row.nthreads);
    EXPECT_EQ(p.options.vmimage, row.vmimage);
    EXPECT_EQ(p.register_only, row.register_only);
  }
}

TEST(CommandLine, NoArgumentsAtAll) {
  COMMAND_LINE options;
  VBOX_MACHINE vm;
  // A null argv returns before anything is read; the call with argc 1 below never enters the loop,
  // which starts at 1. Both leave the defaults standing.
  parse_command_line(0, nullptr, options, vm);
  const char* only_program[] = {"corvane"};
  parse_command_line(1, only_program, options, vm);
  EXPECT_EQ(options.trickle_period, 0);
  EXPECT_EQ(options.nthreads, 0);
  EXPECT_EQ(options.vmimage, 0);
  EXPECT_FALSE(vm.register_only);
}

}  // namespace

TEST(CommandLine, HypervisorWord) {
  VBOX_MACHINE vm;
  COMMAND_LINE options;
  EXPECT_EQ(options.hypervisor, HYPERVISOR::virtualbox);
  // --trickle follows so that the test also sees the word "qemu" consumed as a value and parsing
  // resume at the right argument.
  const char* argv[] = {"corvane", "--hypervisor", "qemu", "--trickle", "5"};
  parse_command_line(5, argv, options, vm);
  EXPECT_EQ(options.hypervisor, HYPERVISOR::qemu);
  EXPECT_EQ(options.trickle_period, 5);
  // An unknown word leaves the choice as it was; a missing one too.
  const char* other[] = {"corvane", "--hypervisor", "xen", "--hypervisor"};
  // Reuses the options from the first call, so qemu can only still be there if neither bad
  // --hypervisor wrote to it.
  parse_command_line(4, other, options, vm);
  EXPECT_EQ(options.hypervisor, HYPERVISOR::qemu);
}
