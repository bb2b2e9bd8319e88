// What the VirtualBox the stand-in plays meets on a Linux host whose KVM
// may hold VT-x/AMD-V: the host's files are read under the directory that
// CORVANE_HOST_ROOT names (only when it is set: the machine running the
// tests is never looked at), and a blocked power-up gets the status and
// the texts real VirtualBox writes for it. This is the stand-in's own
// reading of the reports, kept apart from the program's, so that the two
// check each other.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_KVM_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_KVM_H_

#include <string>
#include <vector>

#include "tools/vboxmanage/standin_profile.h"

struct STANDIN_KVM_FAILURE {
  std::string status;                  // e.g. VERR_SVM_IN_USE; empty: the VM starts
  std::vector<std::string> log_lines;  // VBox.log, before "Power up failed"
  std::string message;                 // startvm's error text, lines joined by "\n"
};

// The failure of a power-up on the host under root ("" when no host is
// planted) for the profile's version; hm_site is the source VBox.log names
// for the hardware-acceleration set-up.
STANDIN_KVM_FAILURE standin_kvm_failure(const STANDIN_PROFILE& profile, const std::string& root,
                                        const std::string& hm_site);

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_KVM_H_
