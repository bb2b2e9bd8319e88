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
  // Every line of text (lines end with '\n') with the same stamp, in one
  // write: a dump is written within the same moment, as VirtualBox does.
  void block(const std::string& text);
  // The stamp for now, "hh:mm:ss.uuuuuu ".
  std::string stamp() const;
};

// The dumps real VBox.log files carry, in their sizes (a few to a few
// hundred KB), so that the readers meet logs as long as real ones. None
// holds a state-change line, a guest line or a failure code.
// The configuration tree written before the VM is created (about 24 KB).
std::string cfgm_dump(const MACHINE& m);
// The guest's registers and tables at power-off (about 6 KB).
std::string power_off_dump();
// The counters written while the VM is destroyed (about 40 KB).
std::string statistics_dump();
// What follows a guru-meditation banner: the fatal dump's sections, about
// bytes long.
std::string guru_dump(size_t bytes);

// Changes the machine under the home lock; false when it is gone.
bool update_machine(const std::string& home, const std::string& uuid, const std::function<void(MACHINE&)>& fn);

#endif  // CORVANE_TOOLS_VBOXMANAGE_VM_LOG_H_
