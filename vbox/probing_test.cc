// Probing VirtualBox: the user home and the environment, the version text
// and its comparison, the host information checks and the extension pack.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "runtime/init_data_access.h"
#include "support/file_open.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_command_runner.h"
#include "testlib/log_prefix.h"
#include "testlib/scoped_env.h"
#include "testlib/temp_dir.h"
#include "vbox/vbox_machine.h"

namespace {

// Members are built in this order and destroyed in reverse, which the fixture relies on: dir
// exists before cd enters it and outlives cd, and the clock and the runner outlive the scopes that
// were given pointers to them. While a test runs, VBoxManage calls go to the runner, which records
// them, and log prefixes come from the clock.
struct ProbingTest : ::testing::Test {
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  SCOPED_UTC utc;
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  FAKE_COMMAND_RUNNER runner;
  SCOPED_COMMAND_RUNNER runner_scope{&runner};
  VBOX_MACHINE vm;

  // Loads the runtime's init data with the given sandbox flag and a project
  // directory inside the test directory.
  std::string load_init_data(bool sandbox) {
    // Two levels deep, so that project_dir + "/../virtualbox" comes out as projects/virtualbox,
    // still inside the test directory.
    std::string project = dir.file("projects/example");
    EXPECT_EQ(system(("mkdir -p '" + project + "'").c_str()), 0);
    dir.write("init_data.xml", "<app_init_data>\n<project_dir>" + project +
                                   "</project_dir>\n<using_sandbox>" + (sandbox ? "1" : "0") +
                                   "</using_sandbox>\n</app_init_data>\n");
    ::testing::internal::CaptureStderr();
    // initialize() copies its record from what is loaded here, so this has to run before it. The
    // log is captured so that it can be shown when loading fails.
    int r = tarvo_load_init_data();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 0) << log;
    return project;
  }
};

