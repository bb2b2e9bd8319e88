// KVM_HOST: whether a Linux host's KVM modules hold VT-x/AMD-V, so that
// VirtualBox cannot start a VM there, read from the host's files under a
// root directory (CORVANE_HOST_ROOT, "/" when unset; tests plant hosts
// there). From kernel 6.12 KVM takes the extensions when its module loads
// unless kvm.enable_virt_at_load is 0; which VirtualBox copes with which
// host state depends on its version (the profile's kvm_* rules) and on the
// kernel. The program only reads these files: the host's configuration is
// the volunteer's, and the advice tells them what to change.
//
// Nothing here fails: a file that cannot be read leaves its fields unknown,
// and an unknown fact never stops a VM from being started (the start's own
// failure is recognised afterwards, as it always was).
#ifndef CORVANE_VBOX_KVM_HOST_H_
#define CORVANE_VBOX_KVM_HOST_H_

#include <string>

#include "vbox/version_profile.h"

struct KVM_HOST {
  // proc/modules was read; without it nothing below is known.
  bool modules_read = false;
  // kvm_intel / kvm_amd are loaded (listed in proc/modules) or built in
  // (sys/module/<name> without a proc/modules line).
  bool intel = false;
  bool amd = false;
  // Users of the loaded vendor module (its /proc/modules reference count):
  // above 0 while a KVM virtual machine runs. 0 for a built-in module.
  long users = 0;
  // proc/sys/kernel/osrelease as major and minor; 0.0 when unknown.
  int kernel_major = 0;
  int kernel_minor = 0;
  std::string kernel_release;  // the whole release text, for the advice
  // sys/module/kvm/parameters/enable_virt_at_load: 'Y', 'N', or 0 when the
  // file is missing or holds neither (kernels before 6.12 have no such
  // parameter).
  char virt_at_load = 0;

  bool kvm_loaded() const { return intel || amd; }
  bool kernel_known() const { return kernel_major > 0; }
  bool kernel_at_least(int major, int minor) const;
};

// The root named by CORVANE_HOST_ROOT, "/" when it is unset or empty.
std::string host_root_from_environment();

// Reads the host's files under root (a directory; "/" for the real host).
KVM_HOST read_kvm_host(const std::string& root);

// What a start of a VM would meet on this host with this VirtualBox.
struct KVM_VERDICT {
  bool can_start = true;
  // Only when can_start is false: the NOTE line's text (without "NOTE: "
  // and without a line end) saying what holds the extensions and what to
  // do for this VirtualBox and this kernel.
  std::string reason;
};

// The decision for a VirtualBox of this profile. A profile whose version
// was not read, or a host whose facts are unknown, can start.
KVM_VERDICT kvm_verdict(const VBOX_PROFILE& profile, const KVM_HOST& host);

// After a start failed with one of the status names of another hypervisor
// holding the extensions (VERR_VMX_IN_VMX_ROOT_MODE, VERR_SVM_IN_USE,
// VERR_SVM_HOST_SVME_NOT_ENABLED, VERR_SVM_HOST_VM_HSAVE_PA_INVALID): the
// advice for this VirtualBox and this host, as kvm_verdict's reason.
std::string kvm_advice_after_failure(const VBOX_PROFILE& profile, const KVM_HOST& host,
                                     const std::string& status_name);

// True when this VirtualBox (its --version text's number, e.g. "7.2.6") can start a VM on the host read under host_root; otherwise false with reason set to the log line's reason/advice. Unreadable host files count as "can start".
bool kvm_lets_virtualbox_run(const std::string& vbox_version, const std::string& host_root, std::string& reason);

#endif  // CORVANE_VBOX_KVM_HOST_H_
