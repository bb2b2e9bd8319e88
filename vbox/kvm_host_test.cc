// Hosts planted in a directory, read as the program reads them, and the
// decision for each VirtualBox release that behaves differently there.
#include "vbox/kvm_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testlib/planted_host.h"
#include "testlib/temp_dir.h"

namespace {

// One release of each behaviour, in this order; test builds (7.2.97) go by
// their number.
const char* const kVersions[] = {"7.1.12r169651", "7.2.0r170228",  "7.2.2r170484",
                                 "7.2.4r170995",  "7.2.6r172322",  "7.2.8r173730",
                                 "7.2.10r174066", "7.2.12r174271", "7.2.18r175137",
                                 "7.2.97r173858"};

// The argument is the use count of the planted vendor module. The table below treats a count above
// zero as a running KVM VM, so the default plants an idle host.
std::string intel(int users = 0) { return kvm_modules_lines("kvm_intel", users); }
std::string amd(int users = 0) { return kvm_modules_lines("kvm_amd", users); }

// Every cell of the table of reported host states: "s" the VM is started,
// "-" it is not, one letter per release of kVersions.
TEST(KvmHost, DecisionForEachHostStateAndRelease) {
  // A verdict letter is found by the index of its release in kVersions, so a release added there
  // needs a letter at the same position in each row's string; both now hold ten.
  struct ROW {
    const char* name;
    PLANTED_HOST host;
    const char* verdicts;
    const char* advice;  // in every refusal's reason
  };
  // A row is read from left to right along the releases. For "6.17, Y, AMD" the letters 0 to 3
  // refuse 7.1.12 to 7.2.4 and letter 4 starts 7.2.6, the release its advice names. In "6.12, N"
  // letter 6, 7.2.10, is the one refusal. Rows that start everywhere leave the advice empty
  // because no refusal reads it.
  const ROW rows[] = {
      {"no KVM", {"ext4 1007616 1 - Live 0x0\n", "Y\n", "6.14.0-37-generic"}, "ssssssssss", ""},
      {"a KVM VM runs", {intel(2), "N\n", "6.17.0"}, "----------", "Stop QEMU"},
      {"a KVM VM runs on an old kernel", {amd(1), "", "6.8.0-90-generic"}, "----------",
       "sudo modprobe -r kvm_amd kvm"},
      {"6.11, idle", {intel(), "", "6.11.0"}, "ssssssssss", ""},
      {"6.14, Y", {intel(), "Y\n", "6.14.0-37-generic"}, "----------",
       "set kvm.enable_virt_at_load=0"},
      {"6.15, Y, AMD", {amd(), "Y\n", "6.15.9"}, "----------", "sudo modprobe -r kvm_amd kvm"},
      {"6.12, N", {intel(), "N\n", "6.12.3"}, "ssssss-sss", "update VirtualBox to 7.2.12"},
      {"6.17, Y, Intel", {intel(), "Y\n", "6.17.0"}, "--ssssssss", "update VirtualBox to 7.2.2"},
      {"6.17, Y, AMD", {amd(), "Y\n", "6.17.0"}, "----ssssss", "update VirtualBox to 7.2.6"},
      {"7.1, N, Intel", {intel(), "N\n", "7.1.0-1-default"}, "ssssss----",
       "remove the enable_virt_at_load=0 override"},
      {"6.16, N, AMD", {amd(), "N\n", "6.16.0"}, "ssssss----",
       "remove the enable_virt_at_load=0 override"},
  };
  for (const ROW& row : rows) {
    // A new root per row keeps files planted for one host out of the next; the releases of a row
    // share it, since just the version differs between them.
    TEMP_DIR root;
    plant_host(root.path(), row.host);
    for (size_t i = 0; i < sizeof kVersions / sizeof *kVersions; ++i) {
      SCOPED_TRACE(std::string(row.name) + " with " + kVersions[i]);
      // Reset for each release, so that a start can be seen to leave the caller's text alone and a
      // refusal cannot pass on the text of the release before it.
      std::string reason = "untouched";
      bool runs = kvm_lets_virtualbox_run(kVersions[i], root.path(), reason);
      EXPECT_EQ(runs, row.verdicts[i] == 's');
      if (runs) {
        EXPECT_EQ(reason, "untouched");
      } else {
        EXPECT_NE(reason.find(row.advice), std::string::npos) << reason;
        // The version in the line is the one that decided.
        std::string number = std::string(kVersions[i]).substr(0, std::string(kVersions[i]).find('r'));
        // The number is the text before the 'r', so 7.2.10r174066 must appear as "VirtualBox
        // 7.2.10". A remedy such as "update VirtualBox to 7.2.12" cannot satisfy this search,
        // because "to" stands between the name and the number.
        EXPECT_NE(reason.find("VirtualBox " + number), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
      }
    }
  }
}

// The table test looks for fragments; here the whole sentence is fixed, from the kernel and
// parameter that were read to the three ways out. A change of wording has to be made here too.
TEST(KvmHost, TheFreezingReleaseSaysSoAndNamesTheFix) {
  TEMP_DIR root;
  plant_host(root.path(), {intel(), "N\n", "6.18.2"});
  std::string reason;
  ASSERT_FALSE(kvm_lets_virtualbox_run("7.2.10r174066", root.path(), reason));
  EXPECT_EQ(reason,
            "KVM is loaded on kernel 6.18.2 with kvm.enable_virt_at_load=N: VirtualBox 7.2.10 may "
            "freeze the host there, so no VM is started. Either remove the enable_virt_at_load=0 "
            "override from /etc/modprobe.d/ or the kernel command line (let it be 1) and reload kvm "
            "or reboot, or unload the modules (sudo modprobe -r kvm_intel kvm), or update "
            "VirtualBox to 7.2.12 or later.");
}

// What cannot be read never stops a start.
TEST(KvmHost, UnknownFactsLetTheVmStart) {
  struct ROW {
    const char* name;
    PLANTED_HOST host;
    const char* version;
  };
  PLANTED_HOST no_modules{intel(), "Y\n", "6.14.0"};
  no_modules.no_modules = true;
  // Each row takes the host "6.14, Y", which the table above refuses for every release, and spoils
  // or removes one fact. A start therefore shows that losing that fact was enough to let the VM
  // through.
  const ROW rows[] = {
      {"no proc/modules", no_modules, "7.1.12r1"},
      {"no kernel release", {intel(), "Y\n", ""}, "7.1.12r1"},
      {"a kernel release without numbers", {intel(), "Y\n", "linux"}, "7.1.12r1"},
      {"no parameter file", {intel(), "", "6.14.0"}, "7.1.12r1"},
      {"a parameter that is neither", {intel(), "maybe\n", "6.14.0"}, "7.1.12r1"},
      {"a version that cannot be read", {intel(), "Y\n", "6.14.0"}, "VBoxManage: error"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR root;
    plant_host(root.path(), row.host);
    std::string reason;
    EXPECT_TRUE(kvm_lets_virtualbox_run(row.version, root.path(), reason));
    EXPECT_EQ(reason, "");
  }
  std::string reason;
  EXPECT_TRUE(kvm_lets_virtualbox_run("7.1.12r1", "/nonexistent/root", reason));
}

TEST(KvmHost, ReadsTheModulesLines) {
  TEMP_DIR root;
  // Only whole names count; a kernel without module unloading prints "-"
  // for the count.
  plant_host(root.path(), {"kvm_intel_helper 4096 3 - Live 0x0\nkvm_amd 237568 - - Live 0x0\n",
                           "Y\n", "6.17.8-arch1-1"});
  KVM_HOST h = read_kvm_host(root.path());
  EXPECT_TRUE(h.modules_read);
  EXPECT_FALSE(h.intel);
  EXPECT_TRUE(h.amd);
  // Zero has to come from the "-" of kvm_amd: the count 3 belongs to kvm_intel_helper, which is
  // neither of the vendor modules.
  EXPECT_EQ(h.users, 0);
  EXPECT_EQ(h.kernel_major, 6);
  EXPECT_EQ(h.kernel_minor, 17);
  EXPECT_EQ(h.kernel_release, "6.17.8-arch1-1");
  EXPECT_EQ(h.virt_at_load, 'Y');

  TEMP_DIR other;
  plant_host(other.path(), {"kvm 1351680 2 kvm_intel, Live 0x0\nkvm_intel 413696 3 - Live 0x0\n",
                            "N", "10.2.0"});
  h = read_kvm_host(other.path());
  EXPECT_TRUE(h.intel);
  EXPECT_FALSE(h.amd);
  // The 3 is the count in kvm_intel's own line. The line of kvm has a count of 2 and names
  // kvm_intel as its user, and must add nothing to it.
  EXPECT_EQ(h.users, 3);
  EXPECT_EQ(h.kernel_major, 10);
  EXPECT_EQ(h.kernel_minor, 2);
  EXPECT_EQ(h.virt_at_load, 'N');
}

// A KVM built into the kernel has no /proc/modules line, only its
// /sys/module folder.
TEST(KvmHost, BuiltInKvmCounts) {
  TEMP_DIR root;
  plant_host(root.path(), {"ext4 1007616 1 - Live 0x0\n", "Y\n", "6.14.0"});
  // The folder is the sole trace of KVM in the module facts. Without it the host matches the "no
  // KVM" row, where all releases start, so the refusal below depends on this line.
  std::filesystem::create_directories(root.file("sys/module/kvm_intel/parameters"));
  KVM_HOST h = read_kvm_host(root.path());
  EXPECT_TRUE(h.intel);
  EXPECT_EQ(h.users, 0);
  std::string reason;
  EXPECT_FALSE(kvm_lets_virtualbox_run("7.2.6r1", root.path(), reason));
  EXPECT_NE(reason.find("sudo modprobe -r kvm_intel kvm"), std::string::npos) << reason;
}

TEST(KvmHost, AdviceAfterAFailedStartFollowsTheStatusAndTheRelease) {
  struct ROW {
    const char* name;
    PLANTED_HOST host;
    const char* version;
    const char* status;
    const char* advice;
    // Text that must be absent. In the first four rows it belongs to the advice for the opposite
    // parameter setting, and a user given both could not follow either.
    const char* not_advice;
  };
  // With no fact about the host, the status and the release are all the advice can rest on; the
  // two rows that use this host get opposite advice from them.
  PLANTED_HOST unknown{"", "", ""};
  unknown.no_modules = true;
  const ROW rows[] = {
      // The host was let through (2.2-8 with N on 6.16+ was not reported);
      // the start said why not.
      {"SVME on 7.2.8", {amd(), "N\n", "6.17.0"}, "7.2.8r1", "VERR_SVM_HOST_SVME_NOT_ENABLED",
       "remove the enable_virt_at_load=0 override", "set kvm.enable_virt_at_load=0"},
      {"HSAVE on an unread host", unknown, "7.2.14r1", "VERR_SVM_HOST_VM_HSAVE_PA_INVALID",
       "remove the enable_virt_at_load=0 override", "set kvm.enable_virt_at_load=0"},
      {"root mode on an unread host", unknown, "7.1.12r1", "VERR_VMX_IN_VMX_ROOT_MODE",
       "set kvm.enable_virt_at_load=0", "remove the"},
      {"in use on 7.2.18, kernel 6.18", {amd(), "", "6.18.0"}, "7.2.18r1", "VERR_SVM_IN_USE",
       "let kvm.enable_virt_at_load be 1", "set kvm.enable_virt_at_load=0"},
      // A host the table refuses gives the table's reason.
      {"a host that was refused", {intel(), "Y\n", "6.14.0"}, "7.2.6r1",
       "VERR_VMX_IN_VMX_ROOT_MODE", "KVM is loaded on kernel 6.14.0", "another hypervisor"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR root;
    plant_host(root.path(), row.host);
    std::string advice = kvm_advice_after_failure(vbox_profile_from_output(row.version),
                                                  read_kvm_host(root.path()), row.status);
    EXPECT_NE(advice.find(row.advice), std::string::npos) << advice;
    EXPECT_EQ(advice.find(row.not_advice), std::string::npos) << advice;
  }
}

TEST(KvmHost, RootComesFromTheEnvironment) {
  // Cleared first, because the caller's environment may already name a root.
  unsetenv("CORVANE_HOST_ROOT");
  EXPECT_EQ(host_root_from_environment(), "/");
  setenv("CORVANE_HOST_ROOT", "", 1);
  EXPECT_EQ(host_root_from_environment(), "/");
  setenv("CORVANE_HOST_ROOT", "/tmp/planted", 1);
  EXPECT_EQ(host_root_from_environment(), "/tmp/planted");
  // Left unset, so later tests in the process do not read a planted root.
  unsetenv("CORVANE_HOST_ROOT");
}

}  // namespace
