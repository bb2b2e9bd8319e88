// The machine-state table and the last reported state.
#include "vbox/vm_state.h"

#include <cstring>

#include "support/limits.h"
#include "support/text_helpers.h"

namespace {

struct STATE_ROW {
  const char* name;
  bool online, suspended, saving, restoring, crashed;
};

// Live snapshots run with the VM online but not paused, even in the state
// whose name says "paused". A state name means the same in every VirtualBox
// that has it, so one table serves every version: 5.0 split the snapshot of
// a VM (4.x shows "saving" for it) into "onlinesnapshotting" and
// "snapshotting", which count like "saving", and 7.0's "aborted-saved" is a
// VM that died with a saved state left, which counts like "aborted".
const STATE_ROW kStates[] = {
    {"running", true, false, false, false, false},
    {"paused", true, true, false, false, false},
    {"starting", true, false, false, false, false},
    {"stopping", true, false, false, false, false},
    {"saving", true, false, true, false, false},
    {"restoring", true, false, false, true, false},
    {"livesnapshotting", true, false, false, false, false},
    {"deletingsnapshotlive", true, false, false, false, false},
    {"deletingsnapshotlivepaused", true, false, false, false, false},
    {"aborted", false, false, false, false, true},
    {"gurumeditation", false, false, false, false, true},
    {"onlinesnapshotting", true, false, true, false, false},
    {"snapshotting", true, false, true, false, false},
    {"aborted-saved", false, false, false, false, true},
};

char last_reported[kStringSize] = "poweroff";

}  // namespace

VM_STATE_FLAGS vm_state_flags(const std::string& state) {
  VM_STATE_FLAGS f;
  for (const STATE_ROW& row : kStates) {
    if (state == row.name) {
      f.online = row.online;
      f.suspended = row.suspended;
      f.saving = row.saving;
      f.restoring = row.restoring;
      f.crashed = row.crashed;
      f.known = true;
      break;
    }
  }
  return f;
}

const char* last_reported_vm_state() { return last_reported; }

void set_last_reported_vm_state(const char* state) {
  bounded_copy(last_reported, state ? state : "", sizeof last_reported);
}