TEST_F(ProbingTest, UserHomeAndEnvironment) {
  struct ROW {
    const char* name;
    const char* vbox_user_home;
    const char* home;
    bool sandbox;
    const char* expected_home;  // "@" stands for project_dir + "/../virtualbox"
    const char* expected_env;   // VBOX_USER_HOME afterwards; "@" as above, null unset
  };
  // The variable is taken first, then a folder below HOME, but a sandbox or a missing HOME
  // overrides both. That is why "no HOME, variable set" ends at "@" although initialize() had
  // already stored /vbox/home.
  const ROW rows[] = {
      {"variable set, no sandbox: used, environment unchanged", "/vbox/home", "/home/u", false,
       "/vbox/home", "/vbox/home"},
      {"no variable: below HOME, environment unchanged", nullptr, "/home/u", false,
       "/home/u/.config/VirtualBox", nullptr},
      {"sandbox wins over the variable", "/vbox/home", "/home/u", true, "@", "@"},
      {"sandbox without the variable", nullptr, "/home/u", true, "@", "@"},
      {"no HOME", nullptr, nullptr, false, "@", "@"},
      {"no HOME, variable set", "/vbox/home", nullptr, false, "@", "@"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string project = load_init_data(row.sandbox);
    std::string sandbox_home = project + "/../virtualbox";
    SCOPED_ENV user_home("VBOX_USER_HOME", row.vbox_user_home);
    SCOPED_ENV home("HOME", row.home);
    runner.reply("--version", "4.3.12r93733\n");
    VBOX_MACHINE fresh;
    EXPECT_EQ(fresh.initialize(), 0);
    // The comparison is of text: initialize() joins project_dir and "/../virtualbox" without
    // resolving it, so the expected path keeps the ".." as well.
    auto expand = [&](const char* s) { return std::string(s) == "@" ? sandbox_home : s; };
    EXPECT_EQ(fresh.virtualbox_home_directory, expand(row.expected_home));
    const char* env = getenv("VBOX_USER_HOME");
    if (row.expected_env) {
      ASSERT_NE(env, nullptr);
      EXPECT_EQ(std::string(env), expand(row.expected_env));
    } else {
      EXPECT_EQ(env, nullptr);
    }
    if (std::string(row.expected_home) == "@") {
      EXPECT_TRUE(path_exists(sandbox_home));
    }
  }
}

TEST_F(ProbingTest, UserHomeWithoutTheVariableFollowsTheVersion) {
  struct ROW {
    const char* name;
    const char* version;
    bool legacy_exists;     // HOME/.VirtualBox is a directory
    const char* xdg;        // XDG_CONFIG_HOME, null unset
    const char* expected;   // below HOME
  };
  // 4.2 keeps the first guess, HOME/.VirtualBox. In the later releases here the folder is chosen
  // again once the version is known: an existing old folder first, then XDG_CONFIG_HOME if it is
  // not empty, then HOME/.config. So 7.1.4 with "@/xdg" gives HOME/xdg/VirtualBox.
  const ROW rows[] = {
      {"4.2 knows only the old folder", "4.2.14r86644\n", false, nullptr, "/.VirtualBox"},
      {"4.3 keeps an old folder that exists", "4.3.12r93733\n", true, nullptr, "/.VirtualBox"},
      {"4.3 without it: the configuration folder", "4.3.12r93733\n", false, nullptr,
       "/.config/VirtualBox"},
      {"XDG_CONFIG_HOME names that folder", "7.1.4r165100\n", false, "@/xdg", "/xdg/VirtualBox"},
      {"an empty XDG_CONFIG_HOME counts as unset", "7.1.4r165100\n", false, "",
       "/.config/VirtualBox"},
      {"the old folder wins over XDG_CONFIG_HOME", "6.1.50r161033\n", true, "@/xdg",
       "/.VirtualBox"},
      {"behind a wrapper warning", "WARNING: The vboxdrv kernel module is not loaded.\n\n"
       "5.2.44r139111\n", false, nullptr, "/.config/VirtualBox"},
  };
  load_init_data(false);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR home_dir;
    if (row.legacy_exists) {
      ASSERT_EQ(system(("mkdir '" + home_dir.path() + "/.VirtualBox'").c_str()), 0);
    }
    std::string xdg = row.xdg ? row.xdg : "";
    if (!xdg.empty() && xdg[0] == '@') xdg = home_dir.path() + xdg.substr(1);
    SCOPED_ENV user_home("VBOX_USER_HOME", nullptr);
    SCOPED_ENV home("HOME", home_dir.path().c_str());
    // Null and "" are different cases, unset and set but empty. The xdg string is empty for both,
    // so row.xdg decides.
    SCOPED_ENV xdg_env("XDG_CONFIG_HOME", row.xdg ? xdg.c_str() : nullptr);
    FAKE_COMMAND_RUNNER fake;
    SCOPED_COMMAND_RUNNER scope(&fake);
    fake.reply("--version", row.version);
    VBOX_MACHINE fresh;
    EXPECT_EQ(fresh.initialize(), 0);
    EXPECT_EQ(fresh.virtualbox_home_directory, home_dir.path() + row.expected);
    EXPECT_EQ(getenv("VBOX_USER_HOME"), nullptr);
  }
}

TEST_F(ProbingTest, ExistingSandboxHomeIsKept) {
  std::string project = load_init_data(true);
  ASSERT_EQ(system(("mkdir -p '" + project + "/../virtualbox'").c_str()), 0);
  // Written to the same folder through its shorter path. initialize() makes the directory only
  // when the path does not exist, so the file has to survive.
  dir.write("projects/virtualbox/VirtualBox.xml", "<kept/>");
  runner.reply("--version", "4.3.12r93733\n");
  EXPECT_EQ(vm.initialize(), 0);
  EXPECT_EQ(dir.read("projects/virtualbox/VirtualBox.xml"), "<kept/>");
}

TEST_F(ProbingTest, VersionTextLosesEveryLineEnd) {
  load_init_data(false);
  SCOPED_ENV home("HOME", "/home/u");
  runner.reply("--version",
               "WARNING: The vboxdrv kernel module is not loaded.\r\n4.2.16_OSEr86992\r\n");
  EXPECT_EQ(vm.initialize(), 0);
  // Every '\r' and '\n' is dropped from the stored text, which joins the warning to the version,
  // while the profile is parsed from the raw output with its lines intact. A version has to be
  // read from the profile and not from this text.
  EXPECT_EQ(vm.virtualbox_version,
            "WARNING: The vboxdrv kernel module is not loaded.4.2.16_OSEr86992");
  // The version itself is read from its own line, after the warning.
  EXPECT_TRUE(vm.virtualbox_newer_than(4, 2, 15));
  EXPECT_FALSE(vm.virtualbox_newer_than(4, 2, 16));
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"VBoxManage", "-q", "--version"}));
  // The replay line keeps the command as it was built, with the space at the end of "--version ";
  // the recorded call holds the split arguments and has no such space.
  EXPECT_EQ(dir.read("vbox_replay.txt"), "VBoxManage -q --version \n");
}

