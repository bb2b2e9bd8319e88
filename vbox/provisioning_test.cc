// Provisioning against the fake runner: registration checks, stale media,
// registering a folder, every step of creating a VM with its exact command
// texts, the acceleration decision, removal and the port pickers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "floppyio/floppyio.h"
#include "testlib/file_size_limit.h"
#include "testlib/vm_fixture.h"
#include "vbox/vbox_machine.h"

namespace {

// Runs the VM setup and removal code against a scripted command runner and compares the commands
// sent, the log lines and the return values with exact expectations. A reply registered for part
// of a command's text decides what that command prints, and an error code inside that text becomes
// the step's result. Sent commands are checked in two forms: replay_lines() gives them with quotes
// and trailing blanks, while the runner's records hold the arguments joined without quotes. Loops
// over many cases share one VM object, so they clear the records, install a new runner or reset
// the fields a previous case has changed.
const char kFailure[] =
    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component Machine\n";
// The hexadecimal code in kFailure's parentheses is what the failing step returns. Read as a
// signed 32-bit int, 0x80004005 is -2147467259, so the expected results are negative numbers.
const int kFailureCode = static_cast<int>(0x80004005u);
// Carries both the marker text and a code of its own. is_registered() looks for the text before it
// considers the return code, which is why this output gives -161 and not the number in the
// parentheses.
const char kNotFound[] =
    "VBoxManage: error: Could not find a registered machine named 'corvane_wu_1'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
    "VirtualBox, interface IVirtualBox, callee nsISupports\n";
// The pack's version equals the 4.3.12 that SetUp gives VirtualBox. If the two drift apart so that
// the pack is the older one, the remote desktop is refused, and the tests that expect the --vrde
// command fail.
const char kExtensionPack[] =
    "Extension Packs: 1\n"
    "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n"
    "Version:      4.3.12\n"
    "VRDE Module:  VBoxVRDP\n"
    "Usable:       true \n";

// Common ground for the tests: a small two-CPU, 32-bit job on VirtualBox 4.3.12, a version that
// has bandwidth groups, the --description option and software virtualisation. Tests change single
// fields from there. Optional features are left at the VM's defaults here, and a test that needs
// one switches it on itself.
struct ProvisioningTest : ::testing::Test, VM_FIXTURE {
  VBOX_MACHINE vm;
  std::string d;  // the slot directory

  void SetUp() override {
    d = dir.path();
    vm.vm_master_name = "corvane_wu_1";
    vm.vm_master_description = "Job wu_1";
    vm.vm_cpu_count = "2";
    vm.memory_size_mb = "2048";
    vm.image_filename = "vm_image.vdi";
    vm.floppy_image_filename = "floppy.img";
    vm.os_name = "Linux26";
    vm.use_version_output("4.3.12r93733");
    // The default facts have to describe a host where acceleration may stay on.
    // SixtyFourBitGuestWithAccelerationIsCreated relies on that, because a 64-bit guest is refused
    // as soon as any reason to disable acceleration applies.
    load_init_data(CLIENT_FACTS());
  }

  // Takes the runner as a parameter because some tests install their own in place of the
  // fixture's. The extension pack reply must be registered with the runner in use, or create_vm
  // finds no pack and skips the remote desktop step.
  void enable_everything(FAKE_COMMAND_RUNNER& r) {
    vm.vm_disk_controller_type = "sata";
    vm.vm_disk_controller_model = "IntelAhci";
    vm.enable_floppyio = true;
    vm.enable_network = true;
    vm.enable_remotedesktop = true;
    vm.enable_shared_directory = true;
    vm.pf_host_port = 33333;
    vm.pf_guest_port = 80;
    r.reply("list extpacks", kExtensionPack);
  }

  // Builds the quoted form that replay_lines() returns, so rest has to include the trailing blank
  // that most fragments end in. For runner.count() the same command is written without the quotes
  // around the VM name.
  std::string m(const std::string& rest) {
    return "VBoxManage -q modifyvm \"corvane_wu_1\" " + rest;
  }

  // Captures the log for the duration of create_vm() alone and hands it over only when the caller
  // asks. The result is returned unchecked, so that tests of failing steps can use the same
  // helper.
  int create(std::string* log = nullptr) {
    CAPTURED_LOG capture;
    int r = vm.create_vm();
    std::string text = capture.take();
    if (log) *log = text;
    return r;
  }

