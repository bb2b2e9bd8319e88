// Name tables: listed values, their neighbours and the fallbacks.
#include "support/name_tables.h"

#include <gtest/gtest.h>

namespace {

// One table of cases drives all the lookup functions: every row holds a function pointer, an input
// and the exact text expected back. The functions share one signature, int to constant string,
// which is what allows them to sit in the same array and be called by the same loop. The table
// label takes no part in the check and only helps to identify a failing row. A new lookup function
// is covered by adding rows, with no change to the loop.
struct NAME_CASE {
  const char* table;
  const char* (*fn)(int);
  int value;
  const char* name;
};

// The expected texts are written out here instead of being taken from the tables under test, so a
// changed letter, a changed capital or two swapped rows makes a case fail. Changing a display text
// on purpose therefore means changing it in both places.
TEST(NameTables, ValuesAndFallbacks) {
  // Every listed value appears, along with at least one unlisted number for each function, mostly
  // just past the end of its range. The suspend rows need more: 3 is 1 + 2 and must not match
  // either bit, 64 is a gap between listed powers of two, and 4097 to 4100 must give their own
  // texts although they contain the 4096 bit. The fallback rows also pin the spelling, which is
  // "Unknown reason" for contact, "unknown reason" for suspend and "Unknown" for process.
  const NAME_CASE rows[] = {
      {"network", network_status_name, 0, "online"},
      {"network", network_status_name, 1, "need connection"},
      {"network", network_status_name, 2, "don't need connection"},
      {"network", network_status_name, 3, "reference site lookup pending"},
      {"network", network_status_name, 4, "unknown"},
      {"network", network_status_name, -1, "unknown"},
      {"contact", server_contact_reason_name, 0, "Unknown reason"},
      {"contact", server_contact_reason_name, 1, "Requested by user"},
      {"contact", server_contact_reason_name, 2, "To report completed tasks"},
      {"contact", server_contact_reason_name, 3, "To fetch work"},
      {"contact", server_contact_reason_name, 4, "To send trickle-up message"},
      {"contact", server_contact_reason_name, 5, "Requested by account manager"},
      {"contact", server_contact_reason_name, 6, "Project initialization"},
      {"contact", server_contact_reason_name, 7, "Requested by project"},
      {"contact", server_contact_reason_name, 8, "Unknown reason"},
      {"suspend", suspend_reason_name, 1, "on batteries"},
      {"suspend", suspend_reason_name, 2, "computer is in use"},
      {"suspend", suspend_reason_name, 3, "unknown reason"},
      {"suspend", suspend_reason_name, 4, "user request"},
      {"suspend", suspend_reason_name, 8, "time of day"},
      {"suspend", suspend_reason_name, 16, "CPU benchmarks in progress"},
      {"suspend", suspend_reason_name, 32, "need disk space - check preferences"},
      {"suspend", suspend_reason_name, 64, "unknown reason"},
      {"suspend", suspend_reason_name, 128, "no recent user activity"},
      {"suspend", suspend_reason_name, 256, "initial delay"},
      {"suspend", suspend_reason_name, 512, "an exclusive app is running"},
      {"suspend", suspend_reason_name, 1024, "CPU is busy"},
      {"suspend", suspend_reason_name, 2048, "network transfer limit exceeded"},
      {"suspend", suspend_reason_name, 4096, "requested by operating system"},
      {"suspend", suspend_reason_name, 4097, "not connected to WiFi network"},
      {"suspend", suspend_reason_name, 4098, "battery low"},
      {"suspend", suspend_reason_name, 4099, "battery thermal protection"},
      {"suspend", suspend_reason_name, 4100, "GUI not active"},
      {"suspend", suspend_reason_name, 4101, "unknown reason"},
      {"suspend", suspend_reason_name, 0, "unknown reason"},
      {"run mode", run_mode_name, 0, "unknown"},
      {"run mode", run_mode_name, 1, "always"},
      {"run mode", run_mode_name, 2, "according to prefs"},
      {"run mode", run_mode_name, 3, "never"},
      {"run mode", run_mode_name, 4, "unknown"},
      {"battery", battery_state_name, 0, "unknown"},
      {"battery", battery_state_name, 1, "discharging"},
      {"battery", battery_state_name, 2, "charging"},
      {"battery", battery_state_name, 3, "full"},
      {"battery", battery_state_name, 4, "overheated"},
      {"battery", battery_state_name, 5, "unknown"},
      {"task", task_state_name, 0, "new"},
      {"task", task_state_name, 1, "downloading"},
      {"task", task_state_name, 2, "downloaded"},
      {"task", task_state_name, 3, "compute error"},
      {"task", task_state_name, 4, "uploading"},
      {"task", task_state_name, 5, "uploaded"},
      {"task", task_state_name, 6, "aborted"},
      {"task", task_state_name, 7, "upload failed"},
      {"task", task_state_name, 8, "unknown"},
      {"scheduler", scheduler_state_name, 0, "uninitialized"},
      {"scheduler", scheduler_state_name, 1, "preempted"},
      {"scheduler", scheduler_state_name, 2, "scheduled"},
      {"scheduler", scheduler_state_name, 3, "unknown"},
      {"process", process_state_name, 0, "UNINITIALIZED"},
      {"process", process_state_name, 1, "EXECUTING"},
      {"process", process_state_name, 2, "EXITED"},
      {"process", process_state_name, 3, "WAS_SIGNALED"},
      {"process", process_state_name, 4, "EXIT_UNKNOWN"},
      {"process", process_state_name, 5, "ABORT_PENDING"},
      {"process", process_state_name, 6, "ABORTED"},
      {"process", process_state_name, 7, "COULDNT_START"},
      {"process", process_state_name, 8, "QUIT_PENDING"},
      {"process", process_state_name, 9, "SUSPENDED"},
      {"process", process_state_name, 10, "COPY_PENDING"},
      {"process", process_state_name, 11, "Unknown"},
      {"lifecycle", lifecycle_state_name, 0, "uninitialized"},
      {"lifecycle", lifecycle_state_name, 1, "in progress"},
      {"lifecycle", lifecycle_state_name, 2, "completed"},
      {"lifecycle", lifecycle_state_name, 3, "aborted"},
      {"lifecycle", lifecycle_state_name, 4, "retired"},
      {"lifecycle", lifecycle_state_name, 5, "unknown"},
  };
  for (const NAME_CASE& row : rows) {
    // Many rows share the same expected text, so the label and number are needed to tell which one
    // failed, for example "suspend 64".
    SCOPED_TRACE(std::string(row.table) + " " + std::to_string(row.value));
    // Compares characters, not pointers: equal string literals in two source files need not have
    // the same address. The loop goes on after a mismatch, so one run reports all the wrong rows.
    EXPECT_STREQ(row.name, row.fn(row.value));
  }
}

}  // namespace