TEST_F(ProbingTest, VersionCommandFailureIsReturnedAndTextKept) {
  load_init_data(false);
  SCOPED_ENV home("HOME", "/home/u");
  runner.reply("--version", "VBoxManage: error: (0x80080005)\n");
  ::testing::internal::CaptureStderr();
  int r = vm.initialize();
  ::testing::internal::GetCapturedStderr();
  // The code has its top bit set, so as an int it is negative: 0x80080005 becomes -2146959355. The
  // cast gives the test the same value.
  EXPECT_EQ(r, static_cast<int>(0x80080005u));
  // One call and five more attempts, as the code in the output marks the answer as a failure.
  EXPECT_EQ(runner.calls.size(), 6u);
  EXPECT_EQ(vm.virtualbox_version,
            "VBoxManage: error: (0x80080005)Notes:Unable to communicate with VirtualBox.  "
            "VirtualBox may need tobe reinstalled.");
  // Even 0.0.0 gives false: without a readable version the profile is not known, and the numbers
  // are not compared.
  EXPECT_FALSE(vm.virtualbox_newer_than(0, 0, 0));
}

TEST_F(ProbingTest, VersionComparison) {
  struct ROW {
    const char* version;
    int major, minor, release;
    bool newer;
  };
  // Numbers are compared part by part and not as text, so 4.10.0 is newer than 4.9.0, and 5.0.0
  // beats 4.9.99 on its first part. "4.2" lacks a third number and "WARNING: ...4.3.6" has no line
  // that starts with a version; both count as unknown, which is newer than nothing. A release
  // candidate equals its release: 7.0.0_RC1 is not newer than 7.0.0.
  const ROW rows[] = {
      {"4.3.6r91406", 4, 2, 0, true},
      {"4.3.6r91406", 4, 3, 5, true},
      {"4.3.6r91406", 4, 3, 6, false},
      {"4.3.6r91406", 4, 3, 7, false},
      {"4.2.0r80737", 4, 2, 0, false},
      {"4.2.1", 4, 2, 0, true},
      {"5.0.0", 4, 9, 99, true},
      {"4.10.0", 4, 9, 0, true},
      {"3.99.99", 4, 0, 0, false},
      {"4.2", 4, 1, 0, false},
      {"", 0, 0, 0, false},
      {"WARNING: ...4.3.6", 0, 0, 0, false},
      {"4.3.6_Ubuntur105129", 4, 3, 5, true},
      {"99999999999.0.0", 4, 0, 0, true},
      {"WARNING: The vboxdrv kernel module is not loaded.\n\n4.3.6r91406\n", 4, 3, 5, true},
      {"7.1.0_BETA2r164105", 7, 0, 99, true},
      {"7.0.0_RC1r153351", 7, 0, 0, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " vs " + std::to_string(row.major) + "." +
                 std::to_string(row.minor) + "." + std::to_string(row.release));
    // The same machine serves all rows, so this call must also forget the version before it. With
    // an earlier 3.99.99 left in the profile, the unreadable "WARNING: ...4.3.6" would count as
    // newer than 0.0.0.
    vm.use_version_output(row.version);
    EXPECT_EQ(vm.virtualbox_newer_than(row.major, row.minor, row.release), row.newer);
  }
}

