// What every kind of VM process shares: the VM's release log with its
// elapsed-time stamps, and changes to its machine under the home lock.
#ifndef CORVANE_TOOLS_VBOXMANAGE_VM_LOG_H_
#define CORVANE_TOOLS_VBOXMANAGE_VM_LOG_H_

#include <functional>
#include <string>

#include "tools/vboxmanage/standin_model.h"

// Monotonic seconds, the clock of the log's stamps.
double vm_monotonic();

// The VM's release log: lines stamped with the elapsed time since start.
struct VM_LOG {
  int fd = -1;
  double start = 0;

  // Opens folder/VBox.log afresh, the older ones moving to .1 .. .3.
  void open_rotated(const std::string& folder);
  void raw(const std::string& text);
  void line(const std::string& text);
};

// Changes the machine under the home lock; false when it is gone.
bool update_machine(const std::string& home, const std::string& uuid, const std::function<void(MACHINE&)>& fn);

#endif  // CORVANE_TOOLS_VBOXMANAGE_VM_LOG_H_