  bool ran(const std::string& text) { return runner.count(text) > 0; }
};

TEST_F(ProvisioningTest, CreateVmWithEveryFeatureSendsExactCommandsAndLines) {
  enable_everything(runner);
  CLIENT_FACTS facts;
  facts.p_features = "fpu sse2";  // no extensions: acceleration goes off
  load_init_data(facts);
  std::string log;
  ASSERT_EQ(create(&log), 0) << log;
  // create_vm takes whatever port the system has free for the remote desktop, so the number has to
  // be read back from the VM before the expected command can be built. Zero would mean that no
  // port was picked.
  ASSERT_NE(vm.rd_host_port, 0);
  std::string rd_port = std::to_string(vm.rd_host_port);

  // Order is part of the expectation: controllers come before the disks attached to them, the
  // bandwidth group before the adapter's link to it, and the cable before the port rule. The
  // createvm and sharedfolder texts end without a blank, as their last fragments in create_vm have
  // none.
  const std::vector<std::string> expected = {
      "VBoxManage -q createvm --name \"corvane_wu_1\" --basefolder \"" + d +
          "\" --ostype \"Linux26\" --register",
      m("--description \"Job wu_1\" "),
      m("--cpus 2 "),
      m("--memory 2048 "),
      m("--acpi on --ioapic on "),
      m("--boot1 disk --boot2 none --boot3 none --boot4 none "),
      m("--nic1 nat --natdnsproxy1 on --cableconnected1 off "),
      m("--usb off "),
      m("--uart1 off --uart2 off "),
      m("--lpt1 off --lpt2 off "),
      m("--audio none "),
      m("--clipboard disabled "),
      m("--draganddrop disabled "),
      m("--hwvirtex off "),
      "VBoxManage -q storagectl \"corvane_wu_1\" --name \"Hard Disk Controller\" --add \"sata\" "
      "--controller \"IntelAhci\" --hostiocache off --portcount 1 ",
      "VBoxManage -q storagectl \"corvane_wu_1\" --name \"Floppy Controller\" --add floppy ",
      "VBoxManage -q storageattach \"corvane_wu_1\" --storagectl \"Hard Disk Controller\" "
      "--port 0 --device 0 --type hdd --setuuid \"\" --medium \"" +
          d + "/vm_image.vdi\" ",
      "VBoxManage -q bandwidthctl \"corvane_wu_1\" add \"corvane_wu_1_net\" --type network "
      "--limit 1024G ",
      m("--nicbandwidthgroup1 \"corvane_wu_1_net\" "),
      "VBoxManage -q storageattach \"corvane_wu_1\" --storagectl \"Floppy Controller\" "
      "--port 0 --device 0 --medium \"" +
          d + "/floppy.img\" ",
      m("--cableconnected1 on "),
      m("--natpf1 \"corvane,tcp,127.0.0.1,33333,,80\" "),
      "VBoxManage -q list extpacks",
      m("--vrde on --vrdeextpack default --vrdeauthlibrary default --vrdeauthtype null "
        "--vrdeaddress 127.0.0.1 --vrdeport " +
        rd_port + " "),
      "VBoxManage -q sharedfolder add \"corvane_wu_1\" --name \"shared\" --hostpath \"" + d +
          "/shared\"",
  };
  // Comparing the whole list also catches a command that is sent twice, sent in addition or moved,
  // which counting single patterns would miss.
  EXPECT_EQ(replay_lines(), expected);

  // Taking the prefix after the creation works because no command fails here. Retries move the
  // test clock, and the lines logged earlier would then carry a different time.
  const std::string p = prefix() + " ";
  // Fewer lines than commands are expected: the description, the floppy controller and the
  // adapter's link to the bandwidth group are sent without a log line of their own.
  const std::string expected_log =
      p + "Create VM. (corvane_wu_1, slot#3) \n" + p + "Setting CPU Count for VM. (2)\n" + p +
      "Setting Memory Size for VM. (2048MB)\n" + p + "Setting Chipset Options for VM.\n" + p +
      "Setting Boot Options for VM.\n" + p + "Setting Network Configuration for VM.\n" + p +
      "Disabling USB Support for VM.\n" + p + "Disabling COM Port Support for VM.\n" + p +
      "Disabling LPT Port Support for VM.\n" + p + "Disabling Audio Support for VM.\n" + p +
      "Disabling Clipboard Support for VM.\n" + p + "Disabling Drag and Drop Support for VM.\n" +
      p +
      "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
      "acceleration support.\n" +
      p + "Disabling hardware acceleration support for virtualization.\n" + p +
      "Adding storage controller to VM.\n" + p + "Adding virtual disk drive to VM. (vm_image.vdi)\n" +
      p + "Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)\n" + p +
      "Adding virtual floppy disk drive to VM.\n" + p + "Enabling network access for VM.\n" + p +
      "Enabling VM firewall rules.\n" + p + "Enabling remote desktop for VM.\n" + p +
      "Enabling shared directory for VM.\n";
  EXPECT_EQ(log, expected_log);

  // Values are whole arguments, the empty UUID included.
  bool saw_setuuid = false;
  // The UUID option is followed by an empty pair of quotes, which must survive the splitting into
  // arguments as an empty one. If it were dropped, --medium would move into its place and be read
  // as the UUID.
  for (const std::vector<std::string>& call : runner.calls) {
    for (size_t i = 0; i + 1 < call.size(); ++i) {
      if (call[i] == "--setuuid") {
        saw_setuuid = true;
        EXPECT_EQ(call[i + 1], "");
      }
    }
  }
  // Without this flag the loop above would also pass when the option is not sent at all.
  EXPECT_TRUE(saw_setuuid);
  // A successful creation leaves the floppy channel open for write_floppy() and the network marked
  // as not suspended.
  EXPECT_TRUE(vm.floppy);
  EXPECT_FALSE(vm.network_suspended);
}

// The name contains quotes, blanks and a semicolon, and would fall apart into further options if
// the command text were split naively. It must arrive as one argument, next to the real --ostype
// value. The result of create() is not checked, as the first command is what matters here.
TEST_F(ProvisioningTest, OutsideValuesStayWholeArguments) {
  vm.vm_master_name = "evil\" --ostype \"x; rm -rf ~";
  vm.os_name = "Linux26";
  create();
  ASSERT_FALSE(runner.calls.empty());
  EXPECT_EQ(runner.calls[0],
            (std::vector<std::string>{"VBoxManage", "-q", "createvm", "--name",
                                      "evil\" --ostype \"x; rm -rf ~", "--basefolder", d,
                                      "--ostype", "Linux26", "--register"}));
  // The name is escaped for the command and not altered in the VM, so later commands address the
  // same machine.
  EXPECT_EQ(vm.vm_name, vm.vm_master_name);
}

// create_vm compares the type with "sata" and "SATA" exactly, so "Sata" gets no port count
// although the type itself is passed on as written. The version then picks the spelling of the
// option: 4.2.14 takes --sataportcount, 4.3.12 takes --portcount.
TEST_F(ProvisioningTest, DiskControllerTypeAddsThePortCountOnlyForTwoSpellings) {
  struct ROW {
    const char* type;
    const char* version;
    const char* port_count;  // null: none
  };
  // 4.3 renamed the option without keeping the old name.
  const ROW rows[] = {{"sata", "4.3.12r93733", "--portcount 1"},
                      {"SATA", "4.3.12r93733", "--portcount 1"},
                      {"sata", "4.2.14r86644", "--sataportcount 1"},
                      {"SATA", "4.2.0r80737", "--sataportcount 1"},
                      {"sata", "7.1.4r165100", "--portcount 1"},
                      {"ide", "4.3.12r93733", nullptr},
                      {"ide", "4.2.14r86644", nullptr},
                      {"Sata", "4.3.12r93733", nullptr},
                      {"scsi", "4.3.12r93733", nullptr}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " on " + row.version);
    // Recorded commands add up over the rows, and the counts below are meant for a single
    // creation.
    runner.commands.clear();
    vm.use_version_output(row.version);
    vm.vm_disk_controller_type = row.type;
    ASSERT_EQ(create(), 0);
    // Written in the unquoted form that runner.count() searches. PIIX4 is the controller model the
    // VM starts with, since no row sets one.
    std::string expected = std::string("VBoxManage -q storagectl corvane_wu_1 --name Hard Disk "
                                       "Controller --add ") +
                           row.type + " --controller PIIX4 --hostiocache off";
    if (row.port_count) expected += std::string(" ") + row.port_count;
    EXPECT_EQ(runner.count(expected), 1);
    // The bare word matches both spellings, because --sataportcount contains it as well. Zero
    // therefore shows that neither was sent, and one that they were not both sent.
    EXPECT_EQ(runner.count("portcount"), row.port_count ? 1 : 0);
  }
}

