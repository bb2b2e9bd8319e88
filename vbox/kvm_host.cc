// Reading a host's KVM state and deciding whether VirtualBox can take VT-x
// or AMD-V there. The decision follows what was reported for each
// VirtualBox and kernel; where nothing was reported the VM is started, and
// a start that then fails is recognised by its status name, so a guess
// never keeps a volunteer's host from working.
#include "vbox/kvm_host.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/file_read.h"

namespace {

// /proc/modules lists a few hundred short lines.
constexpr size_t kModulesLimit = 1024 * 1024;
constexpr size_t kSmallFileLimit = 4096;

bool read_small(const std::string& path, std::string& text, size_t limit) {
  return read_file_to_string(path.c_str(), text, limit, false) == 0;
}

bool is_directory_at(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The reference count of module name in /proc/modules text ("name size
// refcount users state address"); -1 when the module is not listed.
long module_users(const std::string& modules, const char* name) {
  size_t n = strlen(name);
  size_t start = 0;
  while (start < modules.size()) {
    size_t end = modules.find('\n', start);
    if (end == std::string::npos) end = modules.size();
    if (end - start > n && modules.compare(start, n, name) == 0 && modules[start + n] == ' ') {
      const char* p = modules.c_str() + start + n + 1;
      // Past the size field; a kernel without module unloading prints "-"
      // for the count.
      while (isdigit(static_cast<unsigned char>(*p))) ++p;
      while (*p == ' ') ++p;
      return isdigit(static_cast<unsigned char>(*p)) ? strtol(p, nullptr, 10) : 0;
    }
    start = end + 1;
  }
  return -1;
}

std::string join(const std::string& root, const char* relative) {
  if (root.empty() || root[root.size() - 1] != '/') return root + "/" + relative;
  return root + relative;
}

const char* extensions_name(const KVM_HOST& h) {
  if (h.intel && !h.amd) return "VT-x";
  if (h.amd && !h.intel) return "AMD-V";
  return "VT-x/AMD-V";
}

const char* vendor_module(const KVM_HOST& h) {
  if (h.intel && !h.amd) return "kvm_intel";
  if (h.amd && !h.intel) return "kvm_amd";
  return "kvm_intel kvm_amd";
}

std::string unload_advice(const KVM_HOST& h) {
  return std::string("unload the modules (sudo modprobe -r ") + vendor_module(h) + " kvm)";
}

const char* kOverrideZero =
    "set kvm.enable_virt_at_load=0 (\"options kvm enable_virt_at_load=0\" in a file under "
    "/etc/modprobe.d/, or on the kernel command line for a built-in KVM) and reload kvm or reboot";
const char* kOverrideRemove =
    "remove the enable_virt_at_load=0 override from /etc/modprobe.d/ or the kernel command line "
    "(let it be 1) and reload kvm or reboot";

std::string version_text(const VBOX_PROFILE& p) {
  return std::to_string(p.version.major) + "." + std::to_string(p.version.minor) + "." +
         std::to_string(p.version.release);
}

std::string kernel_text(const KVM_HOST& h) {
  return h.kernel_release.empty() ? std::string("this kernel") : "kernel " + h.kernel_release;
}

// VirtualBox of this profile borrows the extensions from a KVM that took
// them at load (kernel 6.16 and later only).
bool borrows_from_kvm(const VBOX_PROFILE& p, const KVM_HOST& h) {
  if (!h.kernel_at_least(6, 16)) return false;
  if (h.intel && !h.amd) return p.kvm_shares_vtx;
  if (h.amd && !h.intel) return p.kvm_shares_amdv;
  // Both listed: the vendor is not known, and the later of the two
  // releases is the one known to work on either.
  return p.kvm_shares_amdv;
}

std::string update_advice(const KVM_HOST& h) {
  const char* release = h.intel && !h.amd ? "7.2.2" : "7.2.6";
  return std::string(", or update VirtualBox to ") + release + " or later";
}

}  // namespace

bool KVM_HOST::kernel_at_least(int major, int minor) const {
  if (kernel_major != major) return kernel_major > major;
  return kernel_minor >= minor;
}

std::string host_root_from_environment() {
  const char* root = getenv("CORVANE_HOST_ROOT");
  return root && *root ? std::string(root) : std::string("/");
}

KVM_HOST read_kvm_host(const std::string& root) {
  KVM_HOST h;
  std::string modules;
  if (read_small(join(root, "proc/modules"), modules, kModulesLimit)) {
    h.modules_read = true;
    long intel = module_users(modules, "kvm_intel");
    long amd = module_users(modules, "kvm_amd");
    h.intel = intel >= 0 || is_directory_at(join(root, "sys/module/kvm_intel"));
    h.amd = amd >= 0 || is_directory_at(join(root, "sys/module/kvm_amd"));
    h.users = (intel > 0 ? intel : 0) + (amd > 0 ? amd : 0);
  }
  std::string release;
  if (read_small(join(root, "proc/sys/kernel/osrelease"), release, kSmallFileLimit)) {
    size_t end = release.find_first_of("\r\n");
    if (end != std::string::npos) release.erase(end);
    const char* p = release.c_str();
    if (isdigit(static_cast<unsigned char>(*p))) {
      char* rest = nullptr;
      long major = strtol(p, &rest, 10);
      if (*rest == '.' && isdigit(static_cast<unsigned char>(rest[1])) && major > 0 && major < 1000) {
        long minor = strtol(rest + 1, nullptr, 10);
        if (minor < 1000) {
          h.kernel_major = static_cast<int>(major);
          h.kernel_minor = static_cast<int>(minor);
          h.kernel_release = release;
        }
      }
    }
  }
  std::string parameter;
  if (read_small(join(root, "sys/module/kvm/parameters/enable_virt_at_load"), parameter,
                 kSmallFileLimit)) {
    if (parameter.compare(0, 1, "Y") == 0 || parameter.compare(0, 1, "1") == 0) h.virt_at_load = 'Y';
    if (parameter.compare(0, 1, "N") == 0 || parameter.compare(0, 1, "0") == 0) h.virt_at_load = 'N';
  }
  return h;
}

KVM_VERDICT kvm_verdict(const VBOX_PROFILE& p, const KVM_HOST& h) {
  KVM_VERDICT v;
  if (!p.known || !h.modules_read || !h.kvm_loaded()) return v;
  std::string vbox = "VirtualBox " + version_text(p);
  const char* ext = extensions_name(h);

  if (h.users > 0) {
    v.can_start = false;
    v.reason = std::string("a KVM virtual machine holds ") + ext + " (" + vendor_module(h) + " has " +
               std::to_string(h.users) + (h.users == 1 ? " user" : " users") + "), so " + vbox +
               " cannot start a VM. Stop QEMU, libvirt or the emulator using KVM, then " +
               unload_advice(h) + ".";
    return v;
  }
  // Before 6.12 an idle KVM leaves the extensions alone; without the
  // parameter or the kernel release nothing more is known.
  if (!h.kernel_known() || !h.kernel_at_least(6, 12) || !h.virt_at_load) return v;

  std::string state = "KVM is loaded on " + kernel_text(h) + " with kvm.enable_virt_at_load=" +
                      std::string(1, h.virt_at_load);
  if (h.virt_at_load == 'N' && p.kvm_override_freezes_host) {
    v.can_start = false;
    v.reason = state + ": " + vbox + " may freeze the host there, so no VM is started. ";
    if (h.kernel_at_least(6, 16)) {
      v.reason += "Either " + std::string(kOverrideRemove) + ", or " + unload_advice(h) +
                  ", or update VirtualBox to 7.2.12 or later.";
    } else {
      v.reason += "Either " + unload_advice(h) + ", or update VirtualBox to 7.2.12 or later.";
    }
    return v;
  }
  if (h.virt_at_load == 'Y' && !borrows_from_kvm(p, h)) {
    v.can_start = false;
    v.reason = state + ", so KVM holds " + ext + " and " + vbox + " cannot start a VM. Either " +
               kOverrideZero + ", or " + unload_advice(h);
    if (h.kernel_at_least(6, 16)) v.reason += update_advice(h);
    v.reason += ".";
    return v;
  }
  if (h.virt_at_load == 'N' && h.kernel_at_least(6, 16) && p.kvm_must_hold_extensions) {
    v.can_start = false;
    v.reason = state + ": " + vbox + " needs KVM to hold " + ext +
               " for it there and cannot start a VM. Either " + kOverrideRemove + ", or " +
               unload_advice(h) + ".";
    return v;
  }
  return v;
}

std::string kvm_advice_after_failure(const VBOX_PROFILE& p, const KVM_HOST& h,
                                     const std::string& status_name) {
  KVM_VERDICT v = kvm_verdict(p, h);
  if (!v.can_start) return v.reason;
  std::string vbox = p.known ? "VirtualBox " + version_text(p) : std::string("VirtualBox");
  std::string seen = status_name + ": another hypervisor holds " + extensions_name(h) + ", so " +
                     vbox + " cannot start a VM. ";
  // Only this VirtualBox's expectation of a KVM that took the extensions
  // gives these two.
  if (status_name == "VERR_SVM_HOST_SVME_NOT_ENABLED" ||
      status_name == "VERR_SVM_HOST_VM_HSAVE_PA_INVALID") {
    return seen + "If KVM is loaded with kvm.enable_virt_at_load=0, either " + kOverrideRemove +
           ", or " + unload_advice(h) + ".";
  }
  if (p.kvm_must_hold_extensions && h.kernel_at_least(6, 16)) {
    return seen + "Stop any other hypervisor; if KVM is loaded, " + unload_advice(h) +
           " or let kvm.enable_virt_at_load be 1.";
  }
  return seen + "Stop any other hypervisor; if KVM is loaded, either " + kOverrideZero + ", or " +
         unload_advice(h) + ".";
}

bool kvm_lets_virtualbox_run(const std::string& vbox_version, const std::string& host_root,
                             std::string& reason) {
  KVM_VERDICT v = kvm_verdict(vbox_profile_from_output(vbox_version), read_kvm_host(host_root));
  if (!v.can_start) reason = v.reason;
  return v.can_start;
}
