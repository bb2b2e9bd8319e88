// Tests of the CPU and network caps taken from the preferences.
#include "driver/throttles.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/app_init_data.h"
#include "testlib/fake_vm_port.h"

namespace {

// Calls cpu_cap_percent directly, one row per edge of its range, so no VM port is needed here.
TEST(ThrottlesTest, CpuCap) {
  struct ROW {
    const char* name;
    double limit;
    int expected;
  };
  // 0.5 is not zero, so it misses the "unset" branch and is raised to 1, while 1e300 passes both
  // checks and is held only by whole_number.
  const ROW rows[] = {
      {"unset means all", 0, 100}, {"below one", 0.5, 1}, {"fraction cut", 75.9, 75},
      {"whole", 100, 100},         {"one", 1, 1},
      {"huge is held at the int range", 1e300, 2147483647},
      {"not a number means all", std::nan(""), 100},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Copied out of the temporary, so prefs stays valid after this statement.
    GLOBAL_PREFS prefs = APP_INIT_DATA().global_prefs;
    prefs.cpu_usage_limit = row.limit;
    EXPECT_EQ(row.expected, cpu_cap_percent(prefs));
  }
}

// Goes through apply_throttles rather than network_cap_kilobytes, because only the calls on the
// port show that the network throttle was left alone.
TEST(ThrottlesTest, NetworkCapTakesTheSmallerLimit) {
  struct ROW {
    const char* name;
    double up, down;
    // Compared whole and in order, so an extra, missing or swapped call fails the row.
    std::vector<std::string> calls;
  };
  // 2047 / 1024 is just under 2 and is cut to 1; 500 / 1024 is cut to 0, then raised to 1 because
  // the rate is above zero.
  const ROW rows[] = {
      {"download only", 0, 102400, {"set_cpu_throttle 100", "set_network_throttle 100"}},
      {"upload smaller", 51200, 102400, {"set_cpu_throttle 100", "set_network_throttle 50"}},
      {"download smaller", 102400, 51200, {"set_cpu_throttle 100", "set_network_throttle 50"}},
      {"upload only", 204800, 0, {"set_cpu_throttle 100", "set_network_throttle 200"}},
      {"tie", 10240, 10240, {"set_cpu_throttle 100", "set_network_throttle 10"}},
      {"fraction cut", 2047, 0, {"set_cpu_throttle 100", "set_network_throttle 1"}},
      {"under one kilobyte stays a limit", 500, 0,
       {"set_cpu_throttle 100", "set_network_throttle 1"}},
      {"no limits leave the network alone", 0, 0, {"set_cpu_throttle 100"}},
      {"huge is held at the int range", 1e300, 0,
       {"set_cpu_throttle 100", "set_network_throttle 2147483647"}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    APP_INIT_DATA aid;
    // Zero gives the 100 percent that opens each expected list.
    aid.global_prefs.cpu_usage_limit = 0;
    aid.global_prefs.max_bytes_sec_up = row.up;
    aid.global_prefs.max_bytes_sec_down = row.down;
    // Made anew for each row so that calls from an earlier row cannot mix in.
    FAKE_VM_PORT vm;
    apply_throttles(aid, vm);
    EXPECT_EQ(row.calls, vm.calls);
  }
}

}  // namespace