// All rows use a 32-bit guest on VirtualBox 4.3.12, so each reason to give up acceleration ends in
// --hwvirtex off and not in a refusal. The client version decides which hint counts: 7.2.17 is
// newer than 7.2.16 and its failure flag is read, whereas 7.2.16 itself takes the older branch,
// where a CPU count of exactly "1" is the hint.
TEST_F(ProvisioningTest, AccelerationDecision) {
  const std::string ext =
      "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
      "acceleration support.\n";
  const std::string hyp =
      "Running under Hypervisor. Disabling VirtualBox hardware acceleration support.\n";
  const std::string failed =
      "Hardware acceleration failed with previous execution. Disabling VirtualBox hardware "
      "acceleration support.\n";
  const std::string legacy =
      "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
      "support.\n";
  const std::string note = "NOTE: Upgrading to TARVO 7.2.16 or better may re-enable hardware "
                           "acceleration.\n";
  struct ROW {
    const char* name;
    const char* features;
    int major, minor, release;
    bool extensions_disabled;
    const char* cpus;
    std::vector<std::string> lines;  // reasons logged, in order
  };
  // The feature text "hypervisor" alone gives two reasons, as it also lacks vmx and svm. The count
  // "01" is no hint although it is the number one, because the comparison is made on text.
  const ROW rows[] = {
      {"vmx present", "fpu vmx", 7, 4, 0, false, "2", {}},
      {"svm present", "fpu svm", 7, 4, 0, false, "2", {}},
      {"no extensions", "fpu sse2", 7, 4, 0, false, "2", {ext}},
      {"under a hypervisor", "vmx hypervisor", 7, 4, 0, false, "2", {hyp}},
      {"both", "hypervisor", 7, 4, 0, false, "2", {ext, hyp}},
      {"newer client, failed before", "vmx", 7, 2, 17, true, "2", {failed}},
      {"newer client, one cpu", "vmx", 7, 2, 17, false, "1", {}},
      {"7.2.16 client, one cpu: legacy", "vmx", 7, 2, 16, false, "1", {legacy, note}},
      {"7.2.16 client, failed flag is not looked at", "vmx", 7, 2, 16, true, "2", {}},
      {"old client, cpu count not exactly 1", "vmx", 6, 0, 0, false, "01", {}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    CLIENT_FACTS facts;
    facts.p_features = row.features;
    facts.major = row.major;
    facts.minor = row.minor;
    facts.release = row.release;
    facts.vm_extensions_disabled = row.extensions_disabled;
    load_init_data(facts);
    vm.vm_cpu_count = row.cpus;
    runner.commands.clear();
    std::string log;
    ASSERT_EQ(create(&log), 0);
    const std::string p = prefix() + " ";
    if (row.lines.empty()) {
      // This phrase occurs in each of the reason lines and in the line that announces the
      // switch-off, so its absence shows that none of them was logged.
      EXPECT_EQ(log.find("hardware acceleration support"), std::string::npos) << log;
    } else {
      // The second line of the legacy message carries its own prefix.
      std::string expected;
      for (const std::string& l : row.lines) expected += p + l;
      expected += p + "Disabling hardware acceleration support for virtualization.\n";
      // The reasons and the closing line are searched as one block, which fails if they come in
      // another order or if something is logged between them.
      EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
    EXPECT_EQ(runner.count("--hwvirtex off"), row.lines.empty() ? 0 : 1);
  }
}

// The refusal comes after createvm and the basic modifyvm steps have run, but before any storage
// is added. -178 is the value of ERR_INVALID_PARAM.
TEST_F(ProvisioningTest, SixtyFourBitGuestWithoutAccelerationIsRefused) {
  vm.os_name = "Linux26_64";
  CLIENT_FACTS facts;
  facts.p_features = "fpu sse2";
  load_init_data(facts);
  std::string log;
  EXPECT_EQ(create(&log), -178);
  const std::string p = prefix() + " ";
  EXPECT_NE(log.find(p +
                     "Hardware acceleration CPU extensions not detected. Disabling VirtualBox "
                     "hardware acceleration support.\n" +
                     p +
                     "ERROR: Invalid configuration.  VM type requires acceleration but the "
                     "current configuration cannot support it.\n"),
            std::string::npos)
      << log;
  // The VM name belongs to the pattern: storageattach has a --storagectl option too, but there a
  // controller name follows it.
  EXPECT_EQ(runner.count("storagectl corvane_wu_1"), 0);
  EXPECT_EQ(runner.count("--hwvirtex"), 0);
}

// Counterpart of the refusal above: "_64" in the OS name matters only once something has asked for
// acceleration to be disabled. With the default host facts nothing does, and the creation goes on
// to the storage.
TEST_F(ProvisioningTest, SixtyFourBitGuestWithAccelerationIsCreated) {
  vm.os_name = "Linux26_64";
  EXPECT_EQ(create(), 0);
  EXPECT_EQ(runner.count("storagectl corvane_wu_1"), 1);
}

// Groups begin with the release after 4.2.0, so 4.2.1 has them and 4.2.0 does not. An empty
// version text counts as a VirtualBox without groups. Creation and removal must agree on this, or
// a removal would ask for a group that was not made.
TEST_F(ProvisioningTest, BandwidthGroupFromVersionAfter420) {
  struct ROW {
    const char* version;
    bool group;
  };
  const ROW rows[] = {{"4.2.0", false},         {"4.2.1", true},        {"4.3.12r93733", true},
                      {"", false},              {"7.1.4r165100", true}, {"4.1.44r104951", false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    runner.commands.clear();
    vm.use_version_output(row.version);
    ASSERT_EQ(create(), 0);
    EXPECT_EQ(runner.count("bandwidthctl corvane_wu_1 add corvane_wu_1_net"), row.group ? 1 : 0);
    // The group limits the traffic only once the adapter is linked to it,
    // which must come after the group exists.
    EXPECT_EQ(runner.count("modifyvm corvane_wu_1 --nicbandwidthgroup1 corvane_wu_1_net"),
              row.group ? 1 : 0);
    if (row.group) {
      std::vector<std::string> lines = replay_lines();
      // Gives the position of the first line that contains needle, or lines.size() when there is
      // none. As that is larger than any position, a missing earlier command makes the comparisons
      // below fail; the later one is known to be there from the count above.
      auto at = [&](const std::string& needle) {
        for (size_t i = 0; i < lines.size(); ++i) {
          if (lines[i].find(needle) != std::string::npos) return i;
        }
        return lines.size();
      };
      EXPECT_LT(at("bandwidthctl"), at("--nicbandwidthgroup1"));
      // The link names adapter 1, which an earlier step sets to NAT.
      EXPECT_LT(at("--nic1 nat"), at("--nicbandwidthgroup1"));
    }
    {
      CAPTURED_LOG capture;
      // Works on the VM just created, since create_vm left its name in vm_name. No commands are
      // cleared in between, but add and remove are told apart by their patterns.
      vm.deregister_vm(true);
    }
    EXPECT_EQ(runner.count("bandwidthctl corvane_wu_1 remove corvane_wu_1_net"),
              row.group ? 1 : 0);
  }
}

// The two ways to cap the network exclude each other: 4.2.0 with 512 sends --nicspeed1 512, while
// 4.2.1 with the same 512 sends a bandwidth group and no speed. A value of 0 means no cap, so even
// the old version then sends nothing.
TEST_F(ProvisioningTest, OldHostGetsTheAdapterSpeedAtCreation) {
  struct ROW {
    const char* version;
    int kilobytes;
    bool speed_sent;
  };
  // Only a VirtualBox without bandwidth groups takes the cap here, and only
  // when the preferences set one.
  const ROW rows[] = {{"4.2.0r80737", 512, true},
                      {"4.1.44r104951", 64, true},
                      {"4.2.0r80737", 0, false},
                      {"4.2.1r81108", 512, false},
                      {"4.3.12r93733", 512, false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + std::to_string(row.kilobytes));
    vm.use_version_output(row.version);
    vm.network_throttle_at_creation = row.kilobytes;
    std::string log;
    ASSERT_EQ(create(&log), 0);
    std::vector<std::string> lines = replay_lines();
    const std::string speed = m("--nicspeed1 " + std::to_string(row.kilobytes) + " ");
    // The exact text is counted first; the runner's count further down searches for the bare
    // option and so also catches a speed sent with a wrong value.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), speed), row.speed_sent ? 1 : 0);
    EXPECT_EQ(log.find("Setting network throttle for VM. (" + std::to_string(row.kilobytes) +
                       "KB)\n") != std::string::npos,
              row.speed_sent)
        << log;
    EXPECT_EQ(runner.count("--nicspeed1"), row.speed_sent ? 1 : 0);
    runner.commands.clear();
  }
  // A refused speed does not stop the creation.
  vm.use_version_output("4.2.0r80737");
  vm.network_throttle_at_creation = 512;
  runner.reply("--nicspeed1", kFailure);
  EXPECT_EQ(create(), 0);
  // The last pass of the loop cleared the records, so the one attachment belongs to this creation.
  // The disk is attached before the speed is set, hence it is the result 0 that shows the refusal
  // being ignored.
  EXPECT_EQ(runner.count("storageattach"), 1);
}

// The boundary lies between 7.0.4 and 7.0.6. The step ignores failures, so an option the version
// does not know would not show in the result; that is why the exact command text is checked for
// every row.
TEST_F(ProvisioningTest, AudioOptionFollowsTheVersion) {
  struct ROW {
    const char* version;
    const char* audio;
  };
  // 7.0.6 deprecated "--audio"; earlier releases keep it.
  const ROW rows[] = {{"4.2.14r86644", "--audio none "},
                      {"4.3.12r93733", "--audio none "},
                      {"6.1.50r161033", "--audio none "},
                      {"7.0.4r154605", "--audio none "},
                      {"7.0.6r155176", "--audio-enabled off "},
                      {"7.1.4r165100", "--audio-enabled off "}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    vm.use_version_output(row.version);
    ASSERT_EQ(create(), 0);
    std::vector<std::string> lines = replay_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), m(row.audio)), 1);
    // --audio-enabled also contains this pattern, so a count of one rules out that both spellings
    // are sent.
    EXPECT_EQ(runner.count("--audio"), 1);
    runner.commands.clear();
  }
}