TEST_F(ProbingTest, HostInfoChecks) {
  // Passes the processor check, so a row that adds a driver warning in front of it fails for the
  // warning alone.
  const std::string good = "Host Information:\n\nHost time: ...\nProcessor count: 8\n";
  const std::string p = prefix_at(clock.now);
  struct ROW {
    const char* name;
    std::string output;
    bool ok;
    std::string message;  // "untouched" keeps the caller's text
    std::string log;
  };
  // The checks run one after another, and the last one that fails leaves its text in message.
  // Empty output fails the first two: both are logged, and the shorter text replaces the one about
  // memory. In the 5.x row "Processor online count:" does not match; the line that counts is
  // "Processor count: 4". RPM Fusion's rows share Oracle's first line, and akmod-VirtualBox in the
  // output selects their advice.
  const ROW rows[] = {
      {"answers", good, true, "untouched", ""},
      {"empty output", "", false, "Communication with VM Hypervisor failed.",
       p + " WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).\n" + p +
           " WARNING: Communication with VM Hypervisor failed.\n"},
      {"5.x and later: processor features before the processors",
       "Host Information:\n\nHost time: 2024-10-01T10:00:00.000000000Z\nProcessor online count: 4\n"
       "Processor count: 4\nProcessor online core count: 4\nProcessor core count: 4\n"
       "Processor supports HW virtualization: yes\nProcessor supports PAE: yes\n"
       "Processor supports long mode: yes\nProcessor supports nested paging: yes\n"
       "Processor#0 speed: 2394 MHz\n",
       true, "untouched", ""},
      {"no processor count", "Host Information:\n", false,
       "Communication with VM Hypervisor failed.",
       p + " WARNING: Communication with VM Hypervisor failed.\n"},
      {"kernel module missing",
       "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n" + good,
       false, "Please update/recompile VirtualBox kernel drivers.",
       p + " WARNING: The vboxdrv kernel module is not loaded.\n" + p +
           " WARNING: Please update/recompile VirtualBox kernel drivers.\n"},
      {"kernel module missing, Oracle's package",
       "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
       "         available for the current kernel (5.15.0-91-generic) or it failed to\n"
       "         load. Please recompile the kernel module and install it by\n\n"
       "           sudo /sbin/vboxconfig\n\n"
       "         You will not be able to start VMs until this problem is fixed.\n" + good,
       false, "Please update/recompile VirtualBox kernel drivers.",
       p + " WARNING: The vboxdrv kernel module is not loaded.\n" + p +
           " WARNING: Please update/recompile VirtualBox kernel drivers.\n"},
      {"no device, Debian's and Ubuntu's package",
       "WARNING: The character device /dev/vboxdrv does not exist.\n"
       "         Please install the virtualbox-dkms package and the appropriate\n"
       "         headers, most likely linux-headers-generic.\n\n"
       "         You will not be able to start VMs until this problem is fixed.\n" + good,
       false, "Please install the virtualbox-dkms package and the headers of the running kernel.",
       p + " WARNING: The character device /dev/vboxdrv does not exist.\n" + p +
           " WARNING: Please install the virtualbox-dkms package and the headers of the running "
           "kernel.\n"},
      {"kernel module missing, RPM Fusion's package",
       "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
       "         available for the current kernel (6.5.6-300.fc39.x86_64) or it failed to\n"
       "         load. Please try load the kernel module by executing as root\n\n"
       "           dnf install akmod-VirtualBox kernel-devel-6.5.6-300.fc39.x86_64\n"
       "           akmods --kernels 6.5.6-300.fc39.x86_64 && systemctl restart vboxdrv.service\n\n"
       "         You will not be able to start VMs until this problem is fixed.\n" + good,
       false,
       "Please install akmod-VirtualBox and the kernel-devel package of the running kernel, then "
       "load the vboxdrv kernel module.",
       p + " WARNING: The vboxdrv kernel module is not loaded.\n" + p +
           " WARNING: Please install akmod-VirtualBox and the kernel-devel package of the running "
           "kernel, then load the vboxdrv kernel module.\n"},
      {"kernel module missing, older RPM Fusion wording",
       "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
       "         available for the current kernel (4.18.16-300.fc29.x86_64) or it failed to\n"
       "         load. Please try load the kernel module by root with 'modprobe vboxdrv'.\n"
       "         If it fails, install akmod-VirtualBox and reboot.\n" + good,
       false,
       "Please install akmod-VirtualBox and the kernel-devel package of the running kernel, then "
       "load the vboxdrv kernel module.",
       p + " WARNING: The vboxdrv kernel module is not loaded.\n" + p +
           " WARNING: Please install akmod-VirtualBox and the kernel-devel package of the running "
           "kernel, then load the vboxdrv kernel module.\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fake;
    SCOPED_COMMAND_RUNNER scope(&fake);
    fake.reply("list hostinfo", row.output);
    std::string message = "untouched";
    ::testing::internal::CaptureStderr();
    bool ok = vm.check_host_info(message);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, row.ok);
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(log, row.log);
    // None of these outputs holds a failure code, so nothing is tried again, even for an empty
    // answer or a missing driver.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], (std::vector<std::string>{"VBoxManage", "-q", "list", "hostinfo"}));
  }
}

