// The stand-in's commands run as a process: output shapes, exit statuses and
// what each command leaves in the registry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/temp_dir.h"
#include "tools/vboxmanage/standin_harness.h"
#include "tools/vboxmanage/standin_journal.h"

namespace {

class StandinCommands : public ::testing::Test {
 protected:
  // These files must exist before provision runs, because its steps attach or share them by path.
  // Their content is filler: the disk is 4096 times the letter d, so nothing here depends on a
  // real image header.
  void SetUp() override {
    mkdir(slot.file("shared").c_str(), 0755);
    slot.write("vm_image.vdi", std::string(4096, 'd'));
    slot.write("vm_floppy.img", std::string(28672, '\0'));
  }
  // gtest calls this even when the test body stopped at a failed ASSERT, and before the fixture's
  // members are destroyed, so the home path is still valid when VM processes are looked up by it.
  void TearDown() override { kill_standin_vms(home.path()); }

  // Puts -q in front, so tests pass only the command and its arguments. Each env entry is a
  // NAME=value string that counts for this one call; the next call without it is back to the
  // settings file or the defaults.
  VBM_RESULT vbm(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> a = {"-q"};
    a.insert(a.end(), args.begin(), args.end());
    return run_vbm(home.path(), slot.path(), a, env);
  }
  // Every command the wrapper sends to create its VM, in its order.
  void provision(const std::string& vm) {
    // Order matters: the machine comes first, and each controller is added before the
    // storageattach that names it. The cable starts off and is switched on only after the disks
    // and the bandwidth group are in place, so a read-back of "on" shows that the later modifyvm
    // won.
    const std::vector<std::vector<std::string>> steps = {
        {"createvm", "--name", vm, "--basefolder", slot.path(), "--ostype", "Linux26", "--register"},
        {"modifyvm", vm, "--description", "job \"x\" \\ y"},
        {"modifyvm", vm, "--cpus", "2"},
        {"modifyvm", vm, "--memory", "256"},
        {"modifyvm", vm, "--acpi", "on", "--ioapic", "on"},
        {"modifyvm", vm, "--boot1", "disk", "--boot2", "none", "--boot3", "none", "--boot4", "none"},
        {"modifyvm", vm, "--nic1", "nat", "--natdnsproxy1", "on", "--cableconnected1", "off"},
        {"modifyvm", vm, "--usb", "off"},
        {"modifyvm", vm, "--uart1", "off", "--uart2", "off"},
        {"modifyvm", vm, "--lpt1", "off", "--lpt2", "off"},
        {"modifyvm", vm, "--audio", "none"},
        {"modifyvm", vm, "--clipboard", "disabled"},
        {"modifyvm", vm, "--draganddrop", "disabled"},
        {"storagectl", vm, "--name", "Hard Disk Controller", "--add", "ide", "--controller", "PIIX4", "--hostiocache", "off"},
        {"storagectl", vm, "--name", "Floppy Controller", "--add", "floppy"},
        {"storageattach", vm, "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0", "--type", "hdd",
         "--setuuid", "", "--medium", slot.file("vm_image.vdi")},
        {"bandwidthctl", vm, "add", vm + "_net", "--type", "network", "--limit", "1024G"},
        {"storageattach", vm, "--storagectl", "Floppy Controller", "--port", "0", "--device", "0", "--medium",
         slot.file("vm_floppy.img")},
        {"modifyvm", vm, "--cableconnected1", "on"},
        {"modifyvm", vm, "--natpf1", "corvane,tcp,127.0.0.1,5555,,80"},
        {"modifyvm", vm, "--vrde", "on", "--vrdeextpack", "default", "--vrdeauthlibrary", "default", "--vrdeauthtype",
         "null", "--vrdeport", "6000"},
        {"sharedfolder", "add", vm, "--name", "shared", "--hostpath", slot.file("shared")},
    };
    // A failed ASSERT here leaves provision but not the test that called it. After such a failure,
    // later errors in the same test may be mere consequences, so read the first one.
    for (const auto& step : steps) {
      VBM_RESULT r = vbm(step);
      ASSERT_EQ(0, r.exit_status) << step[0] << " " << r.err;
      // createvm is left out because it prints the UUID and settings file. The other steps must be
      // silent on both streams.
      if (step[0] != "createvm") {
        EXPECT_EQ("", r.out) << step[0];
        EXPECT_EQ("", r.err) << step[0];
      }
    }
  }
  // Drops the exit status and stderr. An unknown machine gives an empty string, so a test that
  // cares whether the machine exists has to check the status through vbm itself.
  std::string info(const std::string& vm) { return vbm({"showvminfo", vm, "--machinereadable"}).out; }

