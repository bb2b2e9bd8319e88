// The stand-in prints and writes what real VirtualBox does, version by
// version and by packager: one table per way the real output differs
// from a single made-up shape.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/temp_dir.h"
#include "tools/vboxmanage/kv_file.h"
#include "tools/vboxmanage/standin_harness.h"
#include "tools/vboxmanage/standin_shapes.h"

namespace {

// Each constant is a whole NAME=value setting, ready to be handed to vbm as an environment entry.
// The expected texts therefore spell out the bare version themselves.
const char k43[] = "VBOXSIM_VERSION=4.3.12r93733";
const char k50[] = "VBOXSIM_VERSION=5.0.40r115130";
const char k52[] = "VBOXSIM_VERSION=5.2.44r139111";
const char k61[] = "VBOXSIM_VERSION=6.1.50r161033";
const char k70[] = "VBOXSIM_VERSION=7.0.18r162988";
const char k71[] = "VBOXSIM_VERSION=7.1.4r165100";

std::string read_text(const std::string& path) {
  std::string s;
  read_whole_file(path, s);
  return s;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test gets its own home and slot directories with one registered VM that has a disk
// attached. Every vbm call works on these same two directories, so what one call changes is seen
// by the next, even when the two calls name different versions. That lets a single VM serve all
// the rows of a table.
class StandinShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The disk file must be there before the storageattach step below names it.
    slot.write("vm_image.vdi", std::string(4096, 'd'));
    const std::vector<std::vector<std::string>> steps = {
        {"createvm", "--name", "vm", "--basefolder", slot.path(), "--ostype", "Linux26", "--register"},
        {"storagectl", "vm", "--name", "Hard Disk Controller", "--add", "ide", "--controller", "PIIX4"},
        {"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0", "--type",
         "hdd", "--medium", slot.file("vm_image.vdi")},
    };
    // The steps build on each other, so the first failure has to stop the set-up. A fatal failure
    // in SetUp also keeps googletest from running the test body against a half-made VM.
    for (const auto& s : steps) ASSERT_EQ(0, vbm(s).exit_status) << s[0];
  }
  // Some tests end with the VM still paused or stuck. googletest calls this after a failed test
  // body too, and before the members are destroyed, so the VMs are stopped while their directories
  // still exist.
  void TearDown() override { kill_standin_vms(home.path()); }

  VBM_RESULT vbm(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    // The flag goes in front of the command word, so the tests list just the command and its
    // arguments.
    std::vector<std::string> a = {"-q"};
    a.insert(a.end(), args.begin(), args.end());
    return run_vbm(home.path(), slot.path(), a, env);
  }
  std::string state(const char* version) {
    return mr_value(vbm({"showvminfo", "vm", "--machinereadable"}, {version}).out, "VMState");
  }
  std::string log_text() { return read_text(slot.path() + "/vm/Logs/VBox.log"); }
  // Starts the VM with a guest script and waits until it runs.
  void start(const char* version, const std::string& script = "") {
    // The script is rewritten on each start, even when empty, so one left by an earlier start in
    // the same test cannot act again.
    home.write("guest.txt", script);
    VBM_RESULT r = vbm({"startvm", "vm", "--type", "headless"}, {version});
    // An ASSERT in a helper returns from the helper alone; the calling test carries on, and its
    // own checks then run against a VM that did not start.
    ASSERT_EQ(0, r.exit_status) << r.err;
    // A zero exit status from startvm is not taken as proof that the guest runs, so the state is
    // polled. Tests that read the log straight afterwards rely on this wait.
    ASSERT_TRUE(wait_until([&] { return state(version) == "running"; }));
  }
  void power_off(const char* version) {
    ASSERT_EQ(0, vbm({"controlvm", "vm", "poweroff"}, {version}).exit_status);
    // The wait lets a loop start the same VM again for its next row, and lets the log be read once
    // the run is over.
    ASSERT_TRUE(wait_until([&] { return state(version) == "poweroff"; }));
  }

  TEMP_DIR home;
  TEMP_DIR slot;
};

