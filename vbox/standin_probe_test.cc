// Probing through the real runner against the VirtualBox stand-in built
// beside the tests: the command really runs, and its text really decides.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "testlib/bin_dir.h"
#include "testlib/fake_clock.h"
#include "testlib/planted_host.h"
#include "testlib/scoped_env.h"
#include "testlib/temp_dir.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_machine.h"

namespace {

// Runs VBOX_MACHINE against a VBoxManage program found through PATH, with no canned replies in
// between. SetUp puts that program's directory first on PATH and moves VirtualBox's home into a
// temporary directory, which is also the working directory, so the replay file is read from there.
// Tests steer the program through environment variables, and some hand vm a version text directly.
// The members depend on their order: dir comes before cd, and clock before clock_scope, because
// each later one is built from the earlier.
struct StandInProbeTest : ::testing::Test {
  void SetUp() override {
    standin = build_bin_dir() + "/standin";
    // Missing programs are a broken build, never a reason to pass.
    ASSERT_EQ(access((standin + "/VBoxManage").c_str(), X_OK), 0) << "no stand-in at " << standin;
    path.reset(new SCOPED_ENV("PATH", (standin + ":/usr/bin:/bin").c_str()));
    user_home.reset(new SCOPED_ENV("VBOX_USER_HOME", dir.file("vbox_home").c_str()));
  }

  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  std::string standin;
  std::unique_ptr<SCOPED_ENV> path, user_home;
  VBOX_MACHINE vm;
};

TEST_F(StandInProbeTest, VersionAndHostInfo) {
  // Stops at once if another runner is installed, since the checks below would then say nothing
  // about the real command.
  ASSERT_EQ(command_runner(), system_command_runner());
  EXPECT_EQ(vm.initialize(), 0);
  EXPECT_EQ(vm.virtualbox_home_directory, dir.file("vbox_home"));
  EXPECT_FALSE(vm.virtualbox_version.empty());
  // The version is kept without the line end that the command prints after it.
  EXPECT_EQ(vm.virtualbox_version.find('\n'), std::string::npos);
  EXPECT_TRUE(vm.virtualbox_newer_than(4, 0, 0)) << vm.virtualbox_version;
  // A host that passes must leave the caller's message as it was, which an empty starting text
  // could not show.
  std::string message = "untouched";
  EXPECT_TRUE(vm.check_host_info(message));
  EXPECT_EQ(message, "untouched");
  EXPECT_EQ(dir.read("vbox_replay.txt"),
            "VBoxManage -q --version \nVBoxManage -q list hostinfo \n");
}

// The stand-in's `list extpacks` of each release, as the remote-desktop
// decision reads it.
TEST_F(StandInProbeTest, RemoteDesktopFromTheListedPack) {
  struct ROW {
    const char* version;
    const char* pack_version;  // "" the pack of the same release
    const char* extpack;       // "0": no pack installed
    bool offered;
    const char* line;
  };
  // At 7.1.4 a missing or older pack withdraws the offer, while the 7.2 rows offer it either way.
  // The last row needs a comparison by number: 4 is less than 18, though as text "7.2.4" sorts
  // after "7.2.18".
  const ROW rows[] = {
      {"7.1.4r165100", "", "1", true, ""},
      {"7.1.4r165100", "", "0", false, "Required extension pack not installed"},
      {"7.1.4r165100", "7.1.2", "1", false, "NOTE: The extension pack (7.1.2) is older"},
      {"7.2.6r172322", "", "1", true, "no extension pack is needed"},
      {"7.2.6r172322", "", "0", true, "no extension pack is needed"},
      {"7.2.18r175137", "7.2.4", "1", true, "NOTE: The extension pack (7.2.4) is older than VirtualBox (7.2.18)"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.pack_version + " " + row.extpack);
    SCOPED_ENV version("VBOXSIM_VERSION", row.version);
    SCOPED_ENV pack("VBOXSIM_EXTPACK_VERSION", *row.pack_version ? row.pack_version : nullptr);
    SCOPED_ENV installed("VBOXSIM_EXTPACK", row.extpack);
    // The version goes both to the program's environment and to vm. They have to agree, because
    // the pack's version is judged against the one vm holds.
    vm.use_version_output(row.version);
    ::testing::internal::CaptureStderr();
    bool offered = vm.remote_desktop_offered();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(offered, row.offered);
    if (*row.line) {
      EXPECT_NE(log.find(row.line), std::string::npos) << log;
    } else {
      // An empty line in the table means that the log must not mention the extension pack at all.
      EXPECT_EQ(log.find("extension pack"), std::string::npos) << log;
    }
  }
}

TEST_F(StandInProbeTest, KvmHostIsReadUnderTheRootTheEnvironmentNames) {
  TEMP_DIR root;
  plant_host(root.path(), {kvm_modules_lines("kvm_amd", 0), "N\n", "6.18.2"});
  SCOPED_ENV host("CORVANE_HOST_ROOT", root.path().c_str());
  std::string reason;
  // The planted host stays the same for both checks, so the version alone turns the answer: 7.2.8
  // accepts it with an empty reason, 7.2.14 refuses it and names the override to remove.
  vm.use_version_output("7.2.8r173730");
  EXPECT_TRUE(vm.check_kvm_host(reason));
  EXPECT_EQ(reason, "");
  vm.use_version_output("7.2.14r174565");
  EXPECT_FALSE(vm.check_kvm_host(reason));
  EXPECT_NE(reason.find("remove the enable_virt_at_load=0 override"), std::string::npos) << reason;
}

TEST_F(StandInProbeTest, UnknownVmGivesTheNotFoundCode) {
  VBM_COMMAND c;
  // The quotes inside the name test the quoting done by value(): the program has to receive them
  // unchanged, as its error message shows by repeating the name.
  c.fixed("showvminfo \"").value("no such \"vm\"").fixed("\" ").fixed("--machinereadable ");
  std::string output;
  int r = vm.vbm_popen(c, output, "registration detection", false, false, true);
  // The code comes out of the program's own error text and is compared as a signed int.
  EXPECT_EQ(r, static_cast<int>(0x80BB0001u)) << output;
  EXPECT_NE(output.find("VBOX_E_OBJECT_NOT_FOUND"), std::string::npos) << output;
  EXPECT_NE(output.find("no such \"vm\""), std::string::npos) << output;
}

}  // namespace