TEST_F(ProbingTest, HostInfoFailureCodeIsNotOk) {
  // The processor line is there and no driver warning, so the code alone makes the result false.
  // None of the checks that write a message fires, and the caller's text stays empty: a false
  // result can come without a message.
  runner.reply("list hostinfo", "Processor count: 2\n(0x80bb0005)\n");
  std::string message;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(vm.check_host_info(message));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "");
  // Retried because every failure of this command is.
  EXPECT_EQ(runner.calls.size(), 6u);
}

TEST_F(ProbingTest, ExtensionPack) {
  // The two pack names differ by the word "VM" in the middle, so neither is found inside the
  // other, and a release that knows one name does not take the other by accident.
  const std::string old_pack =
      "Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\nVersion:      4.3.12\n"
      "VRDE Module:  VBoxVRDP\nUsable:       true\n";
  // 7.1 renamed the pack (and 7.0 widened the module line).
  const std::string new_pack =
      "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\nVersion:      7.1.4\n"
      "VRDE Module:    VBoxVRDP\nUsable:       true\n";
  struct ROW {
    const char* name;
    const char* version;
    std::string output;
    bool present;
  };
  // A pack counts when the command succeeds and its output holds both VBoxVRDP and a name the
  // release knows. The failing row has both texts, so its code alone makes the pack absent. 7.0.20
  // accepts the new name, while 4.3.12 refuses it and 7.1.4 refuses the old one.
  const ROW rows[] = {
      {"installed", "4.3.12r93733", old_pack, true},
      {"none", "4.3.12r93733", "Extension Packs: 0\n", false},
      {"another pack with its own module", "4.3.12r93733",
       "Pack no. 0:   VNC\nVRDE Module:  VBoxVNC\n", false},
      {"name without module", "4.3.12r93733",
       "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n", false},
      {"failing command", "4.3.12r93733",
       "Oracle VM VirtualBox Extension Pack VBoxVRDP (0x80004005)", false},
      {"4.3 does not know the later name", "4.3.12r93733", new_pack, false},
      {"7.0.18 names it the old way", "7.0.18r162988", old_pack, true},
      {"a later 7.0 may carry either name", "7.0.20r163906", new_pack, true},
      {"7.1 renamed it", "7.1.4r165100", new_pack, true},
      {"7.1 with its module missing", "7.1.4r165100",
       "Pack no. 0:   Oracle VirtualBox Extension Pack\n", false},
      {"7.1 does not take the old name", "7.1.4r165100", old_pack, false},
      {"7.1's 16-column layout with its crypto module", "7.1.8r168469",
       "Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\nVersion:        7.1.8\n"
       "Revision:       168469\nEdition:        \nDescription:    Remote desktop and more.\n"
       "VRDE Module:    VBoxVRDP\nCrypto Module:  VBoxPuelCrypto\nUsable:         true\n"
       "Why unusable:   \n",
       true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    vm.use_version_output(row.version);
    FAKE_COMMAND_RUNNER fake;
    SCOPED_COMMAND_RUNNER scope(&fake);
    fake.reply("list extpacks", row.output);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vm.has_extension_pack(), row.present);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Unlike the version and host checks, this query is not repeated on failure: the failing row,
    // too, makes one call and logs nothing.
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.commands[0], "VBoxManage -q list extpacks");
  }
}

TEST_F(ProbingTest, SlotDirectoryIsTheCurrentDirectory) {
  std::string path;
  EXPECT_TRUE(vm.slot_directory(path));
  // getcwd() returns a path with links resolved, so this holds as long as the test directory's own
  // path contains no symbolic link.
  EXPECT_EQ(path, dir.path());
}

TEST_F(ProbingTest, DeepSlotDirectoryIsNotLost) {
  std::string deep = dir.path();
  // Each step adds 21 bytes, so the path passes 255 bytes by its depth while each folder name
  // stays short. Folders are made one by one because mkdir without -p needs an existing parent.
  while (deep.size() < 600) {
    deep += "/slot_directory_level";
    ASSERT_EQ(system(("mkdir '" + deep + "'").c_str()), 0);
  }
  SCOPED_CHDIR in(deep);
  std::string path;
  EXPECT_TRUE(vm.slot_directory(path));
  EXPECT_EQ(path, deep);
}

}  // namespace