TEST_F(StandinShapes, DriverWarningInThePackagersWords) {
  struct ROW {
    const char* version;
    const char* first_line;
    const char* remedy;
  };
  const ROW rows[] = {
      {"4.3.12r93733", "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n",
       "           sudo /etc/init.d/vboxdrv setup\n"},
      {"5.2.44r139111", "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n",
       "           sudo /sbin/vboxconfig\n"},
      {"5.2.34_Ubuntur133883", "WARNING: The character device /dev/vboxdrv does not exist.\n",
       "         Please install the virtualbox-dkms package and the appropriate\n"
       "         headers, most likely linux-headers-generic.\n"},
      {"6.1.26_Ubuntur145957", "WARNING: The character device /dev/vboxdrv does not exist.\n",
       "most likely linux-headers-generic.\n"},
      {"7.1.4_rpmfusionr165100", "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n",
       "           dnf install akmod-VirtualBox kernel-devel-5.15.0-91-generic\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    // The three settings choose the version, switch the warning on and fix the kernel name. With
    // "5.15.0-91-generic" the Debian rows must end in "linux-headers-generic", while the RPM
    // Fusion row carries the whole kernel name.
    VBM_RESULT r = vbm({"--version"}, {std::string("VBOXSIM_VERSION=") + row.version, "VBOXSIM_VBOXDRV_WARNING=1",
                                       "VBOXSIM_HOST_OS_VERSION=5.15.0-91-generic"});
    EXPECT_EQ(0, r.exit_status);
    // Position 0 of standard output is required: the warning comes before the answer and in the
    // same stream.
    EXPECT_EQ(0u, r.out.find(row.first_line)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(row.remedy)) << r.out;
    // The last words of the warning must be followed at once by the version on its own line, which
    // shows that the command still answers after warning.
    EXPECT_NE(std::string::npos, r.out.find("is fixed.\n" + std::string(row.version) + "\n")) << r.out;
  }
}

TEST_F(StandinShapes, VmLogFirstLineAndBuildDate) {
  struct ROW {
    const char* version;
    bool stamped;
    const char* first;
  };
  const ROW rows[] = {{k43, false, "VirtualBox VM 4.3.12 r93733 linux.amd64 ("},
                      {k52, false, "VirtualBox VM 5.2.44 r139111 linux.amd64 ("},
                      {k61, true, "VirtualBox VM 6.1.50 r161033 linux.amd64 ("}};
  std::vector<std::string> dates;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    start(row.version);
    std::string log = log_text();
    std::string first = log.substr(0, log.find('\n'));
    if (row.stamped) {
      // The checks below index characters 2 and 15, so a shorter line has to end the test here.
      ASSERT_GT(first.size(), 16u);
      EXPECT_EQ(':', first[2]) << first;
      EXPECT_EQ(' ', first[15]) << first;
      // A stamp shaped like 00:00:01.234567 takes 15 characters, which puts the blank at index 15
      // and the usual text at index 16.
      EXPECT_EQ(16u, first.find(row.first)) << first;
    } else {
      EXPECT_EQ(0u, first.find(row.first)) << first;
    }
    // What follows the opening parenthesis is kept because the version in front of it differs
    // anyway; comparing whole lines would prove nothing about the build date.
    dates.push_back(first.substr(first.find('(')));
    // The next row starts the same VM under another version, so this run must be over first.
    power_off(row.version);
  }
  EXPECT_NE(dates[0], dates[1]);
  EXPECT_NE(dates[1], dates[2]);
}

