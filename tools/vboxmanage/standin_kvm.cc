// The stand-in's model of VirtualBox on a host with KVM (see standin_kvm.h).
#include "tools/vboxmanage/standin_kvm.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Decides whether KVM blocks a power-up on a planted Linux host, and with which status, log lines
// and message. The module list under the root directory shows whether KVM is loaded and busy; for
// an idle KVM, the kernel release, a KVM parameter and the played version settle the matter. The
// checks return as soon as the answer is known, so their order counts. A file that cannot be read
// never causes a failure by itself.
bool slurp(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Reference count of a loaded module, -1 when it is not loaded.
long users_of(const std::string& modules, const std::string& name) {
  std::istringstream lines(modules);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    // A line starts with name, size and use count, so "kvm_amd 200704 2" gives 2. The whole name
    // is compared: "kvm" does not match "kvm_amd".
    std::string module, size, count;
    fields >> module >> size >> count;
    if (module == name) return atol(count.c_str());
  }
  return -1;
}

// The site goes only into the first VMSetError line; the other texts are fixed for each processor
// make.
STANDIN_KVM_FAILURE in_use(bool amd, const std::string& site) {
  STANDIN_KVM_FAILURE f;
  if (amd) {
    f.status = "VERR_SVM_IN_USE";
    f.log_lines = {"HM: Failed to initialize VT-x / AMD-V: VERR_SVM_IN_USE",
                   "VMSetError: " + site + "; rc=VERR_SVM_IN_USE",
                   "VMSetError: AMD-V is being used by another hypervisor",
                   "VMSetError: VirtualBox can't enable the AMD-V extension. Please disable the KVM "
                   "kernel extension, recompile your kernel and reboot"};
    f.message = "VirtualBox can't enable the AMD-V extension. Please disable the KVM kernel "
                "extension, recompile your kernel and reboot (VERR_SVM_IN_USE)";
  } else {
    f.status = "VERR_VMX_IN_VMX_ROOT_MODE";
    f.log_lines = {"HM: Failed to initialize VT-x / AMD-V: VERR_VMX_IN_VMX_ROOT_MODE",
                   "HM: VMX MSR_IA32_FEATURE_CONTROL=0x5",
                   "VMSetError: " + site + "; rc=VERR_VMX_IN_VMX_ROOT_MODE",
                   "VMSetError: VT-x is being used by another hypervisor",
                   "VMSetError: VirtualBox can't operate in VMX root mode. Please disable the KVM "
                   "kernel extension, recompile your kernel and reboot"};
    f.message = "VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
                "VirtualBox can't operate in VMX root mode. Please disable the KVM kernel "
                "extension, recompile your kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)";
  }
  return f;
}

}  // namespace

STANDIN_KVM_FAILURE standin_kvm_failure(const STANDIN_PROFILE& p, const std::string& root,
                                        const std::string& hm_site) {
  STANDIN_KVM_FAILURE none;
  if (root.empty()) return none;
  std::string modules, release, parameter;
  if (!slurp(root + "/proc/modules", modules)) return none;
  long intel = users_of(modules, "kvm_intel");
  long amd = users_of(modules, "kvm_amd");
  if (intel < 0 && amd < 0) return none;
  // If both modules are listed, the host counts as AMD.
  bool is_amd = amd >= 0;
  const std::string& site = hm_site;
  // A KVM guest running holds the extensions whatever else is true.
  if ((is_amd ? amd : intel) > 0) return in_use(is_amd, site);
  // An unreadable release leaves 0.0, which counts as older than 6.12, so an idle KVM does not
  // block.
  int major = 0, minor = 0;
  if (slurp(root + "/proc/sys/kernel/osrelease", release)) sscanf(release.c_str(), "%d.%d", &major, &minor);
  bool since_6_12 = major > 6 || (major == 6 && minor >= 12);
  bool since_6_16 = major > 6 || (major == 6 && minor >= 16);
  if (!since_6_12 || !slurp(root + "/sys/module/kvm/parameters/enable_virt_at_load", parameter)) return none;
  bool taken_at_load = !parameter.empty() && parameter[0] == 'Y';
  // With kernel 6.16 and the parameter at Y, version 7.2.4 starts on Intel but fails on AMD, which
  // needs 7.2.6. On kernel 6.12 to 6.15 no version borrows, so Y always blocks.
  bool borrows = since_6_16 && (is_amd ? p.at_least(7, 2, 6) : p.at_least(7, 2, 2));
  if (taken_at_load) return borrows ? none : in_use(is_amd, site);
  // From 7.2.10 a KVM that left the extensions alone fails AMD hosts; what
  // Intel hosts do there (7.2.10 froze them) is not played.
  if (since_6_16 && is_amd && p.at_least(7, 2, 10)) {
    // Reached only when the parameter is not Y. The log names the profile's VM creation site here,
    // not hm_site.
    STANDIN_KVM_FAILURE f;
    f.status = "VERR_SVM_HOST_SVME_NOT_ENABLED";
    f.log_lines = {"VMSetError: " + p.vm_create_site + "; rc=VERR_SVM_HOST_SVME_NOT_ENABLED",
                   "VMSetError: Host API has not enabled SVME bit in EFER MSR."};
    f.message = "Host API has not enabled SVME bit in EFER MSR. (VERR_SVM_HOST_SVME_NOT_ENABLED)";
    return f;
  }
  return none;
}
