// Fuzz target for the host's KVM files (/proc/modules, the kernel release,
// enable_virt_at_load), which the program reads before any VM is made. The
// input holds the three files and a --version text, separated by NUL bytes.
// It stops on any overrun, on a refusal without a reason, on a reason that
// is not one line, and on a refusal where the host's files were unreadable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "fuzz/fuzz_scratch.h"
#include "vbox/kvm_host.h"

namespace {

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    enter_fuzz_scratch("kvm_host_fuzz");
    for (const char* d : {"proc", "proc/sys", "proc/sys/kernel", "sys", "sys/module", "sys/module/kvm",
                          "sys/module/kvm/parameters"}) {
      mkdir(d, 0700);
    }
    ready = true;
  }
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string part[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = i < 3 ? input.find('\0', at) : std::string::npos;
    if (end == std::string::npos) end = input.size();
    part[i] = at < input.size() ? input.substr(at, end - at) : std::string();
    at = end + 1;
  }
  put("proc/modules", part[0]);
  put("proc/sys/kernel/osrelease", part[1]);
  put("sys/module/kvm/parameters/enable_virt_at_load", part[2]);
  KVM_HOST host = read_kvm_host(fuzz_scratch_path());
  KVM_VERDICT v = kvm_verdict(vbox_profile_from_output(part[3]), host);
  if (v.can_start != v.reason.empty() || v.reason.find('\n') != std::string::npos) {
    fprintf(stderr, "kvm_host_fuzz: inconsistent verdict\n");
    abort();
  }
  if (!v.can_start && !host.kvm_loaded()) {
    fprintf(stderr, "kvm_host_fuzz: refusal without KVM\n");
    abort();
  }
  std::string advice = kvm_advice_after_failure(vbox_profile_from_output(part[3]), host, "VERR_SVM_IN_USE");
  if (advice.empty() || advice.find('\n') != std::string::npos) {
    fprintf(stderr, "kvm_host_fuzz: advice is not one line\n");
    abort();
  }
  return 0;
}