TEST_F(StandinShapes, VmLogOfAStartAndAPowerOff) {
  struct ROW {
    const char* version;
    bool console_start;
  };
  const ROW rows[] = {{k43, false}, {k52, true}, {k71, true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    start(row.version);
    power_off(row.version);
    std::string log = log_text();
    // No state line ends with a period.
    EXPECT_EQ(0u, count(log, "'.\n"));
    // The order real logs have: console, configuration dump, the state
    // machine from CREATING on.
    std::vector<std::string> order = {
        "************************* CFGM dump *************************\n",
        "********************* End of CFGM dump **********************\n",
        "Changing the VM state from 'CREATING' to 'CREATED'\n",
        "Changing the VM state from 'CREATED' to 'POWERING_ON'\n",
        "Changing the VM state from 'POWERING_ON' to 'RUNNING'\n",
        "Console: Machine state changed to 'Running'\n",
        "Changing the VM state from 'RUNNING' to 'POWERING_OFF'\n",
        "****************** Guest state at power off for VCpu 0 ******************\n",
        "************** End of Guest state at power off ***************\n",
        "Changing the VM state from 'POWERING_OFF' to 'OFF'\n",
        "Console: Machine state changed to 'Stopping'\n",
        "Changing the VM state from 'OFF' to 'DESTROYING'\n",
        "************************* Statistics *************************\n",
        "Changing the VM state from 'DESTROYING' to 'TERMINATED'\n",
        "Console: Machine state changed to 'PoweredOff'\n",
    };
    // From 5.0 on the log opens the sequence with this line, so it goes to the front of the list,
    // where the ordered search expects it.
    if (row.console_start) order.insert(order.begin(), "Console: Machine state changed to 'Starting'\n");
    size_t at = 0;
    for (const std::string& line : order) {
      size_t found = log.find(line, at);
      EXPECT_NE(std::string::npos, found) << line;
      // The position moves to the start of each hit, so a later line found too early in the log is
      // missed and reported. After a miss the position stays put, and the remaining lines are
      // still checked from the last good place.
      if (found != std::string::npos) at = found;
    }
    // The ordered list can prove that a line is present, not that it is missing. This comparison
    // makes the 4.3 row fail if the line turns up anywhere.
    EXPECT_EQ(row.console_start, log.find("Console: Machine state changed to 'Starting'") != std::string::npos);
    // Real logs of a run are tens of KB; the dumps behind the power-off
    // push the last guest lines more than 30 KB back.
    EXPECT_GT(log.size(), 60000u);
    // The size minus the marker's position is the number of bytes from the power-off to the end of
    // the log. The loop above has already checked that the marker is there.
    EXPECT_GT(log.size() - log.find("'RUNNING' to 'POWERING_OFF'"), 30000u);
  }
}

TEST_F(StandinShapes, GuruDumpPushesTheBannerFarBack) {
  // The script makes the guest fail 0.1 seconds into its run, which leaves time for start to see
  // it running first.
  start(k52, "0.1 guru VERR_EM_NO_MEMORY\n");
  ASSERT_TRUE(wait_until([&] { return state(k52) == "gurumeditation"; }));
  std::string log = log_text();
  size_t banner = log.find("!!         VCPU0: Guru Meditation -1114 (VERR_EM_NO_MEMORY)\n");
  // Both positions are asserted before they are subtracted, because a missing text yields npos and
  // the difference would mean nothing.
  ASSERT_NE(std::string::npos, banner);
  size_t state_line = log.find("Changing the VM state from 'RUNNING' to 'GURU_MEDITATION'\n");
  ASSERT_NE(std::string::npos, state_line);
  // The banner is written before the state change and the dump lies between them, so this
  // difference measures the dump. A reader that looks at just the last part of the log would not
  // see the banner.
  EXPECT_GT(state_line - banner, 290000u);
  // Searching from the state line checks the order as well: the console reports 'Stuck' after the
  // VM's own state has changed.
  EXPECT_NE(std::string::npos, log.find("Console: Machine state changed to 'Stuck'\n", state_line));
}

TEST_F(StandinShapes, FailedPowerUpInTheLog) {
  struct ROW {
    const char* version;
    const char* code;
    std::vector<std::string> lines;
  };
  // The rows differ where the releases do: 4.3 names Console, 5.2 names ConsoleWrap and adds
  // aResultDetail, and 7.1 labels the result "hrc=" instead of "rc=". The source path stops at
  // "HM.cpp(" so that the line number, which has its own value per release line, stays out of the
  // comparison.
  const ROW rows[] = {
      {k43, "VERR_VMX_MSR_ALL_VMX_DISABLED",
       {"VMSetError: /home/vbox/tinderbox/4.3-lnx64-rel/src/VBox/VMM/VMMR3/HM.cpp(",
        "VMSetError: VT-x is disabled in the BIOS for all CPU modes\n",
        "aComponent={Console} aText={VT-x is disabled in the BIOS for all CPU modes "
        "(VERR_VMX_MSR_ALL_VMX_DISABLED)}, preserve=false\n",
        "Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))\n"}},
      {k52, "VERR_VMX_MSR_ALL_VMX_DISABLED",
       {"Console: Machine state changed to 'Starting'\n",
        "VMSetError: /home/vbox/tinderbox/5.2-lnx64-rel/src/VBox/VMM/VMMR3/HM.cpp(",
        "aComponent={ConsoleWrap} aText={VT-x is disabled in the BIOS for all CPU modes "
        "(VERR_VMX_MSR_ALL_VMX_DISABLED)}, preserve=false aResultDetail=0\n",
        "Console: Machine state changed to 'PoweredOff'\n",
        "Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))\n"}},
      {k71, "VERR_VMX_IN_VMX_ROOT_MODE",
       {"aText={VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
        "VirtualBox can't operate in VMX root mode. Please disable the KVM kernel extension, recompile your "
        "kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)}",
        "Power up failed (vrc=VERR_VMX_IN_VMX_ROOT_MODE, hrc=NS_ERROR_FAILURE (0X80004005))\n"}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    home.write("guest.txt", std::string("powerup-fail ") + row.code + "\n");
    // The result is not checked because the releases disagree on it: 4.x reports a successful
    // start even when the power-up failed. No power-off is needed before the next row, since the
    // VM never gets to run.
    vbm({"startvm", "vm", "--type", "headless"}, {row.version});
    std::string log = log_text();
    size_t at = 0;
    for (const std::string& line : row.lines) {
      size_t found = log.find(line, at);
      // On a miss the last 3000 characters are printed. The size test keeps the unsigned
      // subtraction from wrapping when the log is shorter than that.
      EXPECT_NE(std::string::npos, found) << line << "\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
      if (found != std::string::npos) at = found;
    }
    // A start that works logs its first state change from 'CREATING' to 'CREATED'. A failed
    // power-up must end before that, so no such line may appear.
    EXPECT_EQ(std::string::npos, log.find("Changing the VM state"));
  }
}

TEST_F(StandinShapes, ErrorBlocksByRelease) {
  struct ROW {
    const char* version;
    const char* component;
  };
  const ROW rows[] = {{k43, "component VirtualBox, "}, {k50, "component VirtualBoxWrap, "},
                      {k71, "component VirtualBoxWrap, "}};
  std::vector<std::string> contexts;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    VBM_RESULT r = vbm({"showvminfo", "nosuch"}, {row.version});
    EXPECT_EQ(1, r.exit_status);
    EXPECT_NE(std::string::npos, r.err.find(row.component)) << r.err;
    // The text from "Context: " to the end is kept for the comparison after the loop. The
    // component name, which also changes between releases, stands outside it and cannot cause the
    // difference.
    contexts.push_back(r.err.substr(r.err.find("Context: ")));
  }
  // Source lines move from release to release.
  EXPECT_NE(contexts[0], contexts[1]);
  // The shifts are 0 for 4.3.12, 23 for 5.0.40 and 161 for 7.1.4. The release number modulo 4 is 0
  // in all three, so the differences come from the table's rows alone.
  EXPECT_NE(contexts[1], contexts[2]);
  // The session machine is not wrapped.
  home.write("faults.txt", "\"showvminfo *\" code E_ACCESSDENIED component SessionMachine interface IMachine\n");
  // The version has to be one that wraps component names. On 4.3 the name would stay plain anyway
  // and the exception for SessionMachine would go untested.
  VBM_RESULT r = vbm({"showvminfo", "vm"}, {k71});
  EXPECT_NE(std::string::npos, r.err.find("component SessionMachine, interface IMachine")) << r.err;
}

TEST_F(StandinShapes, MachineReadableKeySets) {
  struct ROW {
    const char* version;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const ROW rows[] = {
      {k43, {"synthcpu"}, {"paravirtprovider", "triplefaultreset", "cpu-profile", "xhci", "vcpenabled"}},
      {k52,
       {"paravirtprovider", "effparavirtprovider", "triplefaultreset", "apic", "x2apic", "cpuid-portability-level",
        "biosapic", "uart3", "uart4", "xhci", "vcpenabled", "vcpfps"},
       {"synthcpu", "cpu-profile", "nested-hw-virt", "graphicscontroller", "vmprocpriority"}},
      {k61, {"paravirtprovider", "cpu-profile", "nested-hw-virt", "graphicscontroller", "vmprocpriority"},
       {"synthcpu"}},
  };
  // VRDE is switched on before the loop because the last check of each row looks for a
  // vrdeproperty line.
  ASSERT_EQ(0, vbm({"modifyvm", "vm", "--vrde", "on"}).exit_status);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    std::string info = vbm({"showvminfo", "vm", "--machinereadable"}, {row.version}).out;
    // The newline in front and the equals sign behind make this a match on the whole key. Without
    // the newline, "apic=" would also be found inside "x2apic=" and "biosapic=", and a missing key
    // could pass unnoticed.
    for (const char* key : row.present) EXPECT_NE(std::string::npos, info.find(std::string("\n") + key + "=")) << key;
    for (const char* key : row.absent) EXPECT_EQ(std::string::npos, info.find(std::string("\n") + key + "=")) << key;
    bool not_set = info.find("\nvrdeproperty[Security/Method]=<not set>\n") != std::string::npos;
    // The row's version is turned into a string so that the texts are compared and not two
    // pointers. The line is expected from 5.2 and 6.1 but not from 4.3.
    EXPECT_EQ(std::string(row.version) != k43, not_set);
  }
}

TEST_F(StandinShapes, SavedMachineHasNoGuestKeys) {
  start(k52);
  // The key must be there while the VM runs; otherwise its absence after the save would prove
  // nothing.
  EXPECT_NE(std::string::npos, vbm({"showvminfo", "vm", "--machinereadable"}, {k52}).out.find("\nGuestOSType="));
  ASSERT_EQ(0, vbm({"controlvm", "vm", "savestate"}, {k52}).exit_status);
  // There is no wait here: savestate has to be complete when the command returns, so the very next
  // call must already report "saved".
  std::string info = vbm({"showvminfo", "vm", "--machinereadable"}, {k52}).out;
  EXPECT_EQ("saved", mr_value(info, "VMState"));
  EXPECT_EQ(std::string::npos, info.find("GuestOSType="));
  EXPECT_EQ(std::string::npos, info.find("GuestAdditionsRunLevel="));
}

TEST_F(StandinShapes, PowerButtonOfAPausedMachineIsRefused) {
  start(k50);
  ASSERT_EQ(0, vbm({"controlvm", "vm", "pause"}, {k50}).exit_status);
  VBM_RESULT r = vbm({"controlvm", "vm", "acpipowerbutton"}, {k50});
  EXPECT_EQ(1, r.exit_status);
  // Position 0 means that nothing may come before this message on the error stream, not even a
  // blank line.
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Invalid machine state: Paused\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("VBOX_E_INVALID_VM_STATE (0x80bb0002)")) << r.err;
  // A refused command must leave the machine as it was, so the state is read again afterwards.
  EXPECT_EQ("paused", state(k50));
}

