// Number-to-name tables for the client's status values. The texts are shown
// to users and written to logs, so they stay exactly as they are.
#include "support/name_tables.h"

namespace {

// Each public function passes its own table and fallback text to look_up, which scans the rows for
// an exact match. The tables are constant and the returned pointers refer to string literals, so
// callers never free them and they stay valid for the whole run. A new value needs only a new row,
// in any order, as long as its number is not already in that table.
struct NAME_ROW {
  int value;
  const char* name;
};

// N is deduced from the array, so a table can grow without a separate count. The scan stops at the
// first match, so a duplicate number further down would never be found.
template <int N>
const char* look_up(const NAME_ROW (&rows)[N], int value, const char* fallback) {
  for (const NAME_ROW& row : rows) {
    if (row.value == value) return row.name;
  }
  return fallback;
}

constexpr NAME_ROW kNetworkStatus[] = {
    {0, "online"},
    {1, "need connection"},
    {2, "don't need connection"},
    {3, "reference site lookup pending"},
};

// There is no row for 0, so it takes the fallback like any other unlisted number.
constexpr NAME_ROW kContactReason[] = {
    {1, "Requested by user"},
    {2, "To report completed tasks"},
    {3, "To fetch work"},
    {4, "To send trickle-up message"},
    {5, "Requested by account manager"},
    {6, "Project initialization"},
    {7, "Requested by project"},
};

// Rows must be compared as whole numbers, not tested bit by bit: 4097 is also 4096 + 1, and a bit
// test would report it as "on batteries". 64 has no row.
constexpr NAME_ROW kSuspendReason[] = {
    {1, "on batteries"},
    {2, "computer is in use"},
    {4, "user request"},
    {8, "time of day"},
    {16, "CPU benchmarks in progress"},
    {32, "need disk space - check preferences"},
    {128, "no recent user activity"},
    {256, "initial delay"},
    {512, "an exclusive app is running"},
    {1024, "CPU is busy"},
    {2048, "network transfer limit exceeded"},
    {4096, "requested by operating system"},
    {4097, "not connected to WiFi network"},
    {4098, "battery low"},
    {4099, "battery thermal protection"},
    {4100, "GUI not active"},
};

constexpr NAME_ROW kRunMode[] = {
    {1, "always"},
    {2, "according to prefs"},
    {3, "never"},
};

constexpr NAME_ROW kBatteryState[] = {
    {1, "discharging"},
    {2, "charging"},
    {3, "full"},
    {4, "overheated"},
};

// "aborted" is 6 here but 3 in kLifecycleState, so a number has meaning only together with its
// table.
constexpr NAME_ROW kTaskState[] = {
    {0, "new"},         {1, "downloading"}, {2, "downloaded"},
    {3, "compute error"}, {4, "uploading"}, {5, "uploaded"},
    {6, "aborted"},     {7, "upload failed"},
};

constexpr NAME_ROW kSchedulerState[] = {
    {0, "uninitialized"},
    {1, "preempted"},
    {2, "scheduled"},
};

constexpr NAME_ROW kProcessState[] = {
    {0, "UNINITIALIZED"}, {1, "EXECUTING"},     {2, "EXITED"},
    {3, "WAS_SIGNALED"},  {4, "EXIT_UNKNOWN"},  {5, "ABORT_PENDING"},
    {6, "ABORTED"},       {7, "COULDNT_START"}, {8, "QUIT_PENDING"},
    {9, "SUSPENDED"},     {10, "COPY_PENDING"},
};

constexpr NAME_ROW kLifecycleState[] = {
    {0, "uninitialized"}, {1, "in progress"}, {2, "completed"},
    {3, "aborted"},       {4, "retired"},
};

}  // namespace

const char* network_status_name(int status) {
  return look_up(kNetworkStatus, status, "unknown");
}

const char* server_contact_reason_name(int reason) {
  return look_up(kContactReason, reason, "Unknown reason");
}

// A mask such as 3 (1 + 2) equals no row; to name its parts, pass one bit per call.
const char* suspend_reason_name(int reason) {
  return look_up(kSuspendReason, reason, "unknown reason");
}

const char* run_mode_name(int mode) { return look_up(kRunMode, mode, "unknown"); }

const char* battery_state_name(int state) {
  return look_up(kBatteryState, state, "unknown");
}

const char* task_state_name(int state) {
  return look_up(kTaskState, state, "unknown");
}

const char* scheduler_state_name(int state) {
  return look_up(kSchedulerState, state, "unknown");
}

// The fallback's capital U differs from the other state tables, and code comparing texts has to
// match it.
const char* process_state_name(int state) {
  return look_up(kProcessState, state, "Unknown");
}

const char* lifecycle_state_name(int state) {
  return look_up(kLifecycleState, state, "unknown");
}
