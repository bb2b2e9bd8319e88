// The hypervisor choice and the host it looks at.
#include "driver/hypervisor_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qemu/qemu_plan.h"
#include "support/clock.h"
#include "vbox/command_limits.h"
#include "vbox/command_runner.h"
#include "vbox/kvm_host.h"

namespace {

// Decides whether the job's VM runs under VirtualBox or QEMU and records the reason in words.
// choose_hypervisor asks its questions through HOST_LOOK, and SYSTEM_HOST_LOOK answers them from
// the real machine. A choice of VirtualBox is taken without a look at the host, a choice of QEMU
// goes straight to choose_qemu, and the automatic choice tries VirtualBox first. When it falls
// back, the reason VirtualBox was passed over is put in front of QEMU's own.
struct SYSTEM_HOST_LOOK : HOST_LOOK {
  std::string find_program(const std::string& name) override {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The test is <= so that a trailing colon still yields its empty last entry: for "/a:" the
    // second round starts at 3, the size, and looks in the current directory.
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return "";
  }

  std::string virtualbox_version() override {
    struct LIMIT : COMMAND_DEADLINE {
      // Computed once, when limit is created, so repeated calls of end_time give the same moment
      // and the wait cannot be extended.
      double end = monotonic_time() + 30 * time_limit_stretch();
      double end_time() override { return end; }
    } limit;
    std::string output;
    int start_errno = 0, status = 0;
    if (command_runner()->run_bounded({"VBoxManage", "-q", "--version"}, output, &start_errno, &status, limit)) {
      return "";
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
  }

  bool kvm_device_opens() override {
    // Opening for reading and writing tests both presence and permission; the descriptor is not
    // kept.
    int fd = open("/dev/kvm", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  std::string host_root() override { return host_root_from_environment(); }

  bool tcg_allowed() override {
    const char* v = getenv("CORVANE_QEMU_ALLOW_TCG");
    return v && strcmp(v, "1") == 0;
  }
};

// QEMU's part of the choice: its program and accelerator, or why not.
void choose_qemu(HOST_LOOK& host, HYPERVISOR_DECISION& d, const std::string& before) {
  // Set before the checks, so a refusal is still a decision for QEMU, with usable false and why
  // saying what stood in the way.
  d.use_qemu = true;
  d.qemu_program = host.find_program(qemu_system_program());
  d.allow_tcg = host.tcg_allowed();
  if (d.qemu_program.empty() || host.find_program("qemu-img").empty()) {
    d.usable = false;
    d.why = before + "QEMU (" + qemu_system_program() + " and qemu-img) is not installed";
    return;
  }
  // KVM comes first even when software emulation is allowed; allow_tcg stays in the decision
  // beside accel.
  if (host.kvm_device_opens()) {
    d.accel = "kvm";
    d.why = before + "QEMU with KVM (/dev/kvm opens; the guest's start shows whether KVM works)";
    if (d.allow_tcg) d.why += "; software emulation is allowed should it not (CORVANE_QEMU_ALLOW_TCG=1)";
    return;
  }
  if (d.allow_tcg) {
    d.accel = "tcg";
    d.why = before + "QEMU with software emulation: /dev/kvm cannot be opened, and CORVANE_QEMU_ALLOW_TCG=1 allows it";
    return;
  }
  d.usable = false;
  d.why = before + "QEMU is installed but /dev/kvm cannot be opened, and QEMU does not run jobs without KVM";
}

}  // namespace

// Returns false and leaves hypervisor untouched for a null or unknown word. parse_command_line
// ignores the result and relies on that to keep the earlier choice.
bool parse_hypervisor(const char* word, HYPERVISOR& hypervisor) {
  if (!word) return false;
  if (strcmp(word, "virtualbox") == 0) hypervisor = HYPERVISOR::virtualbox;
  else if (strcmp(word, "qemu") == 0) hypervisor = HYPERVISOR::qemu;
  else if (strcmp(word, "auto") == 0) hypervisor = HYPERVISOR::automatic;
  else return false;
  return true;
}

HOST_LOOK& system_host_look() {
  static SYSTEM_HOST_LOOK host;
  return host;
}

HYPERVISOR_DECISION choose_hypervisor(HYPERVISOR wanted, HOST_LOOK& host) {
  HYPERVISOR_DECISION d;
  if (wanted == HYPERVISOR::virtualbox) return d;
  if (wanted == HYPERVISOR::qemu) {
    choose_qemu(host, d, "asked for on the command line: ");
    return d;
  }
  std::string before;
  if (host.find_program("VBoxManage").empty()) {
    before = "VirtualBox is not installed; ";
  } else {
    std::string version = host.virtualbox_version();
    // The decision reads the number ("7.2.6" of "7.2.6r172322").
    std::string number = version.substr(0, version.find_first_not_of("0123456789."));
    std::string reason;
    // reason serves both outcomes: an optional remark when VirtualBox can run, the explanation
    // when it cannot.
    if (kvm_lets_virtualbox_run(number, host.host_root(), reason)) {
      d.why = "VirtualBox " + version + " is installed and KVM lets it run" + (reason.empty() ? "" : " (" + reason + ")");
      return d;
    }
    before = "VirtualBox " + version + " cannot run here (" + reason + "); ";
  }
  // With neither usable, why names both causes, for example "VirtualBox is not installed; QEMU is
  // installed but /dev/kvm cannot be opened...".
  choose_qemu(host, d, before);
  return d;
}
