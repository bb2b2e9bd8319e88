// Display names for the client's status numbers (network, scheduling,
// suspension, task and process states). Each returns a constant string and
// a fallback text for values it does not list.
#ifndef CORVANE_SUPPORT_NAME_TABLES_H_
#define CORVANE_SUPPORT_NAME_TABLES_H_

// 0-3; else "unknown".
const char* network_status_name(int status);
// 1-7; else (0 too) "Unknown reason".
const char* server_contact_reason_name(int reason);
// Single bits 1..4096, then 4097-4100 as plain numbers; a combination of
// bits is not listed and gives "unknown reason".
const char* suspend_reason_name(int reason);
// 1-3; else "unknown".
const char* run_mode_name(int mode);
// 1-4; else "unknown".
const char* battery_state_name(int state);
// 0-7; else "unknown".
const char* task_state_name(int state);
// 0-2; else "unknown".
const char* scheduler_state_name(int state);
// 0-10 in upper case; else "Unknown".
const char* process_state_name(int state);
// 0-4; else "unknown".
const char* lifecycle_state_name(int state);

#endif  // CORVANE_SUPPORT_NAME_TABLES_H_