// From 6.1 on, switching acceleration off is no longer possible, and the reason for wanting it
// decides. Without vmx or svm nothing can run and the job is refused. Under a hypervisor with vmx
// present a 32-bit guest keeps acceleration and a note is logged, but a 64-bit guest is still
// refused.
TEST_F(ProvisioningTest, NoSoftwareVirtualizationFrom61) {
  const std::string refused =
      "ERROR: Invalid configuration.  VM type requires acceleration but the current "
      "configuration cannot support it.\n";
  const std::string kept =
      "NOTE: This VirtualBox cannot run a VM without hardware acceleration, so it stays "
      "enabled.\n";
  const std::string off = "Disabling hardware acceleration support for virtualization.\n";
  struct ROW {
    const char* name;
    const char* version;
    const char* features;
    const char* os;
    int result;
    bool hwvirtex_off;
    // Points at one of the three strings above, so that the check in the loop can compare
    // addresses instead of texts.
    const std::string* line;  // the decision's line, null for none
  };
  const ROW rows[] = {
      {"6.0 without extensions: software virtualisation", "6.0.24r139119", "fpu sse2", "Linux26",
       0, true, &off},
      {"6.1 without extensions: no VM can run", "6.1.50r161033", "fpu sse2", "Linux26", -178,
       false, &refused},
      {"7.1 without extensions", "7.1.4r165100", "fpu sse2", "Linux26", -178, false, &refused},
      {"6.1 under a hypervisor with extensions: they stay on", "6.1.50r161033",
       "vmx hypervisor", "Linux26", 0, false, &kept},
      {"6.1 with extensions: nothing to decide", "6.1.50r161033", "vmx", "Linux26", 0, false,
       nullptr},
      {"6.1, 64-bit guest under a hypervisor: refused as before", "6.1.50r161033",
       "vmx hypervisor", "Linux26_64", -178, false, &refused},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    CLIENT_FACTS facts;
    facts.p_features = row.features;
    load_init_data(facts);
    vm.use_version_output(row.version);
    vm.os_name = row.os;
    runner.commands.clear();
    std::string log;
    EXPECT_EQ(create(&log), row.result);
    EXPECT_EQ(runner.count("--hwvirtex"), row.hwvirtex_off ? 1 : 0);
    // Looks for all three possible decisions in every row: the row's own line has to be in the log
    // and the other two must be absent. With a null pointer none of the addresses match, so none
    // may appear.
    for (const std::string* line : {&refused, &kept, &off}) {
      EXPECT_EQ(log.find(prefix() + " " + *line) != std::string::npos, line == row.line) << log;
    }
    // A refused creation adds no storage.
    EXPECT_EQ(runner.count("storagectl corvane_wu_1"), row.result == 0 ? 1 : 0);
  }
}

// A guest port of 0 means that no service in the guest needs to be reached. Neither the rule nor a
// host port is wanted then, so pf_host_port stays 0, and the cable is the one thing that changes.
TEST_F(ProvisioningTest, NetworkWithoutGuestPortConnectsCableOnly) {
  vm.enable_network = true;
  vm.pf_guest_port = 0;
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(runner.count("--cableconnected1 on"), 1);
  EXPECT_EQ(runner.count("--natpf1"), 0);
  EXPECT_EQ(vm.pf_host_port, 0);
}

// A host port of 0 stands for "not chosen yet". create_vm picks one, stores it in the VM and puts
// the same number into the rule; a rule with a different number would send clients to the wrong
// port.
TEST_F(ProvisioningTest, PortRulePicksAFreeHostPortWhenNoneIsSet) {
  vm.enable_network = true;
  vm.pf_guest_port = 22;
  ASSERT_EQ(create(), 0);
  ASSERT_GT(vm.pf_host_port, 0);
  EXPECT_EQ(runner.count("modifyvm corvane_wu_1 --natpf1 corvane,tcp,127.0.0.1," +
                         std::to_string(vm.pf_host_port) + ",,22"),
            1);
}

// A missing pack costs the job its remote desktop and nothing else: the creation succeeds, and
// rd_host_port stays 0 because the port is picked only after the pack has been judged.
TEST_F(ProvisioningTest, RemoteDesktopWithoutExtensionPackIsSkipped) {
  vm.enable_remotedesktop = true;
  runner.reply("list extpacks", "Extension Packs: 0\n");
  std::string log;
  EXPECT_EQ(create(&log), 0);
  EXPECT_EQ(runner.count("--vrde"), 0);
  EXPECT_EQ(vm.rd_host_port, 0);
  EXPECT_NE(log.find(prefix() + " Enabling remote desktop for VM.\n" + prefix() +
                     " Required extension pack not installed, remote desktop not enabled.\n"),
            std::string::npos);
}

// Where the server comes from and what the pack's version says, release by
// release; each case logs one line at most.
TEST_F(ProvisioningTest, RemoteDesktopByReleaseAndPack) {
  // Imitates the listing for one installed pack. An empty module leaves the VRDE Module line
  // without a value, as do the other lines that are blank here, so the reader must not take the
  // text of the next line for it.
  auto pack = [](const char* name, const char* version, const char* module) {
    return std::string("Extension Packs: 1\nPack no. 0:   ") + name + "\nVersion:        " + version +
           "\nRevision:       172322\nEdition:        \nDescription:    Oracle Cloud "
           "Infrastructure integration, PXE ROM.\nVRDE Module:    " + module +
           "\nCrypto Module:  \nUsable:         true\nWhy unusable:   \n";
  };
  const char* kPack = "Oracle VirtualBox Extension Pack";
  const char* kInBase = "The remote desktop is part of this VirtualBox; no extension pack is needed.\n";
  struct ROW {
    const char* version;
    std::string extpacks;
    bool offered;
    const char* line;  // the one line after "Enabling remote desktop", or ""
  };
  // The rows sit on both sides of 7.2.6. Before it a pack is needed, and one older than VirtualBox
  // is refused: 7.1.2 with 7.1.4. From it on the pack no longer decides and an old one earns only
  // a note: 7.2.4 with 7.2.14. That pair also needs a comparison by number, as plain text order
  // would put 7.2.14 before 7.2.4. The distributor's suffix in that version text must not disturb
  // the reading.
  const ROW rows[] = {
      {"7.2.6r172322", pack(kPack, "7.2.6", ""), true, kInBase},
      {"7.2.6r172322", "Extension Packs: 0\n", true, kInBase},
      {"7.2.18r175137", pack(kPack, "7.2.18", ""), true, kInBase},
      // The pack's module, were it listed, is not what decides there.
      {"7.2.18r175137", pack(kPack, "7.2.18", "VBoxVRDP"), true, ""},
      {"7.2.4r170995", pack(kPack, "7.2.4", "VBoxVRDP"), true, ""},
      {"7.2.4r170995", "Extension Packs: 0\n", false,
       "Required extension pack not installed, remote desktop not enabled.\n"},
      {"7.1.4r165100", pack(kPack, "7.1.4", "VBoxVRDP"), true, ""},
      {"7.1.4r165100", pack(kPack, "7.1.2", "VBoxVRDP"), false,
       "NOTE: The extension pack (7.1.2) is older than VirtualBox (7.1.4); remote desktop not "
       "enabled until the extension pack is updated.\n"},
      {"7.2.14_RPMFUSIONr174565", pack(kPack, "7.2.4", "VBoxVRDP"), true,
       "NOTE: The extension pack (7.2.4) is older than VirtualBox (7.2.14); the remote desktop is "
       "VirtualBox's own, but please update or remove the extension pack.\n"},
      // A newer pack is not a mismatch worth a note.
      {"7.1.4r165100", pack(kPack, "7.1.6", "VBoxVRDP"), true, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.extpacks);
    FAKE_COMMAND_RUNNER r;
    SCOPED_COMMAND_RUNNER use(&r);
    vm.use_version_output(row.version);
    vm.enable_remotedesktop = true;
    // create_vm writes this field only when the remote desktop is offered. A port left by an
    // earlier row would otherwise look like an offer in a row that expects none.
    vm.rd_host_port = 0;
    r.reply("list extpacks", row.extpacks);
    std::string log;
    ASSERT_EQ(create(&log), 0);
    EXPECT_EQ(r.count("--vrde on --vrdeextpack default "), row.offered ? 1 : 0);
    EXPECT_EQ(vm.rd_host_port != 0, row.offered);
    // The provider is passed as "default" and no command may contain a pack's name, whichever pack
    // is installed.
    for (const std::string& command : r.commands) {
      EXPECT_EQ(command.find("Extension Pack"), std::string::npos) << command;
    }
    size_t at = log.find(" Enabling remote desktop for VM.\n");
    ASSERT_NE(at, std::string::npos) << log;
    std::string after = log.substr(at);
    // Searching from position 1 finds the prefix of the log line that follows. Skipping that
    // prefix and its blank leaves the message, which is then cut after its line break. When
    // nothing follows, the result is an empty string.
    size_t next = after.find(prefix() + " ", 1);
    std::string line = next == std::string::npos ? "" : after.substr(next + prefix().size() + 1);
    line = line.substr(0, line.find('\n') + 1);
    if (*row.line) {
      EXPECT_EQ(line, row.line) << log;
    } else {
      // A row without an expected line accepts whatever comes next, or nothing, as long as it is
      // not a remark about the pack.
      EXPECT_EQ(line.find("extension pack"), std::string::npos) << log;
    }
  }
}

