// VirtualBox machine states as the controller sees them: which of the state
// flags each one sets, and the last state reported to the log.
#ifndef CORVANE_VBOX_VM_STATE_H_
#define CORVANE_VBOX_VM_STATE_H_

#include <string>

// The state the VM is taken to be in before the first report.
constexpr const char kInitialReportedState[] = "poweroff";

struct VM_STATE_FLAGS {
  bool online = false;
  bool suspended = false;
  bool saving = false;
  bool restoring = false;
  bool crashed = false;
  bool known = false;  // the state is one of the table's
};

// Flags for a state name as "VMState=" gives it; the comparison is exact.
// A name not in the table sets no flag and leaves known false.
VM_STATE_FLAGS vm_state_flags(const std::string& state);

// The last state poll reported as a change; starts as kInitialReportedState.
// One per process, main thread only; stored cut to 255 bytes.
const char* last_reported_vm_state();
void set_last_reported_vm_state(const char* state);

#endif  // CORVANE_VBOX_VM_STATE_H_