  // gtest builds a new fixture object for each test, so both folders start fresh and no registry
  // or journal carries over from one test to the next.
  TEMP_DIR home;
  TEMP_DIR slot;
};

TEST_F(StandinCommands, VersionAndItsSettings) {
  EXPECT_EQ("4.3.12r93733\n", vbm({"--version"}).out);
  EXPECT_EQ("4.3.12r93733\n", vbm({"-v"}).out);
  EXPECT_EQ("4.2.0r12345\n", vbm({"--version"}, {"VBOXSIM_VERSION=4.2.0r12345"}).out);
  home.write("standin.conf", "# settings\nversion = 4.3.36_Ubuntur105129\n");
  EXPECT_EQ("4.3.36_Ubuntur105129\n", vbm({"--version"}).out);
  // Ubuntu's package warns in Debian's words.
  VBM_RESULT w = vbm({"--version"}, {"VBOXSIM_VBOXDRV_WARNING=1"});
  EXPECT_EQ(0, w.exit_status);
  EXPECT_EQ(0u, w.out.find("WARNING: The character device /dev/vboxdrv does not exist.\n"));
  EXPECT_NE(std::string::npos, w.out.find("is fixed.\n4.3.36_Ubuntur105129\n"));
  std::string svc = home.read("VBoxSVC.log");
  EXPECT_EQ(0u, svc.find("VirtualBox XPCOM Server 4.3.12 r93733 linux.amd64 ("));
  EXPECT_NE(std::string::npos, svc.find("\n00:00:00.000447 main     Process ID: "));
}

// Separates mistakes in the command line, status 2, from operations that fail, status 1 with a
// result code. The one row with status 1 is registervm without arguments, which prints its usage
// instead of an error.
TEST_F(StandinCommands, UsageErrorsCarryNoResultCode) {
  provision("vm");
  struct {
    std::vector<std::string> args;
    int status;
    const char* last_line;  // of stderr
  } rows[] = {
      {{"frobnicate"}, 2, "Syntax error: Invalid command 'frobnicate'"},
      {{"createvm", "--register"}, 2, "Syntax error: Parameter --name is required"},
      {{"createvm", "--name"}, 2, "VBoxManage: error: Missing argument to '--name'"},
      {{"modifyvm", "vm", "--bogus", "1"}, 2, "VBoxManage: error: Unknown option: --bogus"},
      {{"startvm", "vm", "--bogus"}, 2, "Syntax error: unknown option: --bogus"},
      {{"snapshot", "vm", "take"}, 2, "Syntax error: Missing snapshot name"},
      {{"snapshot", "vm", "restore", "a", "b"}, 2, "Syntax error: Too many arguments"},
      {{"bandwidthctl", "vm"}, 2, "Syntax error: Too few parameters"},
      {{"closemedium", "/x.vdi"}, 2, "Syntax error: Command variant disk/dvd/floppy required"},
      {{"sharedfolder", "add", "vm", "--name", "a b", "--hostpath", "/tmp"}, 2,
       "Syntax error: No spaces allowed in parameter '-name'!"},
      {{"debugvm", "vm", "statistics", "--reset", "--descriptions"}, 2,
       "Syntax error: The --reset and --descriptions options does not mix"},
      {{"registervm"}, 1, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
    VBM_RESULT r = vbm(row.args);
    EXPECT_EQ(row.status, r.exit_status);
    // A result code appears in the Details line as "(0x...", so the absence of that text proves
    // that the arguments were refused without such a block.
    EXPECT_EQ(std::string::npos, r.err.find("(0x")) << r.err;
    if (row.status == 1) {
      // A known command without arguments: its usage on stdout.
      EXPECT_NE(std::string::npos, r.out.find("Usage:\n\nVBoxManage registervm"));
      continue;
    }
    EXPECT_EQ("", r.out);
    std::string err = r.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    // Usage text may come before the message, so only the last line is compared. With a single
    // line rfind returns npos, and npos + 1 wraps to 0, which makes substr return the whole
    // string.
    EXPECT_EQ(row.last_line, err.substr(err.rfind('\n') + 1));
    // Only the "Syntax error" form is expected to start with the version banner; rows that begin
    // with "VBoxManage: error:" are not checked for it.
    if (std::string(row.last_line).find("Syntax error") == 0) {
      EXPECT_EQ(0u, err.find("Oracle VM VirtualBox Command Line Management Interface Version 4.3.12\n"));
    }
  }
}

TEST_F(StandinCommands, ValueErrorsNameTheValueAndChangeNothing) {
  provision("vm");
  // The complete machine-readable text is kept and compared after the last row. It includes
  // VMStateChangeTime, so a refused command may not touch even the state time.
  const std::string before = info("vm");
  struct {
    std::vector<std::string> args;
    const char* error;
  } rows[] = {
      {{"modifyvm", "vm", "--audio", "loud"}, "Invalid --audio argument 'loud'"},
      {{"modifyvm", "vm", "--clipboard", "both"}, "Invalid --clipboard argument 'both'"},
      {{"modifyvm", "vm", "--draganddrop", "both"}, "Invalid --draganddrop argument 'both'"},
      {{"modifyvm", "vm", "--vrdeauthtype", "open"}, "Invalid --vrdeauthtype argument 'open'"},
      {{"modifyvm", "vm", "--boot2", "usb"}, "Invalid boot device 'usb'"},
      {{"modifyvm", "vm", "--nic1", "wifi"}, "Invalid type 'wifi' specfied for NIC 1"},
      {{"modifyvm", "vm", "--nictype2", "e1000"}, "Invalid NIC type 'e1000' specified for NIC 2"},
      {{"modifyvm", "vm", "--audio"}, "Missing argument to '--audio'"},
      {{"storagectl", "vm", "--name"}, "Missing argument to '--name'"},
      {{"storageattach", "vm", "--storagectl", "Floppy Controller", "--medium"}, "Missing argument to '--medium'"},
      {{"startvm", "vm", "--type"}, "Missing argument to '--type'"},
      {{"showvminfo", "vm", "--log"}, "Missing argument to '--log'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    VBM_RESULT r = vbm(row.args);
    // Only failure is required, not a particular status, since the rows mix bad values with
    // missing ones.
    EXPECT_NE(0, r.exit_status);
    EXPECT_EQ("", r.out);
    // The whole of stderr is compared, so these errors must be a single line with no Details,
    // Context or usage text around it.
    EXPECT_EQ(std::string("VBoxManage: error: ") + row.error + "\n", r.err);
  }
  EXPECT_EQ(before, info("vm"));
}

// The wording depends on the form of the argument: a plain word is reported as a name in quotes, a
// well-formed UUID as a UUID in braces.
TEST_F(StandinCommands, NotFoundWordingFollowsTheArgument) {
  VBM_RESULT r = vbm({"showvminfo", "nosuch", "--machinereadable"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "VBoxManage: error: Could not find a registered machine named 'nosuch'\n"
      "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBox, interface "
      "IVirtualBox, callee nsISupports\n"
      "VBoxManage: error: Context: \"FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())\" at line 2611 of "
      "file VBoxManageInfo.cpp\n",
      r.err);
  std::string u = "0e6d92b1-0f11-4b8e-9d1c-8d6a5f0c0a11";
  r = vbm({"showvminfo", u});
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Could not find a registered machine with UUID {" + u + "}\n"));
  r = vbm({"startvm", "nosuch", "--type", "headless"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("\"FindMachine(Bstr(pszVM).raw(), machine.asOutParam())\" at line 575 of file VBoxManageMisc.cpp"));
}

TEST_F(StandinCommands, CreateVmPrintsAndWritesTheSettingsFile) {
  VBM_RESULT r = vbm({"createvm", "--name", "vm", "--basefolder", slot.path(), "--ostype", "Linux26_64", "--register"});
  ASSERT_EQ(0, r.exit_status) << r.err;
  std::string file = slot.path() + "/vm/vm.vbox";
  // The UUID is taken from a second command, so the comparison below also proves that the printed
  // UUID is the one stored in the registry.
  std::string u = mr_value(info("vm"), "UUID");
  EXPECT_EQ("Virtual machine 'vm' is created and registered.\nUUID: " + u + "\nSettings file: '" + file + "'\n", r.out);
  struct stat st;
  EXPECT_EQ(0, stat(file.c_str(), &st));
  // The name and folder are the same as before, so the settings path is the same too. An existing
  // file makes createvm fail rather than overwrite it.
  r = vbm({"createvm", "--name", "vm", "--basefolder", slot.path(), "--register"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("Machine settings file '" + file + "' already exists\n"));
  EXPECT_NE(std::string::npos, r.err.find("code VBOX_E_FILE_ERROR (0x80bb0004)"));
  r = vbm({"createvm", "--name", "other", "--basefolder", slot.path(), "--ostype", "Amiga", "--register"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("Guest OS type 'Amiga' is invalid"));
  // The slash in the name becomes an underscore in the path, giving ".._up" for both folder and
  // file, so the machine stays inside the base folder. The registry keeps the name as typed, and
  // lookups use "../up".
  r = vbm({"createvm", "--name", "../up", "--basefolder", slot.path(), "--register"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_NE(std::string::npos, r.out.find("Settings file: '" + slot.path() + "/.._up/.._up.vbox'\n"));
  EXPECT_EQ("../up", mr_value(info("../up"), "name"));
  // Without --register the message drops "and registered", and a later showvminfo does not find
  // the machine.
  r = vbm({"createvm", "--name", "loose", "--basefolder", slot.path()});
  EXPECT_EQ(0u, r.out.find("Virtual machine 'loose' is created.\n"));
  EXPECT_EQ(1, vbm({"showvminfo", "loose"}).exit_status);
}

// Reads back what provision set, so a step that succeeds without storing its value is caught here.
// The limit 1024G is stored in bytes: 1024 * 1024^3 = 1099511627776.
TEST_F(StandinCommands, ProvisionedMachineReadsBack) {
  provision("vm");
  std::string text = info("vm");
  struct {
    const char* key;
    const char* value;
  } rows[] = {
      {"name", "vm"},
      {"VMState", "poweroff"},
      {"cpus", "2"},
      {"memory", "256"},
      {"ioapic", "on"},
      {"boot1", "disk"},
      {"boot2", "none"},
      {"nic1", "nat"},
      {"cableconnected1", "on"},
      {"Forwarding(0)", "corvane,tcp,127.0.0.1,5555,,80"},
      {"storagecontrollername0", "Hard Disk Controller"},
      {"storagecontrollertype0", "PIIX4"},
      {"storagecontrollername1", "Floppy Controller"},
      {"BandwidthGroup0", "vm_net,Network,1099511627776"},
      {"vrde", "on"},
      {"vrdeports", "6000"},
      {"SharedFolderNameMachineMapping1", "shared"},
      {"usb", "off"},
      {"audio", "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.value, mr_value(text, row.key));
  }
  // The leading newline ties the match to the start of a line. The key is the controller name,
  // port and device, and it is quoted because the name contains spaces. The floppy step gave no
  // --type and must still end up in its slot.
  EXPECT_NE(std::string::npos, text.find("\n\"Hard Disk Controller-0-0\"=\"" + slot.file("vm_image.vdi") + "\"\n"));
  EXPECT_NE(std::string::npos, text.find("\n\"Floppy Controller-0-0\"=\"" + slot.file("vm_floppy.img") + "\"\n"));
  // Quotes and backslashes in strings are escaped.
  EXPECT_NE(std::string::npos, text.find("\ndescription=\"job \\\"x\\\" \\\\ y\"\n"));
  // The state time has nine digits and no Z.
  std::string t = mr_value(text, "VMStateChangeTime");
  // Date and time take 19 characters, the dot one and the fraction nine, which makes 29. Index 23
  // is therefore just after the third digit of the fraction, and the six zeros from there on mean
  // that the time has millisecond precision.
  EXPECT_EQ(29u, t.size()) << t;
  EXPECT_EQ("000000", t.substr(23));
  // Pins the order of the first four keys for readers that depend on position. The type is printed
  // as a description, although createvm was given the id Linux26.
  EXPECT_EQ(0u, text.find("name=\"vm\"\ngroups=\"/\"\nostype=\"Linux 2.6 / 3.x\"\nUUID=\""));
}

TEST_F(StandinCommands, ModifyVmChecksValuesAndKeepsEarlierSettingsOnFailure) {
  provision("vm");
  // The valid --cpus 4 comes before the invalid memory size. The read-back must still give 2, so
  // one failing option discards the whole command, including the options already accepted.
  VBM_RESULT r = vbm({"modifyvm", "vm", "--cpus", "4", "--memory", "100000000"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos,
            r.err.find("Invalid RAM size: 100000000 MB (must be in range [4, 2097152] MB)\nVBoxManage: error: "
                       "Details: code NS_ERROR_INVALID_ARG (0x80070057), component SessionMachine"));
  EXPECT_EQ("2", mr_value(info("vm"), "cpus"));
  // The ports differ from those of the existing rule, and only the name is the same. That is
  // enough for refusal, so changing a rule means deleting it first.
  r = vbm({"modifyvm", "vm", "--natpf1", "corvane,tcp,127.0.0.1,7777,,22"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("A NAT rule of this name already exists"));
  EXPECT_EQ(0, vbm({"modifyvm", "vm", "--natpf1", "delete", "corvane"}).exit_status);
  // The tests read an absent key as an empty string, so this means that no forwarding rule is
  // left.
  EXPECT_EQ("", mr_value(info("vm"), "Forwarding(0)"));
}

TEST_F(StandinCommands, RegisterAndUnregisterKeepTheSettingsFile) {
  provision("vm");
  std::string file = slot.path() + "/vm/vm.vbox";
  // Without --delete the machine leaves the registry but its settings file stays, and that file
  // alone is enough to register it again with its NAT rule.
  EXPECT_EQ(0, vbm({"unregistervm", "vm"}).exit_status);
  EXPECT_EQ(1, vbm({"showvminfo", "vm"}).exit_status);
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  VBM_RESULT r = vbm({"registervm", file});
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ("", r.out + r.err);
  EXPECT_EQ("corvane,tcp,127.0.0.1,5555,,80", mr_value(info("vm"), "Forwarding(0)"));
  // The machine is registered again by now, so the UUID inside the file clashes with the live
  // entry.
  r = vbm({"registervm", file});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("which has the same UUID as an existing virtual machine"));
  r = vbm({"registervm", slot.file("none/none.vbox")});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("(0x80bb0004)"));
}

TEST_F(StandinCommands, DeleteTakesAttachedDisksButNotRemovableMedia) {
  provision("vm");
  VBM_RESULT r = vbm({"unregistervm", "vm", "--delete"});
  EXPECT_EQ(0, r.exit_status);
  // Progress goes to stderr, so text there does not by itself mean failure; the exit status
  // decides.
  EXPECT_EQ("0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n", r.err);
  struct stat st;
  // The hard disk is deleted along with the machine folder, although it lies outside that folder.
  // The floppy file stays, and it remains a known medium after its machine is gone.
  EXPECT_NE(0, stat(slot.file("vm_image.vdi").c_str(), &st)) << "an attached disk goes with the machine";
  EXPECT_EQ(0, stat(slot.file("vm_floppy.img").c_str(), &st));
  EXPECT_NE(0, stat((slot.path() + "/vm").c_str(), &st));
  EXPECT_NE(std::string::npos, vbm({"list", "floppies"}).out.find(slot.file("vm_floppy.img")));
}

// The counterpart of the test above: removing a controller detaches its media, so unregistervm
// --delete no longer finds the disk attached and leaves the file alone.
TEST_F(StandinCommands, RemovingControllersFirstSavesTheDisk) {
  provision("vm");
  EXPECT_EQ(0, vbm({"storagectl", "vm", "--name", "Hard Disk Controller", "--remove"}).exit_status);
  EXPECT_EQ(0, vbm({"storagectl", "vm", "--name", "Floppy Controller", "--remove"}).exit_status);
  EXPECT_EQ(0, vbm({"unregistervm", "vm", "--delete"}).exit_status);
  struct stat st;
  EXPECT_EQ(0, stat(slot.file("vm_image.vdi").c_str(), &st));
  // closemedium erases the file only with --delete; the floppy below is closed without it and
  // stays on disk. Closing works here because no machine uses the disk any more.
  EXPECT_EQ(0, vbm({"closemedium", "disk", slot.file("vm_image.vdi"), "--delete"}).exit_status);
  EXPECT_NE(0, stat(slot.file("vm_image.vdi").c_str(), &st));
  EXPECT_EQ(0, vbm({"closemedium", "floppy", slot.file("vm_floppy.img")}).exit_status);
  EXPECT_EQ(0, stat(slot.file("vm_floppy.img").c_str(), &st));
}

TEST_F(StandinCommands, MediaInUseAndMissing) {
  provision("vm");
  VBM_RESULT r = vbm({"showhdinfo", slot.file("vm_image.vdi")});
  EXPECT_EQ(0, r.exit_status);
  std::string u = mr_value(info("vm"), "UUID");
  EXPECT_NE(std::string::npos, r.out.find("\nIn use by VMs:  vm (UUID: " + u + ")\n"));
  EXPECT_EQ(0u, r.out.find("UUID:           "));
  // The disk is still attached to the machine, so closing it must fail; its controller has to be
  // removed first.
  r = vbm({"closemedium", "disk", slot.file("vm_image.vdi")});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("(0x80bb000c)"));
  r = vbm({"showhdinfo", slot.file("gone.vdi")});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Could not find file for the medium '" + slot.file("gone.vdi") +
                           "' (VERR_FILE_NOT_FOUND)\nVBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)"));
  // A file nobody registered opens fine and names no machine.
  slot.write("free.vdi", "x");
  r = vbm({"showhdinfo", slot.file("free.vdi")});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(std::string::npos, r.out.find("(UUID: "));
}

// Each subcommand has its own wording for the same stopped state, so a caller cannot match one
// common text.
TEST_F(StandinCommands, ControlVmOnAStoppedMachine) {
  provision("vm");
  struct {
    const char* sub;
    const char* first_line;
  } rows[] = {
      {"poweroff", "VBoxManage: error: Invalid machine state: PoweredOff (must be Running, Paused or Stuck)"},
      {"pause", "VBoxManage: error: Invalid machine state: PoweredOff"},
      {"resume", "VBoxManage: error: Cannot resume the machine as it is not paused (machine state: PoweredOff)"},
      {"acpipowerbutton", "VBoxManage: error: Invalid machine state: PoweredOff"},
      {"savestate", "VBoxManage: error: Machine in invalid state 1 -- powered off"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sub);
    VBM_RESULT r = vbm({"controlvm", "vm", row.sub});
    EXPECT_EQ(1, r.exit_status);
    // Only the first line is compared, because Details lines may follow it. If there is no
    // newline, find returns npos and substr yields the whole text.
    EXPECT_EQ(row.first_line, r.err.substr(0, r.err.find('\n')));
  }
  EXPECT_NE(std::string::npos, vbm({"controlvm", "vm", "poweroff"}).err.find(
                                   "Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component Console, interface IConsole"));
}

TEST_F(StandinCommands, SnapshotsOfAStoppedMachine) {
  provision("vm");
  VBM_RESULT r = vbm({"snapshot", "vm", "list"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ("This machine does not have any snapshots\n", r.out);
  r = vbm({"snapshot", "vm", "take", "tarvo_10"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n", r.err);
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "tarvo_20", "--description", "second"}).exit_status);
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "tarvo_30"}).exit_status);
  std::string mr = vbm({"snapshot", "vm", "list", "--machinereadable"}).out;
  std::string u1 = mr_value(mr, "SnapshotUUID"), u2 = mr_value(mr, "SnapshotUUID-1"), u3 = mr_value(mr, "SnapshotUUID-1-1");
  EXPECT_EQ("tarvo_30", mr_value(mr, "CurrentSnapshotName"));
  EXPECT_EQ("SnapshotName-1-1", mr_value(mr, "CurrentSnapshotNode"));
  EXPECT_EQ("second", mr_value(mr, "SnapshotDescription-1"));
  EXPECT_EQ(
      "   Name: tarvo_10 (UUID: " + u1 + ")\n"
      "      Name: tarvo_20 (UUID: " + u2 + ")\n"
      "         Name: tarvo_30 (UUID: " + u3 + ") *\n",
      vbm({"snapshot", "vm", "list"}).out);
  // With the details every snapshot has its description, unindented,
  // the label also where the description is empty.
  EXPECT_EQ(
      "   Name: tarvo_10 (UUID: " + u1 + ")\n"
      "   Description:\n"
      "      Name: tarvo_20 (UUID: " + u2 + ")\n"
      "      Description:\nsecond\n"
      "         Name: tarvo_30 (UUID: " + u3 + ") *\n"
      "         Description:\n",
      vbm({"snapshot", "vm", "list", "--details"}).out);
  EXPECT_EQ(u3, mr_value(info("vm"), "CurrentSnapshotUUID"));
  r = vbm({"snapshot", "vm", "restorecurrent"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("Restoring snapshot " + u3 + "\n", r.out);
  // Deleting from the newest down, as the wrapper prunes, leaves the tree whole.
  EXPECT_EQ(0, vbm({"snapshot", "vm", "delete", u2}).exit_status);
  mr = vbm({"snapshot", "vm", "list", "--machinereadable"}).out;
  EXPECT_EQ(u3, mr_value(mr, "SnapshotUUID-1"));
  EXPECT_EQ(0, vbm({"snapshot", "vm", "delete", u3}).exit_status);
  EXPECT_EQ("tarvo_10", mr_value(vbm({"snapshot", "vm", "list", "--machinereadable"}).out, "CurrentSnapshotName"));
  r = vbm({"snapshot", "vm", "delete", "nosuch"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Could not find a snapshot named 'nosuch'\n"));
}

TEST_F(StandinCommands, SnapshotWithTwoChildrenCannotBeDeleted) {
  provision("vm");
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "base"}).exit_status);
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "a"}).exit_status);
  // Going back to base makes it the current snapshot, so the next one becomes its second child.
  // Without this step "b" would hang below "a", and base would have a single child.
  ASSERT_EQ(0, vbm({"snapshot", "vm", "restore", "base"}).exit_status);
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "b"}).exit_status);
  VBM_RESULT r = vbm({"snapshot", "vm", "delete", "base"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos,
            r.err.find("Snapshot 'base' of the machine 'vm' cannot be deleted, because it has 2 child snapshots, which "
                       "is more than the one snapshot allowed for deletion"));
}

// Capital suffixes are bytes in powers of 1024: 512K is 512 * 1024 = 524288. Small ones are bits
// in powers of 1000, divided by 8: 1k is 1000 / 8 = 125 and 2m is 2000000 / 8 = 250000. Without a
// suffix the number counts as M, so 10 gives 10 * 1048576 = 10485760.
TEST_F(StandinCommands, BandwidthLimits) {
  provision("vm");
  struct {
    const char* limit;
    int status;
    const char* expect;  // group line, or the error line
  } rows[] = {
      {"512K", 0, "vm_net,Network,524288"},
      {"1024G", 0, "vm_net,Network,1099511627776"},
      {"10", 0, "vm_net,Network,10485760"},
      {"1k", 0, "vm_net,Network,125"},
      {"2m", 0, "vm_net,Network,250000"},
      {"12x", 1, "VBoxManage: error: Invalid unit suffix. Valid suffixes are: k, m, g, K, M, G"},
      {"K", 1, "VBoxManage: error: No digits in limit specifier"},
      {"-5", 1, "VBoxManage: error: Limit cannot be negative"},
      {"5K ", 1, "VBoxManage: error: Trailing spaces in limit!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    // The group vm_net comes from provision, and each accepted row replaces the limit left by the
    // one before.
    VBM_RESULT r = vbm({"bandwidthctl", "vm", "set", "vm_net", "--limit", row.limit});
    EXPECT_EQ(row.status, r.exit_status);
    if (row.status == 0) {
      EXPECT_EQ("", r.out + r.err);
      EXPECT_EQ(row.expect, mr_value(info("vm"), "BandwidthGroup0"));
    } else {
      EXPECT_EQ(std::string(row.expect) + "\n", r.err);
    }
  }
  VBM_RESULT r = vbm({"bandwidthctl", "vm", "remove", "vm_net"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("", mr_value(info("vm"), "BandwidthGroup0"));
  // A second removal is an error, not a silent success.
  r = vbm({"bandwidthctl", "vm", "remove", "vm_net"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_NE(std::string::npos, r.err.find("Could not find a bandwidth group named 'vm_net'"));
}

TEST_F(StandinCommands, HostInformationAndExtensionPacks) {
  VBM_RESULT r = vbm({"list", "hostinfo"}, {"VBOXSIM_HOST_CPUS=3"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(0u, r.out.find("Host Information:\n\nHost time: "));
  // Processors are numbered from 0, so a count of 3 ends at Processor#2 and Processor#3 must be
  // missing.
  EXPECT_NE(std::string::npos, r.out.find("\nProcessor count: 3\n"));
  EXPECT_NE(std::string::npos, r.out.find("\nProcessor#2 speed: "));
  EXPECT_EQ(std::string::npos, r.out.find("\nProcessor#3 speed: "));
  r = vbm({"list", "extpacks"});
  EXPECT_NE(std::string::npos, r.out.find("Pack no. 0:   Oracle VM VirtualBox Extension Pack\n"));
  EXPECT_NE(std::string::npos, r.out.find("VRDE Module:  VBoxVRDP\n"));
  EXPECT_EQ("Extension Packs: 0\n", vbm({"list", "extpacks"}, {"VBOXSIM_EXTPACK=0"}).out);
}

// The machine is registered but not started, so the refusal comes from its state and not from a
// failed lookup.
TEST_F(StandinCommands, StatisticsNeedARunningMachine) {
  provision("vm");
  VBM_RESULT r = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/ReceiveBytes"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Machine is not running\nVBoxManage: error: Details: code "
                           "VBOX_E_INVALID_VM_STATE (0x80bb0002), component MachineDebugger"));
}

TEST_F(StandinCommands, JournalRecordsEveryInvocation) {
  // A descriptor left open (not close-on-exec) shows up in the record.
  int leak = open(home.file("leak.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  // The descriptor has to stay open across both calls, since a child inherits only what is open
  // when it is started.
  ASSERT_GE(leak, 0);
  vbm({"--version"});
  vbm({"showvminfo", "nosuch"});
  close(leak);
  std::vector<JOURNAL_RECORD> j = read_journal(home.file("journal.txt"));
  // There is no provision in this test, so the journal holds exactly the two calls above, numbered
  // from 1. The failed call is recorded as well, with its status and stderr.
  ASSERT_EQ(2u, j.size());
  EXPECT_EQ(1, j[0].call);
  EXPECT_EQ(2, j[1].call);
  EXPECT_EQ((std::vector<std::string>{"VBoxManage", "-q", "--version"}), j[0].argv);
  EXPECT_EQ(slot.path(), j[0].cwd);
  EXPECT_EQ(home.path(), j[0].vbox_user_home);
  EXPECT_EQ(getpid(), j[0].ppid);
  EXPECT_EQ("4.3.12r93733\n", j[0].out);
  EXPECT_EQ(1, j[1].exit_status);
  EXPECT_NE(std::string::npos, j[1].err.find("VBOX_E_OBJECT_NOT_FOUND"));
  bool saw_leak = false;
  // Matched by target path, because the number the descriptor has in the child is not fixed.
  for (const auto& f : j[0].fds) saw_leak = saw_leak || f.target == home.file("leak.txt");
  EXPECT_TRUE(saw_leak);
}

// Starts eight createvm processes without waiting between them, so they compete for one registry
// and one journal. An update that overwrote another's would show as a missing machine in the list
// or a wrong call number.
TEST_F(StandinCommands, OverlappingInvocationsLoseNothing) {
  std::vector<pid_t> kids;
  const int kCount = 8;
  for (int i = 0; i < kCount; ++i) {
    pid_t p = fork();
    if (p == 0) {
      VBM_RESULT r = vbm({"createvm", "--name", "vm" + std::to_string(i), "--basefolder", slot.path(), "--register"});
      // The child must leave through _exit: returning from the test body would run TearDown and
      // remove the temporary folders that its siblings and the parent still use.
      _exit(r.exit_status == 0 ? 0 : 1);
    }
    kids.push_back(p);
  }
  // All children are reaped before the list is read, so it is taken after the last registration.
  for (pid_t p : kids) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string list = vbm({"list", "vms"}).out;
  for (int i = 0; i < kCount; ++i) EXPECT_NE(std::string::npos, list.find("\"vm" + std::to_string(i) + "\" {"));
  // Eight createvm calls and one list make nine, and the list ran last. A final number of 9 shows
  // that no two overlapping calls took the same number.
  EXPECT_EQ(kCount + 1, static_cast<int>(read_journal(home.file("journal.txt")).back().call));
}

}  // namespace