// The step ignores failures, so a version without the option would go unnoticed in the result. The
// command itself has to be absent on 4.2 and present from 4.3.0 on.
TEST_F(ProvisioningTest, DescriptionOnlyWhereTheVersionHasIt) {
  for (const char* version : {"4.2.38r122592", "4.3.0r89960", "7.2.18r175137"}) {
    SCOPED_TRACE(version);
    FAKE_COMMAND_RUNNER r;
    SCOPED_COMMAND_RUNNER use(&r);
    vm.use_version_output(version);
    ASSERT_EQ(create(), 0);
    EXPECT_EQ(r.count("--description"), std::string(version) == "4.2.38r122592" ? 0 : 1);
  }
}

// The server asks for no authentication, so the address is what keeps others on the network away
// from the guest's console.
TEST_F(ProvisioningTest, RemoteDesktopListensOnLoopbackOnly) {
  vm.enable_remotedesktop = true;
  runner.reply("list extpacks", kExtensionPack);
  ASSERT_EQ(create(), 0);
  ASSERT_EQ(runner.count("--vrde on"), 1);
  for (const std::vector<std::string>& call : runner.calls) {
    for (size_t i = 0; i + 1 < call.size(); ++i) {
      if (call[i] == "--vrdeaddress") {
        EXPECT_EQ(call[i + 1], "127.0.0.1");
      }
    }
  }
  // The loop above checks nothing if the address option is missing. This pattern requires it, and
  // requires it in the same command that turns authentication off.
  EXPECT_EQ(runner.count("--vrdeauthtype null --vrdeaddress 127.0.0.1 --vrdeport"), 1);
}

// Fails one command of a full creation at a time. Steps the VM cannot do without return their
// error at once, and the next command in line must then be absent. Steps that merely describe the
// VM or switch off devices go on, and the creation still returns 0. The shared folder comes last,
// so its result is simply the result of create_vm.
TEST_F(ProvisioningTest, StoppingAndIgnoredSteps) {
  struct ROW {
    const char* name;
    const char* failing;  // pattern of the failing command
    int result;
    const char* must_not_run;  // a later command, null when creation goes on
  };
  // Patterns are matched against the unquoted command text. "Floppy Controller --port" therefore
  // hits the floppy's attachment, and "--name Floppy Controller --add" the creation of its
  // controller, which happens before even the hard disk is attached.
  const ROW rows[] = {
      {"create", "createvm", kFailureCode, "modifyvm"},
      {"description is ignored", "--description", 0, nullptr},
      {"cpus", "--cpus", kFailureCode, "--memory"},
      {"memory", "--memory", kFailureCode, "--acpi"},
      {"chipset", "--acpi", kFailureCode, "--boot1"},
      {"boot", "--boot1", kFailureCode, "--nic1"},
      {"network", "--nic1", kFailureCode, "--usb"},
      {"usb is ignored", "--usb", 0, nullptr},
      {"com is ignored", "--uart1", 0, nullptr},
      {"lpt is ignored", "--lpt1", 0, nullptr},
      {"audio is ignored", "--audio", 0, nullptr},
      {"clipboard is ignored", "--clipboard", 0, nullptr},
      {"drag and drop is ignored", "--draganddrop", 0, nullptr},
      {"disk controller", "--name Hard Disk Controller --add", kFailureCode, "storageattach"},
      {"floppy controller", "--name Floppy Controller --add", kFailureCode, "storageattach"},
      {"disk attach", "--type hdd", kFailureCode, "bandwidthctl"},
      {"bandwidth group", "bandwidthctl", kFailureCode, "Floppy Controller --port"},
      {"bandwidth group link", "--nicbandwidthgroup1", kFailureCode, "Floppy Controller --port"},
      {"floppy attach", "Floppy Controller --port", kFailureCode, "--cableconnected1 on"},
      {"port rule", "--natpf1", kFailureCode, "list extpacks"},
      {"remote desktop", "--vrde on", kFailureCode, "sharedfolder"},
      {"shared folder is the result", "sharedfolder", kFailureCode, nullptr},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    // Declared after the runner it installs, so it is destroyed first and the runner is no longer
    // in use when it goes away.
    SCOPED_COMMAND_RUNNER use(&fresh);
    enable_everything(fresh);
    fresh.reply(row.failing, kFailure);
    EXPECT_EQ(create(), row.result);
    if (row.must_not_run) {
      EXPECT_EQ(fresh.count(row.must_not_run), 0);
    }
  }
}

// create_vm does not look at the result of connecting the cable. The port rule is still added, and
// the network is not marked as suspended although the command was refused.
TEST_F(ProvisioningTest, CableFailureDuringCreationIsIgnored) {
  vm.enable_network = true;
  vm.pf_guest_port = 80;
  vm.pf_host_port = 40000;
  runner.reply("--cableconnected1 on", kFailure);
  EXPECT_EQ(create(), 0);
  EXPECT_EQ(runner.count("--natpf1"), 1);
  EXPECT_FALSE(vm.network_suspended);
}

// Every failure returns the same -105, the value of ERR_FWRITE, so only the logged code tells the
// causes apart: -3 when the image cannot be created and -1 when writing it fails. The log must
// show the code the floppy object holds.
TEST_F(ProvisioningTest, FloppyImageThatCannotBeMadeGivesMinus105WithItsRealError) {
  struct ROW {
    const char* name;
    const char* image;
    bool full_disk;
    // Starts after the opening quote of the code and stops before the closing quote of the
    // message; the expected text below supplies both.
    const char* error;  // code and text as logged
  } rows[] = {
      {"missing directory", "no/such/dir/floppy.img", false,
       "-3' Error Message 'Error while creating floppy I/O file!"},
      {"directory at the name", "planted_dir.img", false,
       "-3' Error Message 'Error while creating floppy I/O file!"},
      {"full disk", "floppy.img", true,
       "-1' Error Message 'I/O Stream reported no-good state while resetting!"},
  };
  // The working directory is the slot directory, so relative names here and the image names in the
  // rows refer to the same place. A directory at the image's name is not replaced as a link would
  // be, and the creation fails on it.
  ASSERT_EQ(0, mkdir("planted_dir.img", 0700));
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runner.calls.clear();
    dir.write("victim.txt", "secret");
    vm.enable_floppyio = true;
    vm.floppy_image_filename = row.image;
    std::string log;
    {
      // Room for what create_vm traces before the image, not for the image.
      SCOPED_FILE_SIZE_LIMIT limit(row.full_disk ? 20000 : RLIM_INFINITY);
      EXPECT_EQ(create(&log), -105);
    }
    // The object is stored before it is asked whether it is ready. After a failure the pointer is
    // therefore set, and a caller that needs a working channel has to ask ready().
    ASSERT_TRUE(vm.floppy);
    const std::string p = prefix() + " ";
    std::string expected =
        p + "Creating virtual floppy image failed.\n" + p + "Error Code '" + row.error + "'\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(log.find("Error Code '0'"), std::string::npos) << log;
    EXPECT_EQ(runner.count("Floppy Controller --port"), 0);
    EXPECT_EQ("secret", dir.read("victim.txt"));
  }
}