TEST_F(StandinShapes, ExtensionPackColumns) {
  struct ROW {
    const char* version;
    const char* version_line;
    const char* vrde_line;
    bool crypto;
  };
  // Up to 6.1 values start at column 14: "Version:" has 8 characters and 6 blanks follow. From 7.0
  // they start at column 16, with 8 blanks. "Crypto Module:" is 14 characters long, so its 2
  // blanks reach the same column.
  const ROW rows[] = {{k61, "\nVersion:      6.1.50\n", "\nVRDE Module:  VBoxVRDP\n", false},
                      {k70, "\nVersion:        7.0.18\n", "\nVRDE Module:    VBoxVRDP\n", false},
                      {k71, "\nVersion:        7.1.4\n", "\nVRDE Module:    VBoxVRDP\n", true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    std::string out = vbm({"list", "extpacks"}, {row.version}).out;
    EXPECT_NE(std::string::npos, out.find(row.version_line)) << out;
    EXPECT_NE(std::string::npos, out.find(row.vrde_line)) << out;
    // Comparing against the flag checks both directions: the line must appear in 7.1 and must be
    // missing in 6.1 and 7.0.
    EXPECT_EQ(row.crypto, out.find("\nCrypto Module:  VBoxPuelCrypto\n") != std::string::npos) << out;
    if (std::string(row.version) != k61) {
      // The padding stays even when the value is empty, so "Why unusable:" ends in three blanks.
      // Trimming them would break the match.
      EXPECT_NE(std::string::npos, out.find("\nUsable:         true\nWhy unusable:   \n")) << out;
    }
  }
}

TEST_F(StandinShapes, DiskInfoWithEncryptionAndSnapshots) {
  std::string plain = vbm({"showhdinfo", slot.file("vm_image.vdi")}, {k43}).out;
  EXPECT_EQ(std::string::npos, plain.find("Encryption:"));
  // The snapshot is taken before the disk is shown again, because the snapshot's name in the usage
  // line and the child disk checked below both come from it.
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "first"}, {k52}).exit_status);
  std::string snapshots = vbm({"snapshot", "vm", "list", "--machinereadable"}, {k52}).out;
  std::string snapshot_uuid = mr_value(snapshots, "SnapshotUUID");
  std::string vm_uuid = mr_value(vbm({"showvminfo", "vm", "--machinereadable"}, {k52}).out, "UUID");
  std::string out = vbm({"showhdinfo", slot.file("vm_image.vdi")}, {k52}).out;
  EXPECT_NE(std::string::npos, out.find("\nEncryption:     disabled\n")) << out;
  EXPECT_NE(std::string::npos,
            out.find("\nIn use by VMs:  vm (UUID: " + vm_uuid + ") [first (UUID: " + snapshot_uuid + ")]\n"))
      << out;
  size_t child = out.find("\nChild UUIDs:    ");
  ASSERT_NE(std::string::npos, child) << out;
  // The searched label is 17 characters long: the newline, 12 for "Child UUIDs:" and 4 blanks. The
  // value after it must differ from the snapshot's own UUID, since the child is a disk and not the
  // snapshot.
  EXPECT_NE(snapshot_uuid, out.substr(child + 17, snapshot_uuid.size()));
}

