// The VM process in real-VM mode. It prepares the guest's disk (a fresh
// overlay, or the one of the saved machine it resumes), then becomes QEMU
// itself, so that the pid in VBox.log is the process that runs the guest;
// a child of it, the console keeper, writes the guest's console into
// VBox.log as guest lines, keeps the machine's state and the modelled
// counters, and records the end: a power-off asked for by VBoxManage, a
// saved state, or the guest powering itself off.
#ifndef CORVANE_TOOLS_VBOXMANAGE_QEMU_HEADLESS_H_
#define CORVANE_TOOLS_VBOXMANAGE_QEMU_HEADLESS_H_

#include <string>
#include <vector>

#include "tools/vboxmanage/guest_script.h"
#include "tools/vboxmanage/qemu_vm.h"
#include "tools/vboxmanage/standin_model.h"
#include "tools/vboxmanage/standin_settings.h"
#include "tools/vboxmanage/vm_log.h"

struct REAL_VM {
  std::string home, uuid;
  MACHINE m;
  SETTINGS settings;
  bool restoring = false;     // started from a saved state
  bool resumes_ram = false;   // ... and QEMU loads its memory from it
  QEMU_PLAN plan;
  std::string guest_log_prefix = "Guest Log: ";
  GUEST_SCRIPT script;        // for the modelled traffic only
};

// Plans the run and readies the disk. On failure sets verr (a VERR_ code)
// and message for the usual power-up failure; notes go into the log.
void prepare_real_vm(REAL_VM& vm, VM_LOG& log, std::string& verr, std::string& message);

// Starts the console keeper and executes QEMU in this process. Returns
// (with status 1, after recording the failure) only when that failed.
int run_real_vm(REAL_VM& vm, VM_LOG& log);

#endif  // CORVANE_TOOLS_VBOXMANAGE_QEMU_HEADLESS_H_