// Whatever someone else left at the image's name is replaced like at any
// slot file, never written through, and the VM gets its floppy.
TEST_F(ProvisioningTest, FloppyImageNameTakenByALinkOrASecondNameIsReplaced) {
  struct ROW {
    const char* name;
    // Puts something at path, with target as the file that must stay unharmed. The lambdas capture
    // nothing and so convert to this plain function pointer.
    int (*plant)(const char* target, const char* path);
  } rows[] = {
      {"symbolic link", [](const char* t, const char* p) { return symlink(t, p); }},
      {"dangling symbolic link",
       [](const char*, const char* p) { return symlink("no/such/file", p); }},
      {"second name", [](const char* t, const char* p) { return link(t, p); }},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("victim.txt", "secret");
    // Removes what the previous row left, as neither symlink() nor link() replaces an existing
    // name. In the first row there is nothing to remove, and the failure does not matter.
    unlink("planted.img");
    ASSERT_EQ(0, row.plant("victim.txt", "planted.img"));
    vm.enable_floppyio = true;
    vm.floppy_image_filename = "planted.img";
    std::string log;
    EXPECT_EQ(create(&log), 0);
    ASSERT_TRUE(vm.floppy);
    EXPECT_TRUE(vm.floppy->ready());
    EXPECT_NE(log.find("NOTE: 'planted.img' was a "), std::string::npos) << log;
    struct stat st;
    // lstat() looks at the name itself, where stat() would follow a link that is still there and
    // report a regular file. The link count of 1 shows in the same way that the image shares its
    // data with no second name.
    ASSERT_EQ(0, lstat("planted.img", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ(kFloppyImageMode, static_cast<int>(st.st_mode & 07777));
    EXPECT_EQ("secret", dir.read("victim.txt"));
    // Writes through the open channel and then reads the other file again: had the image still
    // been tied to it, the text would have landed there.
    EXPECT_EQ(0, vm.write_floppy("hello"));
    EXPECT_EQ("secret", dir.read("victim.txt"));
  }
}

// What create_vm makes of a job, as showvminfo --machinereadable shows
// it, against variations of it.
TEST_F(ProvisioningTest, RegisteredVmJudgedAgainstTheJob) {
  vm.enable_floppyio = true;
  vm.enable_shared_directory = true;
  vm.enable_network = true;
  vm.pf_guest_port = 80;
  vm.pf_host_port = 33333;
  // Mixes plain and quoted keys and values as the reader must accept them. The job's folder stands
  // at number 2 behind a foreign one, so the search has to go on past the first mapping.
  const std::string whole = "name=\"corvane_wu_1\"\n"
                            "SnapFldr=\"" + d + "/corvane_wu_1/Snapshots\"\n"
                            "memory=2048\ncpus=2\n"
                            "boot1=\"disk\"\nacpi=\"on\"\nioapic=\"on\"\n"
                            "storagecontrollername0=\"Hard Disk Controller\"\n"
                            "storagecontrollername1=\"Floppy Controller\"\n"
                            "\"Hard Disk Controller-0-0\"=\"" + d + "/vm_image.vdi\"\n"
                            "\"Floppy Controller-0-0\"=\"" + d + "/floppy.img\"\n"
                            "nic1=\"nat\"\n"
                            "Forwarding(0)=\"corvane,tcp,127.0.0.1,33333,,80\"\n"
                            "SharedFolderNameMachineMapping1=\"other\"\n"
                            "SharedFolderPathMachineMapping1=\"/tmp\"\n"
                            "SharedFolderNameMachineMapping2=\"shared\"\n"
                            "SharedFolderPathMachineMapping2=\"" + d + "/shared\"\n";
  // Replaces the first occurrence of from. A text that does not occur fails the test, since the
  // row would otherwise judge the unchanged output without anyone noticing.
  auto with = [&whole](const std::string& from, const std::string& to) {
    std::string text = whole;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct ROW {
    const char* name;
    std::string info;
    const char* reason;  // null: it matches
  };
  // Among the port rules, guest port 8080 must not pass for 80: the comparison includes the two
  // commas, so the rule has to end in ",,80". The snapshot row is accepted because the disk's path
  // lies below the folder given in SnapFldr.
  const ROW rows[] = {
      {"whole", whole, nullptr},
      {"a CRLF dump", with("\n", "\r\n"), nullptr},
      {"the disk a differencing image in the snapshot folder",
       with(d + "/vm_image.vdi", d + "/corvane_wu_1/Snapshots/{1234}.vdi"), nullptr},
      {"chipset and boot keys not printed",
       with("boot1=\"disk\"\nacpi=\"on\"\nioapic=\"on\"\n", ""), nullptr},
      {"memory", with("memory=2048", "memory=128"), "memory 128 MB, the job asks for 2048"},
      {"CPUs", with("cpus=2", "cpus=1"), "1 CPUs, the job asks for 2"},
      {"chipset", with("ioapic=\"on\"", "ioapic=\"off\""), "chipset settings"},
      {"boot order", with("boot1=\"disk\"", "boot1=\"floppy\""), "boot order"},
      {"no adapter", with("nic1=\"nat\"", "nic1=\"none\""), "no NAT network adapter"},
      {"no disk controller", with("storagecontrollername0=\"Hard Disk Controller\"", ""),
       "no hard disk controller"},
      {"no disk",
       with("\"Hard Disk Controller-0-0\"=\"" + d + "/vm_image.vdi\"",
            "\"Hard Disk Controller-0-0\"=\"none\""),
       "disk 'none' attached, not the job's vm_image.vdi"},
      {"another disk", with(d + "/vm_image.vdi", "/elsewhere/vm_image.vdi"),
       "disk '/elsewhere/vm_image.vdi' attached, not the job's vm_image.vdi"},
      {"no floppy", with("\"Floppy Controller-0-0\"=\"" + d + "/floppy.img\"", ""),
       "no floppy image floppy.img attached"},
      {"no port rule", with("Forwarding(0)=\"corvane,tcp,127.0.0.1,33333,,80\"", ""),
       "no port-forward rule"},
      {"another guest port", with(",,80\"", ",,8080\""), "no port-forward rule"},
      {"another host port", with(",33333,", ",44444,"), "no port-forward rule"},
      {"no shared folder",
       with("SharedFolderNameMachineMapping2=\"shared\"", "SharedFolderNameMachineMapping2=\"x\""),
       "no shared folder 'shared'"},
      {"shared folder elsewhere", with(d + "/shared", "/tmp/shared"), "no shared folder 'shared'"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string reason;
    EXPECT_EQ(vm.vm_matches_job(row.info, reason), row.reason == nullptr);
    if (row.reason) {
      EXPECT_EQ(reason, row.reason);
    }
  }
  // Without a host port from a checkpoint file, any host port of the rule
  // does.
  vm.pf_host_port = 0;
  std::string reason;
  // The same changed rule was rejected above while the job had host port 33333.
  EXPECT_TRUE(vm.vm_matches_job(with(",33333,", ",44444,"), reason)) << reason;
}

// Sending needs both the option and an open channel, and a missing one gives 1. The channel comes
// into being in create_vm, so setting the option alone would not be enough.
TEST_F(ProvisioningTest, WriteFloppy) {
  EXPECT_EQ(vm.write_floppy("hello"), 1);  // no channel yet
  vm.enable_floppyio = true;
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(vm.write_floppy("hello guest"), 0);
  // Read from the file itself: the text has to be in the image as soon as write_floppy() returns.
  std::string image = dir.read("floppy.img");
  EXPECT_NE(image.find("hello guest"), std::string::npos);
  // The channel still exists at this point; the option alone is enough to stop the sending.
  vm.enable_floppyio = false;
  EXPECT_EQ(vm.write_floppy("again"), 1);
}

// Major, minor and release are compared in that order, and a later number counts only when the
// earlier ones are equal. So 7.3.0 is newer than 7.2.16 despite its lower release, and 6.9.99 is
// not. Equal versions are not newer.
TEST_F(ProvisioningTest, ClientNewerThan) {
  struct ROW {
    int major, minor, release;
    bool newer;
  };
  const ROW rows[] = {{7, 2, 16, false}, {7, 2, 17, true}, {7, 3, 0, true}, {8, 0, 0, true},
                      {7, 2, 15, false}, {6, 9, 99, false}, {7, 1, 99, false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor) + "." +
                 std::to_string(row.release));
    // Allocated on the heap because the record is large. The check below does not leave the
    // function when it fails, so the delete is reached in either case.
    APP_INIT_DATA* aid = new APP_INIT_DATA();
    aid->major_version = row.major;
    aid->minor_version = row.minor;
    aid->release = row.release;
    EXPECT_EQ(vm.client_newer_than(*aid, 7, 2, 16), row.newer);
    delete aid;
  }
}

TEST_F(ProvisioningTest, IsRegistered) {
  const std::string cmd =
      "VBoxManage -q showvminfo \"corvane_wu_1\" --machinereadable ";
  struct ROW {
    const char* name;
    std::string output;
    int result;
    bool logged;
  };
  // The name is searched with its closing quote, so corvane_wu_10 does not pass for corvane_wu_1.
  // As the command itself succeeded, that case still returns 0, and only the log shows that
  // something was odd.
  const ROW rows[] = {
      {"registered", "name=\"corvane_wu_1\"\nostype=\"Linux26\"\n", 0, false},
      {"not found", kNotFound, -161, false},
      {"not found text without a code", "VBOX_E_OBJECT_NOT_FOUND\n", -161, false},
      {"another name: counts as registered, logged", "name=\"corvane_wu_10\"\n", 0, true},
      {"failure", kFailure, kFailureCode, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("showvminfo", row.output);
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.is_registered(), row.result);
    std::string log = capture.take();
    if (row.logged) {
      EXPECT_EQ(log, prefix() + " Error in registration for VM: " + std::to_string(row.result) +
                         "\nArguments:\n" + cmd + "\nOutput:\n" + row.output + "\n");
    } else {
      EXPECT_EQ(log, "");
    }
    // Asked once, even in the failing row: this query is sent without retries, unlike the steps
    // that must succeed.
    EXPECT_EQ(fresh.count("showvminfo corvane_wu_1 --machinereadable"), 1);
  }
}

// A zero result is not enough to call the disk registered. The mismatch and the bare not-found
// text carry no error code, so it is the search for known phrases that turns them down.
TEST_F(ProvisioningTest, IsHddRegistered) {
  struct ROW {
    const char* name;
    std::string output;
    bool registered;
  };
  const ROW rows[] = {
      {"known disk", "UUID:           0976d403\nState:          created\n", true},
      {"file error",
       "VBoxManage: error: Could not find file for the medium\nVBoxManage: error: Details: code "
       "VBOX_E_FILE_ERROR (0x80bb0004)\n",
       false},
      {"not found text", "VBOX_E_OBJECT_NOT_FOUND\n", false},
      {"uuid mismatch", "Access Error: UUID {0} of the medium does not match the value {1}\n",
       false},
      {"other failure", kFailure, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("showhdinfo", row.output);
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.is_hdd_registered(), row.registered);
    // A negative answer is a normal outcome of this question, so even the failing cases leave no
    // trace in the log.
    EXPECT_EQ(capture.take(), "");
    ASSERT_EQ(fresh.calls.size(), 1u);
    EXPECT_EQ(fresh.calls[0], (std::vector<std::string>{"VBoxManage", "-q", "showhdinfo",
                                                         d + "/vm_image.vdi"}));
  }
}

// The folder alone does not count; the settings file inside it, named after the VM, has to exist.
TEST_F(ProvisioningTest, VmSettingsFileExists) {
  EXPECT_FALSE(vm.vm_settings_file_exists());
  ASSERT_EQ(mkdir(dir.file("corvane_wu_1").c_str(), 0700), 0);
  EXPECT_FALSE(vm.vm_settings_file_exists());
  dir.write("corvane_wu_1/corvane_wu_1.vbox", "<VirtualBox/>\n");
  EXPECT_TRUE(vm.vm_settings_file_exists());
}

// 5.x and later: an encryption line, and a snapshot that also holds the
// disk named after its VM, with the child images below.
TEST_F(ProvisioningTest, StaleMediaHeldByAVmAndItsSnapshotRemovesTheVm) {
  // The marker that is searched includes the opening parenthesis, so the disk's own UUID at the
  // top does not match. The first match is the VM; the snapshot's UUID comes second, and the child
  // images have no parenthesis.
  vm.enable_floppyio = true;
  const std::string u = "295e77c3-d922-4849-93de-4422b8c08880";
  runner.reply("showhdinfo",
               "UUID:           0976d403-7d3e-4e83-b3f5-6f0a2d5a8c51\nParent UUID:    base\n"
               "State:          created\nType:           normal (base)\nEncryption:     disabled\n"
               "In use by VMs:  old (UUID: " + u + ") [tarvo_100 (UUID: "
               "7c2e91d0-3b6a-4f0e-9d51-2a8e4c6b0f13)]\n"
               "Child UUIDs:    b4d0f6a2-58c1-4e9b-a7d3-19f2c0e6d845\n"
               "                0f9a3c71-d2e4-4b58-8c6a-e7135b29a4d0\n");
  runner.reply("snapshot", "This machine does not have any snapshots\n");
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.remove_stale_media(), 0);
  capture.take();
  EXPECT_EQ(runner.count("unregistervm " + u), 1);
  // Neither the snapshot's nor a child image's UUID may turn up in any command, as neither names a
  // machine.
  EXPECT_EQ(runner.count("7c2e91d0"), 0);
  EXPECT_EQ(runner.count("b4d0f6a2"), 0);
}

// The disk can be freed only by removing the VM that holds it, and that VM is known by its UUID
// alone. remove_stale_media() therefore puts the UUID into vm_name, where deregister_vm() reads
// it, and leaves it there afterwards.
TEST_F(ProvisioningTest, StaleMediaAttachedToAnotherVmRemovesThatVm) {
  vm.enable_floppyio = true;
  runner.reply("showhdinfo",
               "UUID:           0976d403\nIn use by VMs:  old (UUID: "
               "295e77c3-d922-4849-93de-4422b8c08880)\n");
  runner.reply("snapshot", "This machine does not have any snapshots\n");
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.remove_stale_media(), 0);
  capture.take();
  EXPECT_EQ(vm.vm_name, "295e77c3-d922-4849-93de-4422b8c08880");
  const std::string u = "295e77c3-d922-4849-93de-4422b8c08880";
  // The stale VM may hold the disk on a controller of another name, which
  // unregistering with --delete would delete with it.
  EXPECT_EQ(runner.count("unregistervm " + u), 1);
  EXPECT_EQ(runner.count("closemedium disk " + d + "/vm_image.vdi"), 1);
  EXPECT_EQ(runner.count("--delete"), 0);  // the media stay on disk
  // create_vm points the name back at this job's VM.
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(vm.vm_name, "corvane_wu_1");
}

// No VM is named in the output, so closing the media is enough. The closing is tried once and may
// fail without a log line or an error, since a medium that was not registered is no obstacle. The
// floppy is closed only for jobs that use one.
TEST_F(ProvisioningTest, StaleMediaWithoutVmIsClosed) {
  struct ROW {
    bool floppy;
    std::vector<std::string> commands;
  };
  const ROW rows[] = {
      {false,
       {"VBoxManage -q showhdinfo \"" + d + "/vm_image.vdi\" ",
        "VBoxManage -q closemedium disk \"" + d + "/vm_image.vdi\" "}},
      {true,
       {"VBoxManage -q showhdinfo \"" + d + "/vm_image.vdi\" ",
        "VBoxManage -q closemedium disk \"" + d + "/vm_image.vdi\" ",
        "VBoxManage -q closemedium floppy \"" + d + "/floppy.img\" "}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.floppy ? "with floppy" : "without floppy");
    vm.enable_floppyio = row.floppy;
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("showhdinfo", "UUID:           0976d403\nState:          created\n");
    fresh.reply("closemedium", kFailure);  // ignored
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.remove_stale_media(), 0);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(replay_lines(), row.commands);
  }
}