TEST_F(StandinShapes, HostProcessorFeatures) {
  const char* const lines[] = {"Processor supports HW virtualization: yes\n", "Processor supports PAE: yes\n",
                               "Processor supports long mode: yes\n", "Processor supports nested paging: yes\n"};
  // The two versions lie on either side of 5.0, where processor_supports turns on, so the same
  // four lines must be missing in one and present in the other.
  std::string old_host = vbm({"list", "hostinfo"}, {k43}).out;
  std::string new_host = vbm({"list", "hostinfo"}, {k52}).out;
  for (const char* line : lines) {
    EXPECT_EQ(std::string::npos, old_host.find(line)) << line;
    EXPECT_NE(std::string::npos, new_host.find(line)) << line;
  }
  EXPECT_LT(new_host.find("Processor supports"), new_host.find("Processor#0 speed"));
}

// This test needs neither a VM nor a process, so it uses TEST. Its suite needs a name of its own
// because googletest rejects TEST and TEST_F under one suite name.
TEST(StandinShapesOfAVersion, PackagerFromTheTag) {
  struct ROW {
    const char* version;
    STANDIN_PACKAGER packager;
  };
  const ROW rows[] = {{"4.3.12r93733", STANDIN_PACKAGER::ORACLE},
                      {"4.3.20_OSEr96996", STANDIN_PACKAGER::ORACLE},
                      {"4.3.36_Ubuntur105129", STANDIN_PACKAGER::DEBIAN},
                      {"5.2.34_Debianr133883", STANDIN_PACKAGER::DEBIAN},
                      {"7.1.4_rpmfusionr165100", STANDIN_PACKAGER::RPM_FUSION}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    // The version goes in twice: parsed into the profile for the release facts, and as raw text
    // because the packager is read from its tag.
    EXPECT_EQ(standin_shapes(standin_profile(row.version), row.version, "linux").packager, row.packager);
  }
}

}  // namespace
