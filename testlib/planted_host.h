// Plants a Linux host's KVM files under a root directory, as the program
// reads them through CORVANE_HOST_ROOT (vbox/kvm_host.h).
#ifndef CORVANE_TESTLIB_PLANTED_HOST_H_
#define CORVANE_TESTLIB_PLANTED_HOST_H_

#include <filesystem>
#include <fstream>
#include <string>

struct PLANTED_HOST {
  // /proc/modules lines; empty plants a file without KVM.
  std::string modules;
  // enable_virt_at_load's content ("Y\n", "N\n"); empty leaves the file out.
  std::string virt_at_load;
  // proc/sys/kernel/osrelease without its line end; empty leaves it out.
  std::string kernel;
  // Leave proc/modules out altogether.
  bool no_modules = false;
};

// "kvm_intel 413696 <users> - Live 0x0000000000000000" and the kvm line.
inline std::string kvm_modules_lines(const char* vendor, int users) {
  return std::string(vendor) + " 413696 " + std::to_string(users) +
         " - Live 0x0000000000000000\nkvm 1351680 1 " + vendor +
         ", Live 0x0000000000000000\nirqbypass 12288 1 kvm, Live 0x0000000000000000\n";
}

inline void plant_host(const std::string& root, const PLANTED_HOST& h) {
  namespace fs = std::filesystem;
  auto put = [&](const std::string& relative, const std::string& text) {
    fs::path p = fs::path(root) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  };
  if (!h.no_modules) put("proc/modules", h.modules);
  if (!h.virt_at_load.empty()) put("sys/module/kvm/parameters/enable_virt_at_load", h.virt_at_load);
  if (!h.kernel.empty()) put("proc/sys/kernel/osrelease", h.kernel + "\n");
}

#endif  // CORVANE_TESTLIB_PLANTED_HOST_H_