// Without the disk's details it is unknown whether a VM holds it, so the function gives up with
// the command's error and closes nothing.
TEST_F(ProvisioningTest, StaleMediaInfoFailureStops) {
  runner.reply("showhdinfo", kFailure);
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.remove_stale_media(), kFailureCode);
  std::string log = capture.take();
  EXPECT_NE(log.find("Error in get HDD info for VM: " + std::to_string(kFailureCode)),
            std::string::npos);
  EXPECT_EQ(runner.count("closemedium"), 0);
  EXPECT_EQ(runner.count("showhdinfo"), 6);  // every failure is retried
}

// The name left in vm_name is replaced by the job's own before the command is built. Only the
// start of the log is compared, because the retries and the final error add further lines after
// it.
TEST_F(ProvisioningTest, RegisterVm) {
  vm.vm_name = "something else";
  runner.reply("registervm", kFailure);
  const std::string before = prefix();  // the retries move the clock
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.register_vm(), kFailureCode);
  std::string log = capture.take();
  EXPECT_EQ(log.rfind(before + " Register VM. (corvane_wu_1, slot#3) \n", 0), 0u) << log;
  EXPECT_EQ(vm.vm_name, "corvane_wu_1");
  // The folder and the file inside it both bear the VM's name, and the whole path has to arrive as
  // one argument.
  EXPECT_EQ(runner.calls[0], (std::vector<std::string>{
                                 "VBoxManage", "-q", "registervm",
                                 d + "/corvane_wu_1/corvane_wu_1.vbox"}));
}

