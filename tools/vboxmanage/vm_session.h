// The VBoxManage side of a VM session: starting the simulated VM process
// detached from the caller (as the real service does), and stopping,
// pausing and resuming it.
#ifndef CORVANE_TOOLS_VBOXMANAGE_VM_SESSION_H_
#define CORVANE_TOOLS_VBOXMANAGE_VM_SESSION_H_

#include <string>

#include "tools/vboxmanage/standin_commands.h"

// Double fork + setsid: the VM process is no child of the caller, holds
// none of its descriptors, and leads its own session and process group.
// Returns 0 when the VM process was started, -1 when it could not be
// (fork failed, or VBoxHeadless could not be executed).
int spawn_vm_process(INVOCATION& inv, const MACHINE& m, const std::string& session_type);

// Signals the whole process group of the machine's VM process.
void signal_vm(const MACHINE& m, int sig);

// Ends the VM process with sig (SIGTERM power off, SIGUSR1 save state),
// waits for it (killing it after a grace time), and records final_state.
// The lock is dropped while waiting; on return the registry is reloaded
// and the machine is looked up again (it may be gone: null).
MACHINE* stop_vm_process(INVOCATION& inv, const std::string& uuid, int sig, const std::string& interim_state,
                         const std::string& final_state);

// Guest progress the VM process last recorded (0 when unknown).
double runtime_guest_time(const std::string& home, const std::string& uuid);

// Fraction of a second for the states a command passes through to be seen
// by a concurrent poll.
void pause_briefly(double seconds);

#endif  // CORVANE_TOOLS_VBOXMANAGE_VM_SESSION_H_
