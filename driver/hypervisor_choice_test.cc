// The hypervisor choice over a scripted host.
#include "driver/hypervisor_choice.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks the word parser and the choice against a host whose answers come from plain fields and
// constants. Each table row copies its programs, kvm and tcg into a fresh SCRIPTED_HOST, passes
// that to choose_hypervisor and compares the decision returned. The version and the host root are
// fixed, so rows differ only in the hypervisor wanted, the installed programs, KVM and the
// permission to emulate.
struct SCRIPTED_HOST : HOST_LOOK {
  std::string find_program(const std::string& name) override {
    return programs.count(name) ? "/usr/bin/" + name : "";
  }
  std::string virtualbox_version() override { return "7.1.4r165100"; }
  bool kvm_device_opens() override { return kvm; }
  bool tcg_allowed() override { return tcg; }
  // A host root with no files: the decision lets VirtualBox run.
  std::string host_root() override { return "/nonexistent-host-root"; }
  std::set<std::string> programs;
  bool kvm = false;
  bool tcg = false;
};

TEST(ParseHypervisor, Words) {
  HYPERVISOR h = HYPERVISOR::virtualbox;
  EXPECT_TRUE(parse_hypervisor("qemu", h));
  EXPECT_EQ(h, HYPERVISOR::qemu);
  EXPECT_TRUE(parse_hypervisor("auto", h));
  EXPECT_EQ(h, HYPERVISOR::automatic);
  EXPECT_FALSE(parse_hypervisor("kvm", h));
  // A null word is refused like an unknown one. The next line shows that neither refusal wrote to
  // h, which still holds automatic from the last accepted word.
  EXPECT_FALSE(parse_hypervisor(nullptr, h));
  EXPECT_EQ(h, HYPERVISOR::automatic);
  EXPECT_TRUE(parse_hypervisor("virtualbox", h));
  EXPECT_EQ(h, HYPERVISOR::virtualbox);
}

TEST(ChooseHypervisor, Table) {
  const std::string qemu = sizeof(void*) == 4 ? "qemu-system-i386" : "qemu-system-x86_64";
  struct ROW {
    const char* name;
    HYPERVISOR wanted;
    std::set<std::string> programs;
    bool kvm, tcg;
    // The two flags are independent: use_qemu true with usable false means that QEMU was selected
    // but cannot run the job.
    bool use_qemu, usable;
    const char* accel;
  } rows[] = {
      // The default looks at nothing: today's behaviour.
      {"default", HYPERVISOR::virtualbox, {}, false, false, false, true, ""},
      {"auto takes VirtualBox", HYPERVISOR::automatic, {"VBoxManage", qemu, "qemu-img"}, true, false, false, true, ""},
      {"auto without VirtualBox", HYPERVISOR::automatic, {qemu, "qemu-img"}, true, false, true, true, "kvm"},
      {"auto, nothing usable", HYPERVISOR::automatic, {qemu, "qemu-img"}, false, false, true, false, ""},
      {"qemu without KVM, no emulation", HYPERVISOR::qemu, {qemu, "qemu-img"}, false, false, true, false, ""},
      {"qemu without KVM, emulation allowed", HYPERVISOR::qemu, {qemu, "qemu-img"}, false, true, true, true, "tcg"},
      {"qemu not installed", HYPERVISOR::qemu, {}, true, true, true, false, ""},
      {"qemu-img missing", HYPERVISOR::qemu, {qemu}, true, true, true, false, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    SCRIPTED_HOST host;
    host.programs = row.programs;
    host.kvm = row.kvm;
    host.tcg = row.tcg;
    HYPERVISOR_DECISION d = choose_hypervisor(row.wanted, host);
    EXPECT_EQ(d.use_qemu, row.use_qemu);
    EXPECT_EQ(d.usable, row.usable);
    // The accelerator counts only where QEMU will run, so the "" in the other rows is not
    // compared.
    if (row.usable && row.use_qemu) {
      EXPECT_EQ(d.accel, row.accel);
    }
    // A reason is required even when auto settles on VirtualBox; the default row's why goes
    // unchecked.
    if (row.wanted != HYPERVISOR::virtualbox) {
      EXPECT_FALSE(d.why.empty());
    }
  }
}

}  // namespace