// Removal has to get through all its steps even if each of them is refused, and it still returns
// 0. Failures are not logged, so the log is the same as for a clean run. Only the unregistration
// and the closing of media depend on delete_media.
TEST_F(ProvisioningTest, DeregisterVmCommandsAndLines) {
  struct ROW {
    bool delete_media;
    bool floppy;
  };
  const ROW rows[] = {{true, true}, {false, true}, {true, false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.delete_media ? "delete" : "keep") +
                 (row.floppy ? ", floppy" : ""));
    // deregister_vm() addresses vm_name and not the master name. No creation runs in this test, so
    // nothing else would set it.
    vm.vm_name = "corvane_wu_1";
    vm.enable_floppyio = row.floppy;
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    // The empty pattern matches every command. The snapshot replies below take precedence over it,
    // so that there are snapshots to delete and their deletion succeeds.
    fresh.reply("", kFailure);  // every removal may fail
    fresh.reply("snapshot corvane_wu_1 list",
                "   Name: tarvo_60 (UUID: aaaa)\n   Name: tarvo_120 (UUID: bbbb) *\n");
    fresh.reply("snapshot corvane_wu_1 delete", "0%...100%\n");
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.deregister_vm(row.delete_media), 0);
    std::string log = capture.take();

    const std::string del = row.delete_media ? "--delete " : "";
    // The snapshots go in reverse order of the listing, bbbb before aaaa. They come first, ahead
    // of the controllers and the VM itself.
    std::vector<std::string> expected = {
        "VBoxManage -q snapshot \"corvane_wu_1\" list ",
        "VBoxManage -q snapshot \"corvane_wu_1\" delete \"bbbb\" ",
        "VBoxManage -q snapshot \"corvane_wu_1\" delete \"aaaa\" ",
        "VBoxManage -q bandwidthctl \"corvane_wu_1\" remove \"corvane_wu_1_net\" ",
        "VBoxManage -q storagectl \"corvane_wu_1\" --name \"Hard Disk Controller\" --remove ",
    };
    if (row.floppy) {
      expected.push_back(
          "VBoxManage -q storagectl \"corvane_wu_1\" --name \"Floppy Controller\" --remove ");
    }
    // A refused unregistration is tried once more before it is given up.
    expected.push_back("VBoxManage -q unregistervm \"corvane_wu_1\" " + del);
    expected.push_back("VBoxManage -q unregistervm \"corvane_wu_1\" " + del);
    expected.push_back("VBoxManage -q closemedium disk \"" + d + "/vm_image.vdi\" " + del);
    if (row.floppy) {
      expected.push_back("VBoxManage -q closemedium floppy \"" + d + "/floppy.img\" " + del);
    }
    EXPECT_EQ(replay_lines(), expected);

    const std::string p = prefix() + " ";
    std::string expected_log = p + "Deregistering VM.\n" + p + "Deleting stale snapshot.\n" + p +
                               "Deleting stale snapshot.\n" + p +
                               "Removing network bandwidth throttle group from VM.\n" + p +
                               "Removing storage controller(s) from VM.\n" + p +
                               "Removing VM from VirtualBox.\n" + p +
                               "Removing virtual disk drive from VirtualBox.\n";
    if (row.floppy) expected_log += p + "Removing virtual floppy disk from VirtualBox.\n";
    EXPECT_EQ(log, expected_log);
  }
}

// The power-off has to be the very first command, since a running VM cannot be unregistered. The
// media are deleted as well, in contrast to the removal of stale VMs.
TEST_F(ProvisioningTest, TearDownPowersOffRemovesAndPauses) {
  vm.vm_name = "corvane_wu_1";
  vm.online = true;
  // The reported state tells the power-off that the VM has stopped.
  runner.reply("showvminfo", "VMState=\"poweroff\"\n");
  runner.reply("snapshot", "This machine does not have any snapshots\n");
  CAPTURED_LOG capture;
  vm.tear_down();
  capture.take();
  ASSERT_GE(runner.commands.size(), 3u);
  EXPECT_EQ(runner.commands[0], "VBoxManage -q controlvm corvane_wu_1 poweroff");
  EXPECT_EQ(runner.count("unregistervm corvane_wu_1 --delete"), 1);
  EXPECT_EQ(runner.count("closemedium disk " + d + "/vm_image.vdi --delete"), 1);
  // Calling back() on an empty vector is undefined, hence the assertion. The last entry is
  // compared because the removal pause comes after everything else, whatever waits preceded it.
  ASSERT_FALSE(clock.sleeps.empty());
  EXPECT_EQ(clock.sleeps.back(), 5);
}

TEST_F(ProvisioningTest, TearDownTriesARefusedPowerOffOnceMore) {
  // VirtualBox keeps a running machine registered: one refused power-off
  // must not leave the VM running and registered after the task.
  vm.vm_name = "corvane_wu_1";
  vm.online = true;
  // Only the first power-off is refused. The two counted below are that one and the repetition by
  // tear_down().
  runner.reply_once("controlvm corvane_wu_1 poweroff",
                    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n");
  runner.reply("showvminfo", "VMState=\"poweroff\"\n");
  runner.reply("snapshot", "This machine does not have any snapshots\n");
  CAPTURED_LOG capture;
  vm.tear_down();
  capture.take();
  EXPECT_EQ(runner.count("controlvm corvane_wu_1 poweroff"), 2);
  EXPECT_EQ(runner.count("unregistervm corvane_wu_1 --delete"), 1);
}

// Holds a loopback port for the life of the object.
struct HELD_PORT {
  // The cleared address asks for port 0, which lets the system choose a free one; getsockname()
  // then tells which it was. If binding or listening fails, port stays 0, and the tests assert on
  // that before they use the number.
  HELD_PORT() {
    sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(sock, 1) == 0) {
      socklen_t len = sizeof a;
      getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
    }
  }
  ~HELD_PORT() { close(sock); }
  int sock = -1;
  int port = 0;
};

// A port that can be bound is kept, so that a rule known to clients stays valid, and one in use is
// exchanged for any free port.
TEST_F(ProvisioningTest, PortForwardPortKeepsAFreeOneAndReplacesATakenOne) {
  int free_port;
  {
    HELD_PORT probe;
    ASSERT_NE(probe.port, 0);
    // The number is noted while the probe holds the port, and the end of the block releases it. No
    // connection was ever made on it, so it can be bound again at once.
    free_port = probe.port;
  }
  vm.pf_host_port = free_port;
  EXPECT_EQ(vm.pick_port_forward_port(), 0);
  EXPECT_EQ(vm.pf_host_port, free_port);

  // Lives until the end of the test and so holds the port during the call below.
  HELD_PORT taken;
  ASSERT_NE(taken.port, 0);
  vm.pf_host_port = taken.port;
  EXPECT_EQ(vm.pick_port_forward_port(), 0);
  EXPECT_NE(vm.pf_host_port, taken.port);
  EXPECT_GT(vm.pf_host_port, 0);
}

TEST_F(ProvisioningTest, PortForwardPortOutsideTheTcpRangeIsReplaced) {
  // Cut down to 16 bits these would become 0, 8080 and 65535, all of which could be bound. They
  // have to count as taken instead, so that a free port is chosen.
  const int ports[] = {65536, 65536 + 8080, -1};
  for (int port : ports) {
    SCOPED_TRACE(port);
    vm.pf_host_port = port;
    EXPECT_EQ(vm.pick_port_forward_port(), 0);
    EXPECT_GT(vm.pf_host_port, 0);
    EXPECT_LE(vm.pf_host_port, 65535);
    EXPECT_NE(vm.pf_host_port, 8080);  // not the number cut to 16 bits
  }
}

// Unlike the forwarded port, the old number is not tried first: the socket is bound to port 0 on
// every call, so the planted 1 has to disappear.
TEST_F(ProvisioningTest, RemoteDesktopPortIsPickedAnew) {
  vm.rd_host_port = 1;
  EXPECT_EQ(vm.pick_remote_desktop_port(), 0);
  EXPECT_GT(vm.rd_host_port, 1);
}

}  // namespace
