// Stands in for the KVM decision until it arrives with VirtualBox 7.2's
// host checks: VirtualBox is taken to run wherever it is installed.
#include "driver/hypervisor_choice.h"

bool kvm_lets_virtualbox_run(const std::string& vbox_version, const std::string& host_root, std::string& reason) {
  (void)vbox_version;
  (void)host_root;
  reason.clear();
  return true;
}
